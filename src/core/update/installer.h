#pragma once

#include "core/update/release_signature.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrin {

class DeploymentSettings;

// The installer's fixed file name in the temporary folder, per platform name
// ("Windows", "Darwin", anything else).
QString installer_file_name(const QString &platform);

// How an installer is started: the program and its arguments, run directly,
// never through a shell, and not waited for.
struct InstallerLaunch {
  QString program;
  QStringList arguments;
};
InstallerLaunch installer_launch_for(const QString &platform, const QString &installer_path);

// Only https is fetched; plain http only from a loopback address.
bool is_allowed_download_url(const QString &url);

// Largest installer accepted on any platform, so an endless answer ends.
inline constexpr std::uint64_t MAX_INSTALLER_BYTES = std::uint64_t{4} << 30;
// The installer is written in pieces of this size, never held whole.
inline constexpr std::size_t INSTALLER_CHUNK_BYTES = 1024 * 1024;

// Shared between the downloading thread and the one watching it.
struct DownloadProgress {
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> total{0};  // the announced length, 0 when none
};

struct DownloadedFile {
  std::uint64_t size = 0;
  std::string sha256_hex;
};

// Streams `url` into `path` (replacing it), hashing as it goes. Returns
// nothing when `progress.cancel` was set; the part received so far stays in
// the file. Throws on a failed transfer, an unsuccessful status or an answer
// longer than `max_bytes`.
std::optional<DownloadedFile> download_installer(const std::string &url, const std::filesystem::path &path,
                                                 std::uint64_t max_bytes, DownloadProgress &progress);

// The platform's check of a downloaded installer. prepare() runs before the
// download (it may fetch what the check needs), verify() after it; both throw
// InstallerCheckError naming the reason.
class InstallerVerifier {
 public:
  virtual ~InstallerVerifier() = default;
  virtual void prepare(const std::string &download_url) = 0;
  virtual std::uint64_t max_bytes() const { return MAX_INSTALLER_BYTES; }
  virtual void verify(const std::filesystem::path &file, const DownloadedFile &download) = 0;
};

// Linux: the Ed25519-signed statement at "<download_url>.sig", checked with
// the release public key; then the file's name, size and digest against it.
class StatementVerifier final : public InstallerVerifier {
 public:
  // `public_key_b64` empty: no key configured, nothing is accepted.
  StatementVerifier(std::string public_key_b64, std::string file_name);
  void prepare(const std::string &download_url) override;
  std::uint64_t max_bytes() const override;
  void verify(const std::filesystem::path &file, const DownloadedFile &download) override;

 private:
  std::string public_key_b64_;
  std::string file_name_;
  std::optional<ReleaseSignature> signature_;
};

// macOS: "codesign --verify --deep --strict" and "spctl --assess" must accept
// the package, and its Team ID must be the expected one. Plain processes, so
// stand-in programs can take their place in tests.
class CodesignVerifier final : public InstallerVerifier {
 public:
  explicit CodesignVerifier(QString team_id);
  void prepare(const std::string &) override {}
  void verify(const std::filesystem::path &file, const DownloadedFile &download) override;

 private:
  QString team_id_;
};

// The check for the running platform, from the deployment's settings
// (UPDATE_PUBLIC_KEY on Linux, UPDATE_SIGNER on Windows and macOS).
std::unique_ptr<InstallerVerifier> make_installer_verifier(const QString &platform, const DeploymentSettings &settings);

}  // namespace kestrin
