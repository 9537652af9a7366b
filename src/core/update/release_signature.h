#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrin {

// Why a downloaded installer is refused. The text names the reason and is
// shown to the user.
class InstallerCheckError : public std::runtime_error {
 public:
  enum class Reason {
    NoKey,
    NoSignature,
    BadSignature,
    WrongFile,
    SizeMismatch,
    DigestMismatch,
    UntrustedSigner,
    WrongVersion,
    Downgrade
  };
  InstallerCheckError(Reason reason, const std::string &text) : std::runtime_error(text), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// What a release signature vouches for: one installer file of one version by
// name, size and SHA-256, and whether that version may replace a newer one.
// Ed25519 in OpenSSL 3.0 signs only whole messages, so the signature covers
// this small statement, and the installer is then held against it. The
// version is part of it so that an old, genuinely signed installer cannot be
// offered again under a new manifest.
struct ReleaseStatement {
  std::string version;
  std::string file_name;
  std::uint64_t size = 0;
  std::string sha256_hex;  // 64 lower-case hexadecimal digits
  bool rollback = false;   // may be installed over a newer version
};

// The signature file published beside an installer ("<installer>.sig"):
//   kestrin-release 2
//   version <version>
//   file <name>
//   size <bytes>
//   sha256 <hex>
//   rollback yes|no
//   signature <Base64 of the 64-byte Ed25519 signature over the lines above>
// Files of the first form (without version) are refused.
std::string statement_text(const ReleaseStatement &statement);

struct ReleaseSignature {
  ReleaseStatement statement;
  std::string signed_text;  // the exact bytes the signature covers
  std::string signature;    // 64 raw bytes
};

// Reads a signature file strictly; throws InstallerCheckError (BadSignature)
// for anything that is not one.
ReleaseSignature parse_release_signature(std::string_view text);

// Checks the signature with the release public key (Base64 of the raw 32-byte
// Ed25519 key). Throws InstallerCheckError: NoKey for an unusable key,
// BadSignature when the signature does not verify.
void verify_release_signature(const ReleaseSignature &signature, const std::string &public_key_b64);

// Holds a downloaded file's name, size and digest against the statement.
void check_against_statement(const ReleaseStatement &statement, const std::string &file_name, std::uint64_t size,
                             const std::string &sha256_hex);

// --- Release side (the signing tool and the tests) ---
struct ReleaseKeyPair {
  std::string private_pem;
  std::string public_b64;
};
ReleaseKeyPair generate_release_key();
std::string release_public_key_of(const std::string &private_pem);
// The signature file for `file`, published under `file_name` as `version`.
std::string sign_release_file(const std::filesystem::path &file, const std::string &file_name,
                              const std::string &version, bool rollback, const std::string &private_pem);

// SHA-256 of a file as lower-case hexadecimal, read in pieces.
std::string file_sha256_hex(const std::filesystem::path &file);

}  // namespace kestrin
