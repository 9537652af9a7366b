/*
 * Builds, parses, signs and verifies the small text statement that vouches for one installer file,
 * using OpenSSL Ed25519 for signatures and Qt for Base64 and SHA-256. On the checking side,
 * parse_release_signature turns a signature file into a ReleaseSignature whose signed_text is
 * rebuilt by statement_text. verify_release_signature then checks the signature over that text,
 * and only after it succeeds should check_against_statement hold the downloaded file's name, size
 * and digest against the statement. On the release side, sign_release_file measures and hashes the
 * file, signs statement_text of it and appends the signature line, so both sides sign and check
 * the same bytes.
 */
#include "core/update/release_signature.h"

#include "core/paths/native_path.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <vector>

namespace kestrin {

namespace {

// Compared byte for byte with the first line, so a file with any other header is refused,
// including the earlier form without a version line.
constexpr std::string_view HEADER = "kestrin-release 2";
// Ed25519 signatures are 64 bytes and raw public keys 32; both lengths are checked exactly after
// Base64 decoding, where they take 88 and 44 characters.
constexpr std::size_t SIGNATURE_BYTES = 64;
constexpr std::size_t KEY_BYTES = 32;
// A signature file is seven short lines.
constexpr std::size_t MAX_SIGNATURE_FILE = 4096;

// Deleters that free the OpenSSL objects on every exit, including the many throw paths below.
struct PkeyFree {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO *bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Every format error becomes BadSignature, so a broken file is refused like a forged one; `why` is
// placed inside the user-facing message.
InstallerCheckError malformed(const std::string &why) {
  return {InstallerCheckError::Reason::BadSignature, "Tệp chữ ký của bản cài đặt không hợp lệ (" + why + ")."};
}

// Upper-case digits are refused, so the stored digest can be compared as a plain string with the
// lower-case hex from file_sha256_hex. Empty text passes here, so the caller checks the length.
bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The value after "<key> " on a line, or a malformed-file error.
std::string_view field(std::string_view line, std::string_view key) {
  // Needs the key, one space and at least one more character. For key "size", the line "size 42"
  // gives "42", while "size " or "sizes 42" throws.
  if (line.size() <= key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ') {
    throw malformed("thiếu dòng \"" + std::string(key) + "\"");
  }
  return line.substr(key.size() + 1);
}

Pkey private_key_from_pem(const std::string &pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // A PEM key of another type, such as RSA, is refused here instead of failing later at signing.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    throw std::runtime_error("the private key is not an Ed25519 key in PEM form");
  }
  return key;
}

}  // namespace

// These are the exact bytes that are signed and verified: six lines, each ending in a newline,
// with the size in decimal and rollback as yes or no. The signer and the parser both build the
// text here, so any change to this layout changes every signature.
std::string statement_text(const ReleaseStatement &s) {
  return std::string(HEADER) + "\nversion " + s.version + "\nfile " + s.file_name + "\nsize " + std::to_string(s.size) +
         "\nsha256 " + s.sha256_hex + "\nrollback " + (s.rollback ? "yes" : "no") + "\n";
}

ReleaseSignature parse_release_signature(std::string_view text) {
  // Checked before splitting; 4096 bytes is far above any real seven-line file.
  if (text.size() > MAX_SIGNATURE_FILE) throw malformed("tệp quá lớn");
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Splits on newlines. A final newline adds no empty line, so the file may end with or without
  // one, but any extra blank line counts toward the total and fails the count of 7.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != 7) throw malformed("cần đúng 7 dòng");
  if (lines[0] != HEADER) throw malformed("dòng đầu không phải \"" + std::string(HEADER) + "\"");

  ReleaseSignature sig;
  const std::string_view version = field(lines[1], "version");
  // Allows up to 64 characters, the same limit as MAX_VERSION_LENGTH, with no blanks. The text is
  // not parsed as a Version here.
  if (version.size() > 64 || version.find_first_of(" \t\r") != std::string_view::npos) {
    throw malformed("phiên bản không đúng dạng");
  }
  sig.statement.version = std::string(version);
  const std::string_view name = field(lines[2], "file");
  // Only plain names pass, the same rule sign_release_file applies when signing.
  if (name.find_first_of("/\\") != std::string_view::npos) throw malformed("tên tệp chứa dấu gạch");
  sig.statement.file_name = std::string(name);
  const std::string_view size = field(lines[3], "size");
  // At most 19 digits, so stoull cannot overflow: the largest, 9999999999999999999, is below 2^64
  // (about 1.8e19). Leading zeros pass here, but statement_text writes the number without them, so
  // "size 007" verifies only if "size 7" was what got signed.
  if (size.empty() || size.size() > 19 || size.find_first_not_of("0123456789") != std::string_view::npos) {
    throw malformed("kích thước không phải số");
  }
  sig.statement.size = std::stoull(std::string(size));
  const std::string_view digest = field(lines[4], "sha256");
  if (digest.size() != 64 || !is_lower_hex(digest)) throw malformed("mã SHA-256 không đúng dạng");
  sig.statement.sha256_hex = std::string(digest);
  const std::string_view rollback = field(lines[5], "rollback");
  if (rollback != "yes" && rollback != "no") throw malformed("dòng rollback phải là yes hoặc no");
  sig.statement.rollback = rollback == "yes";

  // Strict decoding: any character outside Base64 aborts, and only a 64-byte result passes the
  // check below.
  const QByteArray raw =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(std::string(field(lines[6], "signature"))),
                                     QByteArray::AbortOnBase64DecodingErrors)
          .decoded;
  if (static_cast<std::size_t>(raw.size()) != SIGNATURE_BYTES) throw malformed("chữ ký không phải 64 byte Base64");
  sig.signature = raw.toStdString();
  // The signed text is rebuilt from the parsed fields instead of being cut from the file, so the
  // signature covers exactly the values the program goes on to use.
  sig.signed_text = statement_text(sig.statement);
  return sig;
}

void verify_release_signature(const ReleaseSignature &signature, const std::string &public_key_b64) {
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(public_key_b64),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  // The configured key is checked first, so an empty or mistyped setting reports NoKey instead of
  // a bad signature.
  if (!decoded || static_cast<std::size_t>(decoded.decoded.size()) != KEY_BYTES) {
    throw InstallerCheckError(InstallerCheckError::Reason::NoKey,
                              "Cấu hình UPDATE_PUBLIC_KEY không phải khóa Ed25519 (32 byte viết Base64), nên không "
                              "thể kiểm tra chữ ký của bản cài đặt.");
  }
  Pkey key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(decoded.decoded.constData()), KEY_BYTES));
  MdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, hence the null md, and it verifies the whole text in one
  // call. A null key or context also leaves ok false and reports BadSignature.
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.signature.data()),
                                   signature.signature.size(),
                                   reinterpret_cast<const unsigned char *>(signature.signed_text.data()),
                                   signature.signed_text.size()) == 1;
  if (!ok) {
    throw InstallerCheckError(InstallerCheckError::Reason::BadSignature,
                              "Chữ ký số của bản cài đặt không đúng: tệp không do nhà phát hành Kestrin ký.");
  }
}

// Checks run cheapest first (name, then size, then digest), and the first mismatch throws.
void check_against_statement(const ReleaseStatement &statement, const std::string &file_name, std::uint64_t size,
                             const std::string &sha256_hex) {
  if (statement.file_name != file_name) {
    throw InstallerCheckError(
        InstallerCheckError::Reason::WrongFile,
        "Chữ ký số dành cho tệp \"" + statement.file_name + "\", không phải \"" + file_name + "\".");
  }
  if (statement.size != size) {
    throw InstallerCheckError(InstallerCheckError::Reason::SizeMismatch,
                              "Kích thước bản cài đặt không khớp với chữ ký số (tải về " + std::to_string(size) +
                                  " byte, chữ ký ghi " + std::to_string(statement.size) + " byte).");
  }
  // A plain string compare, so sha256_hex must be lower-case hex, as file_sha256_hex produces.
  if (statement.sha256_hex != sha256_hex) {
    throw InstallerCheckError(InstallerCheckError::Reason::DigestMismatch,
                              "Mã SHA-256 của bản cài đặt không khớp với chữ ký số: tệp đã bị thay đổi.");
  }
}

ReleaseKeyPair generate_release_key() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) throw std::runtime_error("cannot generate an Ed25519 key");
  Bio bio(BIO_new(BIO_s_mem()));
  // Written with no cipher, so the private PEM is unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot write the private key");
  }
  char *data = nullptr;
  // `data` points into the BIO's own buffer and is copied into the pair before the BIO is freed on
  // return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  ReleaseKeyPair pair;
  pair.private_pem.assign(data, static_cast<std::size_t>(size));
  // Derives the public half by reading the PEM back, which also shows that the written key loads.
  pair.public_b64 = release_public_key_of(pair.private_pem);
  return pair;
}

std::string release_public_key_of(const std::string &private_pem) {
  const Pkey key = private_key_from_pem(private_pem);
  unsigned char raw[KEY_BYTES];
  std::size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key.get(), raw, &len) != 1 || len != KEY_BYTES) {
    throw std::runtime_error("cannot read the public key");
  }
  // Gives the 32 raw bytes as 44 Base64 characters, the form verify_release_signature expects.
  return QByteArray(reinterpret_cast<const char *>(raw), KEY_BYTES).toBase64().toStdString();
}

std::string sign_release_file(const std::filesystem::path &file, const std::string &file_name,
                              const std::string &version, bool rollback, const std::string &private_pem) {
  // The key is loaded first, so a bad key fails before the file is read and hashed.
  const Pkey key = private_key_from_pem(private_pem);
  // A blank or a newline would break the one-line fields that the parser splits on.
  if (version.empty() || version.find_first_of(" \t\r\n") != std::string::npos) {
    throw std::runtime_error("the version must be one word");
  }
  if (file_name.empty() || file_name.find_first_of("/\\\n") != std::string::npos) {
    throw std::runtime_error("the file name must be a plain name");
  }
  ReleaseStatement statement;
  statement.version = version;
  statement.rollback = rollback;
  statement.file_name = file_name;
  // file_size throws std::filesystem::filesystem_error when the file cannot be measured.
  statement.size = std::filesystem::file_size(file);
  statement.sha256_hex = file_sha256_hex(file);
  const std::string text = statement_text(statement);
  MdCtx ctx(EVP_MD_CTX_new());
  unsigned char sig[SIGNATURE_BYTES];
  std::size_t sig_len = sizeof sig;
  // Signs the same statement_text that the parser rebuilds, so the two sides agree byte for byte.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sig_len, reinterpret_cast<const unsigned char *>(text.data()), text.size()) !=
          1) {
    throw std::runtime_error("cannot sign " + qstring_from_fs_path(file).toStdString());
  }
  // Adds the seventh line after the six signed ones, giving the layout parse_release_signature
  // expects.
  return text + "signature " +
         QByteArray(reinterpret_cast<const char *>(sig), static_cast<qsizetype>(sig_len)).toBase64().toStdString() +
         "\n";
}

std::string file_sha256_hex(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + qstring_from_fs_path(file).toStdString());
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Reads in 1 MiB pieces, so a large installer is hashed without being loaded whole.
  std::vector<char> buffer(1 << 20);
  // The last read stops short at end of file but still sets gcount, so the final partial piece is
  // hashed before the loop ends. A 2.5 MiB file takes three reads: 1 MiB, 1 MiB and 0.5 MiB.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    hash.addData(QByteArrayView(buffer.data(), static_cast<qsizetype>(in.gcount())));
  }
  // toHex writes lower-case digits, the form the statement requires.
  return hash.result().toHex().toStdString();
}

}  // namespace kestrin
