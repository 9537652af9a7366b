/*
 * Fetches, verifies and starts application updates. fetch_verified_installer fixes the order of
 * steps. It checks the download address, then fetches and verifies the signed release statement
 * and matches its version and file name against the offer. It then downloads into a new file under
 * a size cap while hashing, compares size and hash with the statement, and runs the platform
 * code-signature check when one is given. Downloads go into a fresh private folder under the
 * update directory; an AppImage instead goes beside the running one and is renamed over it.
 * Redirects are followed by hand, so every hop is limited to https or loopback http and carries no
 * Authorization header.
 */
#include "core/update/installer.h"

#include "core/config/deployment_settings.h"
#include "core/paths/app_paths.h"
#include "core/paths/native_path.h"
#include "core/update/update_manifest.h"
#include "core/update/version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <system_error>

#if defined(Q_OS_WIN)
// windows.h would otherwise define min and max as macros.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// clang-format off
#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on
#else
#include <unistd.h>
#endif

namespace kestrin {

namespace {

// A signature file is a few short lines.
constexpr std::size_t MAX_SIGNATURE_BYTES = 4096;
// Used both for the connection timeout and for the stall timeout of every download here.
constexpr auto TRANSFER_TIMEOUT = std::chrono::seconds(30);
// The prefix of the private folders downloads are made in; only these are
// ever cleared.
const QString DOWNLOAD_FOLDER_PREFIX = QStringLiteral("download-");

std::string std_text(const QString &text) {
  return text.toStdString();
}

// Accepts only scheme "http" whose host is "localhost" or a loopback IP literal. Any other host
// name parses to a null QHostAddress and is refused.
bool is_loopback_http(const QUrl &url) {
  if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) return false;
  if (url.host() == QLatin1String("localhost")) return true;
  const QHostAddress address(url.host());
  return !address.isNull() && address.isLoopback();
}

// Any other status, 304 included, goes back to the caller unchanged.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A plain file name: no folder part, no control characters, not hidden.
bool is_plain_name(const std::string &name) {
  // The first character must be a letter or digit, so the name can start with neither a dot nor a
  // dash. There are at most 128 characters and no slash or backslash.
  static const QRegularExpression PLAIN(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+~-]{0,127}$"));
  return PLAIN.match(QString::fromStdString(name)).hasMatch();
}

}  // namespace

// ---- kinds, names and addresses ----

InstallKind install_kind_for(const QString &platform, const QString &appimage) {
  // Any platform other than Windows or macOS is treated as Linux. It is an AppImage install only
  // when the running AppImage path is known.
  if (platform == QLatin1String(PLATFORM_WINDOWS)) return InstallKind::WindowsSetup;
  if (platform == QLatin1String(PLATFORM_MACOS)) return InstallKind::MacDiskImage;
  return appimage.isEmpty() ? InstallKind::LinuxPackage : InstallKind::LinuxAppImage;
}

QString installer_url_for(const UpdateManifest &manifest, InstallKind kind) {
  // A Linux kind whose own address is empty falls back to the general download_url.
  if (kind == InstallKind::LinuxPackage && !manifest.linux_deb_url.isEmpty()) return manifest.linux_deb_url;
  if (kind == InstallKind::LinuxAppImage && !manifest.linux_appimage_url.isEmpty()) {
    return manifest.linux_appimage_url;
  }
  return manifest.download_url;
}

QString installer_file_name(InstallKind kind) {
  switch (kind) {
    case InstallKind::WindowsSetup:
      return QStringLiteral("KestrinSetup.exe");
    case InstallKind::MacDiskImage:
      return QStringLiteral("Kestrin.dmg");
    // Linux kinds have no fixed name, so check_installer_name checks them against a pattern
    // instead.
    default:
      return {};
  }
}

// The signed file name must equal the fixed name for Windows and macOS. For Linux it must be a
// plain name with at least one character before ".deb" or ".AppImage". So "a.deb" (5 characters)
// passes, while ".deb" fails both the length test and the first-character rule.
void check_installer_name(InstallKind kind, const std::string &name) {
  const QString fixed = installer_file_name(kind);
  bool ok = false;
  std::string wanted;
  if (!fixed.isEmpty()) {
    ok = name == std_text(fixed);
    wanted = "\"" + std_text(fixed) + "\"";
  } else if (kind == InstallKind::LinuxPackage) {
    ok = is_plain_name(name) && name.size() > 4 && name.ends_with(".deb");
    wanted = "một gói .deb";
  } else {
    ok = is_plain_name(name) && name.size() > 9 && name.ends_with(".AppImage");
    wanted = "một tệp .AppImage";
  }
  if (!ok) {
    throw InstallerCheckError(InstallerCheckError::Reason::WrongFile,
                              "Chữ ký số dành cho tệp \"" + name + "\", không phải " + wanted + " cho máy này.");
  }
}

QString signature_url_for(const QString &download_url) {
  QUrl url(download_url, QUrl::StrictMode);
  url.setFragment(QString());
  url.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::StrictMode);
  return url.toString(QUrl::FullyEncoded);
}

bool is_allowed_download_url(const QString &url) {
  const QUrl parsed(url, QUrl::StrictMode);
  // Strict parsing rejects malformed text, and an address without a host is never allowed.
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  if (parsed.scheme() == QLatin1String("https")) return true;
  return is_loopback_http(parsed);
}

bool is_allowed_redirect(const QString &from, const QString &to) {
  const QUrl target(to, QUrl::StrictMode);
  if (!target.isValid() || target.host().isEmpty()) return false;
  // An https target is accepted from any origin, even from a loopback http server.
  if (target.scheme() == QLatin1String("https")) return true;
  // Plain http only stays on a loopback test server.
  return is_loopback_http(target) && is_loopback_http(QUrl(from, QUrl::StrictMode));
}

HttpResponse get_following_redirects(HttpRequest request) {
  // The method is forced to GET whatever the caller set.
  request.method = "GET";
  // Nothing that identifies the user travels with these requests.
  std::erase_if(request.headers, [](const auto &header) {
    return QString::fromStdString(header.first).compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0;
  });
  // hops counts redirects already followed. With MAX_REDIRECTS at 5, hops 0 to 4 are followed, and
  // the sixth redirect answer throws.
  for (int hops = 0;; ++hops) {
    HttpResponse response = http_request(request);
    if (!is_redirect(response.status)) return response;
    const std::optional<std::string> location = response.header("Location");
    // A redirect without a Location goes back as it is; its 3xx status then fails the caller's 2xx
    // check.
    if (!location || location->empty()) return response;
    const QString from = QString::fromStdString(request.url);
    // A relative Location is resolved against the address just requested.
    const QString to =
        QUrl(from).resolved(QUrl(QString::fromStdString(*location), QUrl::StrictMode)).toString(QUrl::FullyEncoded);
    if (hops >= MAX_REDIRECTS) {
      throw std::runtime_error("quá " + std::to_string(MAX_REDIRECTS) + " lần chuyển hướng khi tải " + std_text(from));
    }
    if (!is_allowed_redirect(from, to)) {
      throw std::runtime_error("máy chủ chuyển hướng " + std_text(from) + " tới " + std_text(to) +
                               ", không phải địa chỉ https; không tải tiếp");
    }
    // Only the address changes between hops; the timeouts, sink and callbacks carry over.
    request.url = std_text(to);
  }
}

// ---- the download folder ----

QString update_dir_for(const QString &platform, const QProcessEnvironment &env, const QString &home) {
  if (platform == QLatin1String(PLATFORM_WINDOWS)) {
    // A missing LOCALAPPDATA falls back to the usual folder under the home directory.
    const QString local = env.value(QStringLiteral("LOCALAPPDATA"));
    const QString base = local.isEmpty() ? home + QStringLiteral("/AppData/Local") : local;
    return QDir::cleanPath(base + QStringLiteral("/Kestrin/Updates"));
  }
  if (platform == QLatin1String(PLATFORM_MACOS)) {
    return QDir::cleanPath(home + QStringLiteral("/Library/Caches/Kestrin/Updates"));
  }
  // XDG: a relative value is to be ignored.
  const QString cache = env.value(QStringLiteral("XDG_CACHE_HOME"));
  // An empty or relative XDG_CACHE_HOME, such as "cache", gives "<home>/.cache/Kestrin/updates".
  const QString base = QDir::isAbsolutePath(cache) ? cache : home + QStringLiteral("/.cache");
  return QDir::cleanPath(base + QStringLiteral("/Kestrin/updates"));
}

QString update_dir() {
  return update_dir_for(current_platform_name(), QProcessEnvironment::systemEnvironment(), QDir::homePath());
}

// The folder is checked for being a link both before and after mkpath, so an entry already present
// or made meanwhile must still be a real folder. Off Windows it must also belong to the effective
// user. Its permissions are finally set to owner-only.
void prepare_update_dir(const QString &dir) {
  const QString shown = QDir::toNativeSeparators(dir);
  if (QFileInfo(dir).isSymLink()) {
    throw std::runtime_error("thư mục tải bản cập nhật " + std_text(shown) +
                             " là một liên kết, không phải thư mục của Kestrin");
  }
  // mkpath also creates any missing parent folders.
  if (!QFileInfo::exists(dir) && !QDir().mkpath(dir)) {
    throw std::runtime_error("không tạo được thư mục tải bản cập nhật " + std_text(shown));
  }
  const QFileInfo info(dir);
  if (info.isSymLink() || !info.isDir()) {
    throw std::runtime_error("thư mục tải bản cập nhật " + std_text(shown) + " không phải thư mục của Kestrin");
  }
#if !defined(Q_OS_WIN)
  if (info.ownerId() != ::geteuid()) {
    throw std::runtime_error("thư mục tải bản cập nhật " + std_text(shown) + " thuộc về người dùng khác");
  }
#endif
  if (!QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
    throw std::runtime_error("không đặt được quyền riêng cho thư mục " + std_text(shown));
  }
}

void clear_old_downloads(const QString &dir) {
  const QFileInfo info(dir);
  // A link or a non-folder at dir is skipped silently, so nothing outside it is touched.
  if (info.isSymLink() || !info.isDir()) return;
  const QStringList entries =
      QDir(dir).entryList({DOWNLOAD_FOLDER_PREFIX + QLatin1Char('*')},
                          QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks);
  for (const QString &entry : entries) {
    // The error_code form keeps a failed removal from throwing; whatever could not be removed
    // stays until the next call.
    std::error_code ec;
    // remove_all never follows a link inside.
    std::filesystem::remove_all(native_fs_path(QDir(dir).filePath(entry)), ec);
  }
}

// The file is opened with owner read and write only, and the constructor throws on failure, so a
// NewFile always holds an open file it created.
NewFile::NewFile(const QString &path) : path_(path), file_(std::make_unique<QFile>(path)) {
  // NewOnly: created by this call or not at all; a link planted at the path
  // makes it fail instead of being followed.
  if (!file_->open(QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    throw std::runtime_error("không tạo được tệp " + std_text(QDir::toNativeSeparators(path)) + " (" +
                             std_text(file_->errorString()) + ")");
  }
}

NewFile::~NewFile() = default;

void NewFile::remove() {
  // Closed before removing, so the removal acts on a file no longer held open.
  file_->close();
  file_->remove();
}

std::unique_ptr<NewFile> create_download_file(const QString &dir, const QString &name) {
  // The update folder is checked again on every download, not only when it is created.
  prepare_update_dir(dir);
  // A fresh folder per download (mode 0700), so the installer keeps its own
  // name and a cancelled download is never written into again.
  QTemporaryDir folder(QDir(dir).filePath(DOWNLOAD_FOLDER_PREFIX + QStringLiteral("XXXXXX")));
  if (!folder.isValid()) {
    throw std::runtime_error("không tạo được thư mục tải trong " + std_text(QDir::toNativeSeparators(dir)) + " (" +
                             std_text(folder.errorString()) + ")");
  }
  // Without this, the QTemporaryDir destructor at return would delete the folder together with the
  // new file.
  folder.setAutoRemove(false);
  return std::make_unique<NewFile>(folder.filePath(name));
}

std::optional<DownloadedFile> download_installer(const std::string &url, NewFile &file, std::uint64_t max_bytes,
                                                 DownloadProgress &progress) {
  const std::string shown = std_text(QDir::toNativeSeparators(file.path()));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::string chunk;
  chunk.reserve(INSTALLER_CHUNK_BYTES);
  std::uint64_t received = 0;
  bool too_large = false;
  bool write_failed = false;
  // Writes out the buffered chunk and empties the buffer even when the write was short.
  // write_failed stays set once raised, so every later flush also reports failure.
  const auto flush = [&] {
    if (!chunk.empty() &&
        file.file().write(chunk.data(), static_cast<qint64>(chunk.size())) != static_cast<qint64>(chunk.size())) {
      write_failed = true;
    }
    chunk.clear();
    return !write_failed;
  };

  HttpRequest request;
  request.url = url;
  request.timeouts.connect = TRANSFER_TIMEOUT;
  request.timeouts.stall = TRANSFER_TIMEOUT;
  request.max_body = 64 * 1024;  // what an error answer may hold
  // Returning false stops the transfer. The cancel flag is tested first, then the size cap, and
  // only then is the piece hashed. So bytes past the cap are never hashed or written: with
  // max_bytes 101, the piece that brings received to 102 stops it.
  request.sink = [&](std::string_view piece) {
    if (progress.cancel.load()) return false;
    if (piece.empty()) return true;
    received += piece.size();
    if (received > max_bytes) {
      too_large = true;
      return false;
    }
    hash.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
    // Each piece fills the chunk up to INSTALLER_CHUNK_BYTES, a full chunk is written at once, and
    // any remainder stays buffered for the next piece or the final flush.
    while (!piece.empty()) {
      const std::size_t take = std::min(piece.size(), INSTALLER_CHUNK_BYTES - chunk.size());
      chunk.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (chunk.size() == INSTALLER_CHUNK_BYTES && !flush()) return false;
    }
    progress.received.store(received);
    return true;
  };
  // The announced total can exceed the cap before any byte arrives, and this stops the download
  // early.
  request.progress = [&](std::uint64_t, std::uint64_t total) {
    progress.total.store(total);
    if (total > max_bytes) too_large = true;
    return !progress.cancel.load() && !too_large;
  };

  HttpResponse response;
  // An HttpError is read through the flags the callbacks set: cancellation first, then the size
  // cap, then a write failure. Any other error is rethrown unchanged.
  try {
    response = get_following_redirects(request);
  } catch (const HttpError &) {
    if (progress.cancel.load()) {
      // Cancelled: keep what arrived, start nothing.
      flush();
      file.close();
      return std::nullopt;
    }
    if (too_large) {
      throw std::runtime_error("bản cài đặt lớn hơn " + std::to_string(max_bytes) + " byte cho phép");
    }
    if (write_failed) throw std::runtime_error("không ghi được tệp " + shown);
    throw;
  }
  // The last partial chunk and QFile's own buffer are written out before the file is closed. The
  // status is checked only after that.
  if (!flush() || !file.file().flush()) throw std::runtime_error("không ghi được tệp " + shown);
  file.close();
  if (response.status < 200 || response.status >= 300) throw status_error(request, response);
  // The size counts every byte received; the hash is the lower-case hex SHA-256 of those same
  // bytes.
  return DownloadedFile{received, hash.result().toHex().toStdString()};
}

// NewFile opens with NewOnly, so this overload fails when something already exists at path.
std::optional<DownloadedFile> download_installer(const std::string &url, const std::filesystem::path &path,
                                                 std::uint64_t max_bytes, DownloadProgress &progress) {
  NewFile file(qstring_from_fs_path(path));
  return download_installer(url, file, max_bytes, progress);
}

// ---- the signed statement ----

ReleaseSignature fetch_release_signature(const QString &download_url, const std::string &public_key_b64) {
  // An empty key is refused before any network request is made.
  if (public_key_b64.empty()) {
    throw InstallerCheckError(
        InstallerCheckError::Reason::NoKey,
        "Chưa cấu hình khóa công khai UPDATE_PUBLIC_KEY (trong kestrin.ini hoặc biến môi trường "
        "KESTRIN_UPDATE_PUBLIC_KEY), nên không thể kiểm tra chữ ký và bản cài đặt không được chạy.");
  }
  HttpRequest request;
  request.url = std_text(signature_url_for(download_url));
  request.timeouts.connect = TRANSFER_TIMEOUT;
  request.timeouts.stall = TRANSFER_TIMEOUT;
  request.max_body = MAX_SIGNATURE_BYTES;
  HttpResponse response;
  try {
    response = get_following_redirects(request);
  } catch (const std::exception &e) {
    throw InstallerCheckError(InstallerCheckError::Reason::NoSignature,
                              std::string("Không tải được chữ ký số của bản cài đặt: ") + e.what());
  }
  // A 404 is reported separately; any other non-2xx status also counts as a missing signature.
  if (response.status == 404) {
    throw InstallerCheckError(InstallerCheckError::Reason::NoSignature,
                              "Bản cài đặt không có chữ ký số (" + request.url + " không tồn tại).");
  }
  if (response.status < 200 || response.status >= 300) {
    throw InstallerCheckError(
        InstallerCheckError::Reason::NoSignature,
        std::string("Không tải được chữ ký số của bản cài đặt: ") + status_error(request, response).what());
  }
  ReleaseSignature signature = parse_release_signature(response.body);
  // The signature is returned only once verification against the configured key has returned
  // without throwing.
  verify_release_signature(signature, public_key_b64);
  return signature;
}

// Checks run in order: exact version text, then file name, then whether the version parses, then
// the downgrade rule. Offered "1.2.0" against running "1.3.0" gives order < 0, which passes only
// when the statement is marked rollback.
void check_statement_for(const ReleaseStatement &statement, const QString &manifest_version, const QString &app_version,
                         InstallKind kind) {
  if (statement.version != std_text(manifest_version)) {
    throw InstallerCheckError(InstallerCheckError::Reason::WrongVersion,
                              "Chữ ký số dành cho phiên bản " + statement.version + ", không phải phiên bản " +
                                  std_text(manifest_version) + " được mời cập nhật.");
  }
  check_installer_name(kind, statement.file_name);
  const std::optional<int> order = compare_versions(manifest_version, app_version);
  if (!order) {
    throw InstallerCheckError(InstallerCheckError::Reason::WrongVersion,
                              "\"" + std_text(manifest_version) + "\" không phải số phiên bản.");
  }
  if (*order < 0 && !statement.rollback) {
    throw InstallerCheckError(InstallerCheckError::Reason::Downgrade,
                              "Phiên bản " + std_text(manifest_version) + " cũ hơn phiên bản đang dùng (" +
                                  std_text(app_version) + ") và không được ký là bản quay lại, nên không được cài.");
  }
}

// ---- macOS: codesign and Gatekeeper ----

namespace {

struct ProcessResult {
  int exit_code = -1;
  QString output;
};

// Standard output and error come back merged and trimmed. Exit code -1 means the program did not
// start or did not end normally.
ProcessResult run_tool(const QString &program, const QStringList &arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(10000)) return {-1, QStringLiteral("không chạy được %1").arg(program)};
  // Gatekeeper may ask Apple's servers and wait a long time offline; this
  // runs off the GUI thread.
  process.waitForFinished(300000);
  const QString output = QString::fromUtf8(process.readAll()).trimmed();
  if (process.exitStatus() != QProcess::NormalExit) return {-1, output};
  return {process.exitCode(), output};
}

QString no_signer_text() {
  return QStringLiteral("Chưa cấu hình nhà phát hành tin cậy UPDATE_SIGNER, nên bản cài đặt không được chạy.");
}

}  // namespace

CodesignVerifier::CodesignVerifier(QString team_id) : team_id_(std::move(team_id)) {}

// Three tool runs must all pass: codesign verifies the signature deeply and strictly, spctl
// assesses the file as something to open, and codesign --display must report a TeamIdentifier
// equal to the configured team id.
void CodesignVerifier::verify(const std::filesystem::path &file) {
  if (team_id_.isEmpty()) throw InstallerCheckError(InstallerCheckError::Reason::NoKey, std_text(no_signer_text()));
  const QString path = qstring_from_fs_path(file);
  const ProcessResult sig = run_tool(QStringLiteral("codesign"), {QStringLiteral("--verify"), QStringLiteral("--deep"),
                                                                  QStringLiteral("--strict"), path});
  if (sig.exit_code != 0) {
    throw InstallerCheckError(InstallerCheckError::Reason::BadSignature,
                              "Chữ ký số của bản cài đặt không hợp lệ: " + std_text(sig.output));
  }
  const ProcessResult gate = run_tool(QStringLiteral("spctl"),
                                      {QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("open"),
                                       QStringLiteral("--context"), QStringLiteral("context:primary-signature"), path});
  if (gate.exit_code != 0) {
    throw InstallerCheckError(InstallerCheckError::Reason::UntrustedSigner,
                              "Gatekeeper không chấp nhận bản cài đặt: " + std_text(gate.output));
  }
  const ProcessResult info =
      run_tool(QStringLiteral("codesign"), {QStringLiteral("--display"), QStringLiteral("--verbose=2"), path});
  QString team;
  for (const QString &line : info.output.split(QLatin1Char('\n'))) {
    // 15 is the length of "TeamIdentifier=". The last such line wins.
    if (line.startsWith(QLatin1String("TeamIdentifier="))) team = line.mid(15).trimmed();
  }
  if (info.exit_code != 0 || team != team_id_) {
    throw InstallerCheckError(InstallerCheckError::Reason::UntrustedSigner,
                              "Bản cài đặt do nhà phát hành không tin cậy ký (Team ID \"" + std_text(team) + "\").");
  }
}

// Values are split on commas, semicolons and whitespace, colons are removed and letters
// lower-cased, so "AB:CD:…" forms are accepted. One malformed value rejects the whole list, and a
// list with no values gives nullopt.
std::optional<QStringList> parse_signer_pins(const QString &text) {
  static const QRegularExpression SEPARATORS(QStringLiteral("[,;\\s]+"));
  static const QRegularExpression HEX64(QStringLiteral("^[0-9a-f]{64}$"));
  QStringList pins;
  for (QString value : text.split(SEPARATORS, Qt::SkipEmptyParts)) {
    value = value.remove(QLatin1Char(':')).toLower();
    if (!HEX64.match(value).hasMatch()) return std::nullopt;
    pins << value;
  }
  if (pins.isEmpty()) return std::nullopt;
  return pins;
}

// ---- Windows: Authenticode with the publisher pinned ----

#if defined(Q_OS_WIN)
namespace {

QString sha256_hex(const BYTE *data, DWORD size) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)),
                               QCryptographicHash::Sha256)
          .toHex());
}

// The SHA-256 of the certificate and of its DER SubjectPublicKeyInfo.
QStringList certificate_pins(PCCERT_CONTEXT cert) {
  // The hash of the whole certificate always comes first. The public-key hash is added only when
  // both encoding calls succeed: the first asks for the size, the second fills the buffer.
  QStringList pins{sha256_hex(cert->pbCertEncoded, cert->cbCertEncoded)};
  DWORD size = 0;
  if (CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &cert->pCertInfo->SubjectPublicKeyInfo, 0, nullptr,
                          nullptr, &size) &&
      size > 0) {
    QByteArray der(static_cast<qsizetype>(size), '\0');
    if (CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &cert->pCertInfo->SubjectPublicKeyInfo, 0, nullptr,
                            der.data(), &size)) {
      pins << sha256_hex(reinterpret_cast<const BYTE *>(der.constData()), size);
    }
  }
  return pins;
}

class WinTrustVerifier final : public CodeSignatureCheck {
 public:
  explicit WinTrustVerifier(QString signer) : signer_(std::move(signer)) {}
  void verify(const std::filesystem::path &file) override {
    if (signer_.trimmed().isEmpty()) {
      throw InstallerCheckError(InstallerCheckError::Reason::NoKey, std_text(no_signer_text()));
    }
    const std::optional<QStringList> pins = parse_signer_pins(signer_);
    if (!pins) {
      throw InstallerCheckError(InstallerCheckError::Reason::NoKey,
                                "UPDATE_SIGNER phải là mã SHA-256 (64 chữ số hex) của chứng thư hoặc khóa công khai "
                                "của nhà phát hành, nên bản cài đặt không được chạy.");
    }
    const std::wstring path = file.wstring();
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation is checked for every certificate in the chain, not only the leaf.
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window means no user is there to be asked, so nothing is shown.
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    QStringList found;
    if (status == ERROR_SUCCESS) {
      // Signer 0 and certificate 0 give the leaf certificate of the primary signature, whose pins
      // are compared below.
      CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(data.hWVTStateData);
      CRYPT_PROVIDER_SGNR *sgnr = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
      CRYPT_PROVIDER_CERT *cert = sgnr ? WTHelperGetProvCertFromChain(sgnr, 0) : nullptr;
      if (cert != nullptr && cert->pCert != nullptr) found = certificate_pins(cert->pCert);
    }
    // The verification state is always closed, and this happens before any of the throws below.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status == static_cast<LONG>(TRUST_E_NOSIGNATURE)) {
      throw InstallerCheckError(InstallerCheckError::Reason::NoSignature, "Bản cài đặt không có chữ ký số.");
    }
    if (status != ERROR_SUCCESS) {
      throw InstallerCheckError(
          InstallerCheckError::Reason::BadSignature,
          "Chữ ký số của bản cài đặt không hợp lệ (mã lỗi 0x" +
              QString::number(static_cast<qulonglong>(static_cast<ULONG>(status)), 16).toStdString() + ").");
    }
    // Trusted when any pin of the leaf certificate, whether the certificate hash or the key hash,
    // is among the configured pins.
    const bool trusted =
        std::any_of(found.begin(), found.end(), [&](const QString &pin) { return pins->contains(pin); });
    if (!trusted) {
      throw InstallerCheckError(
          InstallerCheckError::Reason::UntrustedSigner,
          "Bản cài đặt do nhà phát hành không tin cậy ký (chứng thư SHA-256 " + std_text(found.value(0)) + ").");
    }
  }

 private:
  QString signer_;
};

}  // namespace
#endif

std::unique_ptr<CodeSignatureCheck> make_code_signature_check(InstallKind kind, const DeploymentSettings &settings) {
  const QString signer = settings.value(DeploymentSettings::UPDATE_SIGNER).value_or(QString());
  // Linux kinds, and a Windows setup on a non-Windows build, get nullptr, and
  // fetch_verified_installer skips the code check when the request holds none.
  if (kind == InstallKind::MacDiskImage) return std::make_unique<CodesignVerifier>(signer);
#if defined(Q_OS_WIN)
  if (kind == InstallKind::WindowsSetup) return std::make_unique<WinTrustVerifier>(signer);
#endif
  return nullptr;
}

// ---- the whole fetch ----

namespace {

// The new AppImage is written beside the running one, so the rename that
// replaces it stays on one file system.
std::unique_ptr<NewFile> create_file_beside(const QString &appimage, const QString &name) {
  // appimage is already canonical, so the new file lands in the real folder, not in a linked one.
  const QString dir = QFileInfo(appimage).absolutePath();
  // A random hex suffix plus the leading dot give a hidden name unlikely to collide, such as
  // ".Kestrin.AppImage.update-1f3a9c".
  const QString random = QString::number(QRandomGenerator::system()->generate64(), 16);
  return std::make_unique<NewFile>(QDir(dir).filePath(QLatin1Char('.') + name + QStringLiteral(".update-") + random));
}

}  // namespace

std::optional<VerifiedInstaller> fetch_verified_installer(const UpdateRequest &request, DownloadProgress &progress) {
  // The address is checked before any request, even the one for the signature.
  if (!is_allowed_download_url(request.url)) {
    throw std::runtime_error("chỉ tải bản cập nhật qua https, không tải từ " + std_text(request.url));
  }
  const ReleaseSignature signature = fetch_release_signature(request.url, request.public_key_b64);
  check_statement_for(signature.statement, request.version, request.app_version, request.kind);
  const QString name = QString::fromStdString(signature.statement.file_name);

  QString appimage;
  if (request.kind == InstallKind::LinuxAppImage) {
    // The file itself, not a link to it, is what gets replaced.
    appimage = QFileInfo(request.appimage).canonicalFilePath();
    // canonicalFilePath is empty when the file does not exist.
    if (appimage.isEmpty()) {
      throw std::runtime_error("không tìm thấy tệp AppImage đang chạy " +
                               std_text(QDir::toNativeSeparators(request.appimage)));
    }
  }
  const std::unique_ptr<NewFile> file = request.kind == InstallKind::LinuxAppImage
                                            ? create_file_beside(appimage, name)
                                            : create_download_file(request.update_dir, name);
  // One byte more than signed, so a longer answer is caught as a size mismatch.
  const std::uint64_t max_bytes = std::min(signature.statement.size + 1, MAX_INSTALLER_BYTES);
  std::optional<DownloadedFile> downloaded;
  try {
    // With a signed size of 1000, the cap is 1001. A 1001-byte answer downloads fully and then
    // fails check_against_statement.
    downloaded = download_installer(std_text(request.url), *file, max_bytes, progress);
  } catch (...) {
    // A failed download in the private update folder is left in place; only the file beside the
    // AppImage is removed here.
    if (request.kind == InstallKind::LinuxAppImage) file->remove();
    throw;
  }
  if (!downloaded) {
    // Beside the user's AppImage nothing half-made is left; in the private
    // folder the part stays until the next start.
    if (request.kind == InstallKind::LinuxAppImage) file->remove();
    return std::nullopt;
  }
  try {
    // Compares the received size and hash with the signed statement; a failure here removes the
    // file whatever the kind.
    check_against_statement(signature.statement, signature.statement.file_name, downloaded->size,
                            downloaded->sha256_hex);
    if (request.code_check) request.code_check->verify(native_fs_path(file->path()));
  } catch (...) {
    file->remove();
    throw;
  }

  if (request.kind != InstallKind::LinuxAppImage) return VerifiedInstaller{file->path(), name};

  // Executable like an installed AppImage, then in place of the running one
  // in one step.
  const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
  std::error_code ec;
  // Mode 0755: the owner may write, and everyone may read and run.
  if (!QFile::setPermissions(file->path(), mode)) {
    file->remove();
    throw std::runtime_error("không đặt được quyền chạy cho " + std_text(QDir::toNativeSeparators(file->path())));
  }
  // The rename replaces the running AppImage in one step, which is why the file was created on the
  // same file system.
  std::filesystem::rename(native_fs_path(file->path()), native_fs_path(appimage), ec);
  if (ec) {
    file->remove();
    throw std::runtime_error("không thay được " + std_text(QDir::toNativeSeparators(appimage)) + ": " + ec.message());
  }
  return VerifiedInstaller{appimage, name};
}

// ---- starting it ----

InstallerLaunch installer_launch_for(InstallKind kind, const QString &path) {
  // A disk image is opened through the system's "open" command; any other installer is run
  // directly with no arguments.
  if (kind == InstallKind::MacDiskImage) return {QStringLiteral("open"), {path}};
  return {path, {}};
}

std::optional<InstallerLaunch> package_installer_for(const QString &package, const QStringList &search_path) {
  // The desktops' own software centres take a local package file; GDebi is
  // the small installer many desktops add. xdg-open is no choice: it may
  // hand a .deb to an archive viewer.
  struct Known {
    const char *program;
    const char *option;  // before the file, or none
  };
  static const Known KNOWN[] = {
      {"gnome-software", "--local-filename"},
      {"plasma-discover", "--local-filename"},
      {"gdebi-gtk", nullptr},
      {"qapt-deb-installer", nullptr},
  };
  // Folders are tried in search-path order, and within each folder KNOWN is tried in order. So
  // with gdebi-gtk in the first folder and gnome-software only in the second, gdebi-gtk is chosen.
  for (const QString &folder : search_path) {
    if (folder.isEmpty()) continue;
    for (const Known &known : KNOWN) {
      const QFileInfo candidate(QDir(folder).filePath(QString::fromLatin1(known.program)));
      if (!candidate.isFile() || !candidate.isExecutable()) continue;
      InstallerLaunch launch{candidate.absoluteFilePath(), {}};
      if (known.option != nullptr) launch.arguments << QString::fromLatin1(known.option);
      launch.arguments << package;
      return launch;
    }
  }
  return std::nullopt;
}

QStringList executable_search_path() {
  // Empty PATH entries are dropped, and the separator is the platform's own.
  return qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

void start_installer(const InstallerLaunch &launch) {
#if defined(Q_OS_WIN)
  // The shell's open action, so an installer that asks for administrator
  // rights shows the consent prompt (CreateProcess fails with error 740).
  const std::wstring file = QDir::toNativeSeparators(launch.program).toStdWString();
  // The installer is started in its own folder.
  const std::wstring folder = QDir::toNativeSeparators(QFileInfo(launch.program).absolutePath()).toStdWString();
  QStringList quoted;
  for (const QString &argument : launch.arguments) quoted << QLatin1Char('"') + argument + QLatin1Char('"');
  const std::wstring parameters = quoted.join(QLatin1Char(' ')).toStdWString();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: the program quits right after; FLAG_NO_UI: the failure is told
  // in Kestrin's own box.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    const DWORD error = GetLastError();
    // ERROR_CANCELLED is what comes back when the user declines the administrator prompt.
    if (error == ERROR_CANCELLED) {
      throw std::runtime_error("bạn đã không cho phép trình cài đặt chạy với quyền quản trị");
    }
    throw std::runtime_error("không chạy được " + std_text(QDir::toNativeSeparators(launch.program)) + " (mã lỗi " +
                             std::to_string(error) + ")");
  }
#else
  // Detached, so the installer keeps running after Kestrin quits.
  if (!QProcess::startDetached(launch.program, launch.arguments)) {
    throw std::runtime_error("không chạy được " + std_text(launch.program));
  }
#endif
}

}  // namespace kestrin
