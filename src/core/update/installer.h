#pragma once

#include "core/net/http_client.h"
#include "core/update/release_signature.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrin {

class DeploymentSettings;
struct UpdateManifest;

// How the running program is replaced by a newer one.
enum class InstallKind {
  WindowsSetup,   // "KestrinSetup.exe", started through the shell's open action
  MacDiskImage,   // "Kestrin.dmg", handed to "open"
  LinuxPackage,   // the signed .deb, handed to the desktop's package installer
  LinuxAppImage,  // the running AppImage ($APPIMAGE), replaced in place
};

// `appimage`: the value of APPIMAGE (empty when the program is no AppImage).
InstallKind install_kind_for(const QString &platform, const QString &appimage);

// The installer's address for that kind: the Linux forms' own member when
// the manifest has one, otherwise `download_url`.
QString installer_url_for(const UpdateManifest &manifest, InstallKind kind);

// The fixed installer name of Windows and macOS; empty for Linux, where the
// signed statement names the file.
QString installer_file_name(InstallKind kind);

// The signed file name must suit the kind: the fixed name on Windows and
// macOS, a plain "….deb" or "….AppImage" name on Linux. Throws
// InstallerCheckError (WrongFile).
void check_installer_name(InstallKind kind, const std::string &name);

// "<installer address>.sig", the query of the installer's address kept:
// ".../Kestrin.AppImage?v=3" gives ".../Kestrin.AppImage.sig?v=3".
QString signature_url_for(const QString &download_url);

// Only https is fetched; plain http only from a loopback address.
bool is_allowed_download_url(const QString &url);
// Where a redirect may lead from `from`: https, or loopback http when `from`
// was loopback http too.
bool is_allowed_redirect(const QString &from, const QString &to);
inline constexpr int MAX_REDIRECTS = 5;

// GETs `request.url`, following at most MAX_REDIRECTS redirects to allowed
// addresses. The request carries no credential, and none is ever added.
// Returns the final answer (any status); throws HttpError for a transport
// failure and std::runtime_error for a refused or endless redirect.
HttpResponse get_following_redirects(HttpRequest request);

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

// ---- The program's own download folder ----

// The per-user folder downloads are kept in until the installer has run:
// the user's cache folder on Linux and macOS, LOCALAPPDATA on Windows. Pure,
// so every platform's rule can be checked on any machine.
QString update_dir_for(const QString &platform, const QProcessEnvironment &env, const QString &home);
QString update_dir();

// Creates the folder (mode 0700) when missing and checks that it is a real
// folder of this user, not a link; throws std::runtime_error naming it.
void prepare_update_dir(const QString &dir);
// Removes what earlier runs downloaded there; never follows a link, never
// touches anything it did not make.
void clear_old_downloads(const QString &dir);

// A file created exclusively (an existing file or link at the path fails the
// creation), readable and writable by the user only; written, then closed.
class NewFile final {
 public:
  // Throws std::runtime_error naming the path.
  explicit NewFile(const QString &path);
  ~NewFile();
  Q_DISABLE_COPY_MOVE(NewFile)

  QFile &file() { return *file_; }
  const QString &path() const { return path_; }
  void close() { file_->close(); }
  // Deletes the file (it is ours, made by this object).
  void remove();

 private:
  QString path_;
  std::unique_ptr<QFile> file_;
};
// `name` in a fresh private folder under `dir` (prepared first).
std::unique_ptr<NewFile> create_download_file(const QString &dir, const QString &name);

// Streams `url` into `file`, following redirects and hashing as it goes.
// Returns nothing when `progress.cancel` was set. Throws on a failed
// transfer, an unsuccessful status or an answer longer than `max_bytes`.
std::optional<DownloadedFile> download_installer(const std::string &url, NewFile &file, std::uint64_t max_bytes,
                                                 DownloadProgress &progress);
// The same into a new file at `path` (tests).
std::optional<DownloadedFile> download_installer(const std::string &url, const std::filesystem::path &path,
                                                 std::uint64_t max_bytes, DownloadProgress &progress);

// ---- What the release vouches for ----

// Fetches "<installer>.sig" (following redirects) and checks its signature
// with the release public key (Base64 of the raw Ed25519 key; empty: none
// configured, nothing is accepted). Throws InstallerCheckError.
ReleaseSignature fetch_release_signature(const QString &download_url, const std::string &public_key_b64);

// The statement must name the manifest's version exactly, a file name that
// suits the kind, and, for a version below `app_version`, a rollback.
// Throws InstallerCheckError (WrongVersion, WrongFile, Downgrade).
void check_statement_for(const ReleaseStatement &statement, const QString &manifest_version, const QString &app_version,
                         InstallKind kind);

// The code signature of Windows and macOS, checked on the downloaded file
// besides the statement. Throws InstallerCheckError.
class CodeSignatureCheck {
 public:
  virtual ~CodeSignatureCheck() = default;
  virtual void verify(const std::filesystem::path &file) = 0;
};

// macOS: "codesign --verify --deep --strict" and "spctl --assess" must accept
// the package, and its Team ID must be the expected one. Plain processes, so
// stand-in programs can take their place in tests.
class CodesignVerifier final : public CodeSignatureCheck {
 public:
  explicit CodesignVerifier(QString team_id);
  void verify(const std::filesystem::path &file) override;

 private:
  QString team_id_;
};

// Windows: the SHA-256 values UPDATE_SIGNER names (separated by commas,
// semicolons or spaces; colons inside a value are ignored), each the
// certificate's thumbprint or the SHA-256 of its public key (the DER
// SubjectPublicKeyInfo). Empty when the text holds something else.
std::optional<QStringList> parse_signer_pins(const QString &text);

// The platform's code-signature check from UPDATE_SIGNER; none on Linux,
// where the signed statement is the whole check.
std::unique_ptr<CodeSignatureCheck> make_code_signature_check(InstallKind kind, const DeploymentSettings &settings);

// ---- The whole fetch ----

struct UpdateRequest {
  InstallKind kind = InstallKind::LinuxPackage;
  QString url;          // the installer's address
  QString version;      // the manifest's
  QString app_version;  // the running program's
  QString update_dir;   // where the download goes (not for an AppImage)
  QString appimage;     // the running AppImage (LinuxAppImage)
  std::string public_key_b64;
  std::shared_ptr<CodeSignatureCheck> code_check;  // may be null
};

struct VerifiedInstaller {
  QString path;       // the file to start
  QString file_name;  // as signed
};

// The signed statement, then the download into a file of the program's own,
// its size and digest held against the statement, then the code signature;
// an AppImage is then made executable and renamed over the running one.
// Nothing when cancelled (the partial file stays in the private folder).
// Throws InstallerCheckError or std::runtime_error with the reason; a
// refused file is removed.
std::optional<VerifiedInstaller> fetch_verified_installer(const UpdateRequest &request, DownloadProgress &progress);

// ---- Starting it ----

struct InstallerLaunch {
  QString program;
  QStringList arguments;
};

// How a verified installer starts: Windows and an AppImage the file itself,
// macOS through "open". Not for a Debian package (see below).
InstallerLaunch installer_launch_for(InstallKind kind, const QString &path);

// The desktop's package installer for a .deb: the first of the known ones
// (software centres, then GDebi) found in `search_path`, folder by folder.
// Nothing when none is installed.
std::optional<InstallerLaunch> package_installer_for(const QString &package, const QStringList &search_path);
// The folders of PATH.
QStringList executable_search_path();

// Starts a program directly (never through a shell) without waiting. On
// Windows through the shell's open action, so an installer that asks for
// administrator rights raises the consent prompt. Throws with the reason.
void start_installer(const InstallerLaunch &launch);

}  // namespace kestrin
