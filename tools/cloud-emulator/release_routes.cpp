// The update manifest and the release installers, signed the way Kestrin's
// release tool signs them: an Ed25519 signature over a small statement of the
// version, the installer's name, size and SHA-256, and the rollback flag.
#include "emulator_impl.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace kestrin::emulator {

namespace {

// Streamed installers go out in 64 KiB pieces, with PIECE_PAUSE passed to pause before each piece.
constexpr std::size_t PIECE = 64 * 1024;
constexpr auto PIECE_PAUSE = std::chrono::milliseconds(10);

// 32 random bytes serve as an Ed25519 seed; if OpenSSL cannot supply them, the emulator fails to
// start.
std::string random_key() {
  std::string seed(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char *>(seed.data()), 32) != 1) {
    throw std::runtime_error("emulator: no random bytes for a release key");
  }
  return seed;
}

// Lowercase hex, always 64 characters, as it appears in the signed statement.
std::string hex_sha256(const std::string &bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : digest) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

struct KeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

// The Ed25519 key is rebuilt from the 32-byte seed on each use, so only the seed is stored.
std::unique_ptr<EVP_PKEY, KeyFree> key_of(const std::string &seed) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(seed.data()), seed.size()));
  if (!key) throw std::runtime_error("emulator: bad release key");
  return key;
}

// Ed25519 signs the message itself, which is why no digest is given to EVP_DigestSignInit. The
// 64-byte signature is returned base64-encoded.
std::string sign(const std::string &seed, const std::string &text) {
  const auto key = key_of(seed);
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char *>(text.data()), text.size()) != 1) {
    throw std::runtime_error("emulator: cannot sign");
  }
  return base64(std::string(reinterpret_cast<const char *>(sig), len));
}

// Exactly 3 MiB (3145728 bytes): the short script, then filler letters until that size is reached.
std::string default_installer() {
  // Run as a script it only prints its line; the padding after "exit" is never read.
  std::string bytes = "#!/bin/sh\necho 'Kestrin installer (emulator)'\nexit 0\n";
  bytes.reserve(3 * 1024 * 1024);
  std::uint32_t x = 2463534242u;  // a fixed pattern, so runs are alike
  while (bytes.size() < 3 * 1024 * 1024) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // One xorshift32 step per byte, mapped onto 'a' to 'z'.
    bytes += static_cast<char>('a' + x % 26);
  }
  return bytes;
}

}  // namespace

// Keys are fresh random seeds each time the routes are added, so a signature from an earlier run
// does not verify against this run's public key. stranger_key is used only by the "badsig" kind.
void CloudEmulator::Impl::add_release_routes() {
  release_key = random_key();
  stranger_key = random_key();
  installer = default_installer();

  // Serves the manifest from set_update_manifest or, if none was set, a fixed 1.0.2 offer pointing
  // at the "signed" route.
  route("GET", "/version.json", [this](const httplib::Request &, httplib::Response &res) {
    std::lock_guard lock(mutex);
    nlohmann::ordered_json manifest = update_manifest;
    if (manifest.is_null()) {
      manifest = {{"version", "1.0.2"},
                  {"download_url", base_url() + "/releases/signed/Kestrin.AppImage"},
                  {"changelog", nlohmann::ordered_json::array()},
                  {"force_update", false}};
    }
    res.status = 200;
    res.set_content(manifest.dump(), "application/json; charset=UTF-8");
  });

  route("GET", R"(/releases/([a-z-]+)/([A-Za-z0-9._-]+))", [this](const httplib::Request &req, httplib::Response &res) {
    const std::string kind = req.matches[1];
    std::string name = req.matches[2];
    // "Kestrin.AppImage.sig" asks for the signature of "Kestrin.AppImage". A bare ".sig" is only 4
    // characters, so it is treated as a file name.
    const bool want_sig = name.size() > 4 && name.compare(name.size() - 4, 4, ".sig") == 0;
    if (want_sig) name.resize(name.size() - 4);
    // Serves exactly the bytes and signature given to publish_release, with no signing here.
    if (kind == "published") {
      std::lock_guard lock(mutex);
      if (!published || name != published->file_name) {
        res.status = 404;
        res.set_content("no such release", "text/plain");
        return;
      }
      res.status = 200;
      if (want_sig) {
        res.set_content(published->signature, "text/plain");
      } else {
        res.set_content(published->bytes, "application/octet-stream");
      }
      return;
    }
    // unsigned has no signature (404). badsig is signed with the stranger key. wrong-digest
    // vouches for altered bytes. slow and stream differ only in how the correct installer bytes
    // are sent.
    static const std::set<std::string> KINDS = {"signed", "unsigned", "badsig", "wrong-digest", "slow", "stream"};
    if (KINDS.count(kind) == 0) {
      res.status = 404;
      res.set_content("no such release", "text/plain");
      return;
    }
    std::shared_ptr<const std::string> bytes;
    std::string release_seed, stranger_seed, version;
    bool rollback = false;
    {
      std::lock_guard lock(mutex);
      // Copied under the lock into a shared_ptr, so the streaming lambdas keep their bytes after
      // this handler returns and are unaffected by a later set_release_installer.
      bytes = std::make_shared<const std::string>(installer);
      release_seed = release_key;
      stranger_seed = stranger_key;
      // The version comes from set_release_statement if set, else the manifest's string "version",
      // else "1.0.2".
      version = signed_version.value_or(update_manifest.is_object() && update_manifest.contains("version") &&
                                                update_manifest["version"].is_string()
                                            ? update_manifest["version"].get<std::string>()
                                            : std::string("1.0.2"));
      rollback = signed_rollback;
    }

    if (want_sig) {
      if (kind == "unsigned") {
        res.status = 404;
        res.set_content("no signature", "text/plain");
        return;
      }
      std::string vouched = *bytes;
      // Flipping the lowest bit of the last byte keeps the size but changes the SHA-256, so only
      // the digest check can reject it.
      if (kind == "wrong-digest" && !vouched.empty()) vouched.back() = static_cast<char>(vouched.back() ^ 1);
      // The statement names the file from the URL (without ".sig"), so the signature covers
      // whatever name was requested.
      const std::string statement = "kestrin-release 2\nversion " + version + "\nfile " + name + "\nsize " +
                                    std::to_string(vouched.size()) + "\nsha256 " + hex_sha256(vouched) + "\nrollback " +
                                    (rollback ? "yes" : "no") + "\n";
      const std::string signature = sign(kind == "badsig" ? stranger_seed : release_seed, statement);
      res.status = 200;
      res.set_content(statement + "signature " + signature + "\n", "text/plain");
      return;
    }

    res.status = 200;
    if (kind == "slow" || kind == "stream") {
      // Ends the response once the offset reaches the size; otherwise writes up to PIECE bytes
      // starting at the offset.
      auto provider = [this, bytes](std::size_t offset, httplib::DataSink &sink) {
        if (offset >= bytes->size()) {
          sink.done();
          return true;
        }
        pause(PIECE_PAUSE);
        const std::size_t take = std::min(PIECE, bytes->size() - offset);
        return sink.write(bytes->data() + offset, take);
      };
      if (kind == "slow") {
        res.set_content_provider(
            bytes->size(), "application/octet-stream",
            [provider](std::size_t offset, std::size_t, httplib::DataSink &sink) { return provider(offset, sink); });
      } else {
        // The chunked callback's offset is not used; progress is kept in sent instead. For 3 MiB
        // that is 48 pieces, then a call at 3145728 that ends the stream.
        auto sent = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider("application/octet-stream",
                                         [provider, sent, bytes](std::size_t, httplib::DataSink &sink) {
                                           const std::size_t at = *sent;
                                           *sent = std::min(at + PIECE, bytes->size());
                                           return provider(at, sink);
                                         });
      }
      return;
    }
    res.set_content(*bytes, "application/octet-stream");
  });
}

std::string CloudEmulator::version_url() const {
  return base_url() + "/version.json";
}

// The dump and parse turn plain json into ordered_json; since nlohmann::json keeps its keys
// sorted, /version.json lists them alphabetically.
void CloudEmulator::set_update_manifest(nlohmann::json manifest) {
  std::lock_guard lock(impl_->mutex);
  impl_->update_manifest = nlohmann::ordered_json::parse(manifest.dump());
}

std::string CloudEmulator::release_url(const std::string &kind, const std::string &file_name) const {
  return base_url() + "/releases/" + kind + "/" + file_name;
}

// Only the seed is copied under the lock; the key is derived outside it. The raw 32-byte public
// key is returned base64-encoded, as main prints it for KESTRIN_UPDATE_PUBLIC_KEY.
std::string CloudEmulator::release_public_key() const {
  std::string seed;
  {
    std::lock_guard lock(impl_->mutex);
    seed = impl_->release_key;
  }
  const auto key = key_of(seed);
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  EVP_PKEY_get_raw_public_key(key.get(), raw, &len);
  return base64(std::string(reinterpret_cast<const char *>(raw), len));
}

// Replaces the bytes behind every test kind; the published release is unchanged.
void CloudEmulator::set_release_installer(std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->installer = std::move(bytes);
}

// With std::nullopt, the statement's version falls back to the manifest's version again.
void CloudEmulator::set_release_statement(std::optional<std::string> version, bool rollback) {
  std::lock_guard lock(impl_->mutex);
  impl_->signed_version = std::move(version);
  impl_->signed_rollback = rollback;
}

// Only one published release exists: each call replaces the previous one.
void CloudEmulator::publish_release(std::string file_name, std::string bytes, std::string signature) {
  std::lock_guard lock(impl_->mutex);
  impl_->published = Impl::PublishedRelease{std::move(file_name), std::move(bytes), std::move(signature)};
}

std::string CloudEmulator::release_installer() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->installer;
}

}  // namespace kestrin::emulator
