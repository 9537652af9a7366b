#include "core/update/installer.h"

#include "core/config/deployment_settings.h"
#include "core/net/http_client.h"
#include "core/paths/app_paths.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <fstream>

#if defined(Q_OS_WIN)
// windows.h would otherwise define min and max as macros.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// clang-format off
#include <softpub.h>
#include <wintrust.h>
// clang-format on
#endif

namespace kestrin {

namespace {

// A signature file is a few short lines.
constexpr std::size_t MAX_SIGNATURE_BYTES = 4096;

std::string std_text(const QString &text) {
  return text.toStdString();
}

}  // namespace

QString installer_file_name(const QString &platform) {
  if (platform == QLatin1String(PLATFORM_WINDOWS)) return QStringLiteral("KestrinSetup.exe");
  if (platform == QLatin1String(PLATFORM_MACOS)) return QStringLiteral("Kestrin.dmg");
  return QStringLiteral("Kestrin.AppImage");
}

InstallerLaunch installer_launch_for(const QString &platform, const QString &installer_path) {
  if (platform == QLatin1String(PLATFORM_WINDOWS)) return {installer_path, {}};
  if (platform == QLatin1String(PLATFORM_MACOS)) return {QStringLiteral("open"), {installer_path}};
  return {QStringLiteral("xdg-open"), {installer_path}};
}

bool is_allowed_download_url(const QString &url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  if (parsed.scheme() == QLatin1String("https")) return true;
  if (parsed.scheme() != QLatin1String("http")) return false;
  if (parsed.host() == QLatin1String("localhost")) return true;
  const QHostAddress address(parsed.host());
  return !address.isNull() && address.isLoopback();
}

std::optional<DownloadedFile> download_installer(const std::string &url, const std::filesystem::path &path,
                                                 std::uint64_t max_bytes, DownloadProgress &progress) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("không ghi được tệp " + path.string());

  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::string chunk;
  chunk.reserve(INSTALLER_CHUNK_BYTES);
  std::uint64_t received = 0;
  bool too_large = false;
  bool write_failed = false;
  const auto flush = [&] {
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.clear();
    if (!out) write_failed = true;
    return !write_failed;
  };

  HttpRequest request;
  request.url = url;
  request.timeouts.connect = std::chrono::seconds(30);
  request.timeouts.stall = std::chrono::seconds(30);
  request.sink = [&](std::string_view piece) {
    if (progress.cancel.load()) return false;
    if (piece.empty()) return true;
    received += piece.size();
    if (received > max_bytes) {
      too_large = true;
      return false;
    }
    hash.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
    while (!piece.empty()) {
      const std::size_t take = std::min(piece.size(), INSTALLER_CHUNK_BYTES - chunk.size());
      chunk.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (chunk.size() == INSTALLER_CHUNK_BYTES && !flush()) return false;
    }
    progress.received.store(received);
    return true;
  };
  request.progress = [&](std::uint64_t, std::uint64_t total) {
    progress.total.store(total);
    if (total > max_bytes) too_large = true;
    return !progress.cancel.load() && !too_large;
  };

  HttpResponse response;
  try {
    response = http_request(request);
  } catch (const HttpError &e) {
    if (progress.cancel.load()) {
      // Cancelled: keep what arrived, start nothing.
      flush();
      return std::nullopt;
    }
    if (too_large) {
      throw std::runtime_error("bản cài đặt lớn hơn " + std::to_string(max_bytes) + " byte cho phép");
    }
    if (write_failed) throw std::runtime_error("không ghi được tệp " + path.string());
    throw;
  }
  if (!flush()) throw std::runtime_error("không ghi được tệp " + path.string());
  out.close();
  if (response.status < 200 || response.status >= 300) throw status_error(request, response);
  if (!out) throw std::runtime_error("không ghi được tệp " + path.string());
  return DownloadedFile{received, hash.result().toHex().toStdString()};
}

// ---- Linux: the signed statement ----

StatementVerifier::StatementVerifier(std::string public_key_b64, std::string file_name)
    : public_key_b64_(std::move(public_key_b64)), file_name_(std::move(file_name)) {}

void StatementVerifier::prepare(const std::string &download_url) {
  if (public_key_b64_.empty()) {
    throw InstallerCheckError(
        InstallerCheckError::Reason::NoKey,
        "Chưa cấu hình khóa công khai UPDATE_PUBLIC_KEY (trong kestrin.ini hoặc biến môi trường "
        "KESTRIN_UPDATE_PUBLIC_KEY), nên không thể kiểm tra chữ ký và bản cài đặt không được chạy.");
  }
  HttpRequest request;
  request.url = download_url + ".sig";
  request.timeouts.connect = std::chrono::seconds(30);
  request.timeouts.stall = std::chrono::seconds(30);
  request.max_body = MAX_SIGNATURE_BYTES;
  HttpResponse response;
  try {
    response = http_request(request);
  } catch (const HttpError &e) {
    throw InstallerCheckError(InstallerCheckError::Reason::NoSignature,
                              std::string("Không tải được chữ ký số của bản cài đặt: ") + e.what());
  }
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
  verify_release_signature(signature, public_key_b64_);
  if (signature.statement.file_name != file_name_) {
    check_against_statement(signature.statement, file_name_, signature.statement.size, {});
  }
  signature_ = std::move(signature);
}

std::uint64_t StatementVerifier::max_bytes() const {
  // One byte more than signed, so a longer answer is caught as a size mismatch.
  return signature_ ? std::min(signature_->statement.size + 1, MAX_INSTALLER_BYTES) : MAX_INSTALLER_BYTES;
}

void StatementVerifier::verify(const std::filesystem::path &, const DownloadedFile &download) {
  if (!signature_) {
    throw InstallerCheckError(InstallerCheckError::Reason::NoSignature, "Bản cài đặt không có chữ ký số.");
  }
  check_against_statement(signature_->statement, file_name_, download.size, download.sha256_hex);
}

// ---- macOS: codesign and Gatekeeper ----

namespace {

struct ProcessResult {
  int exit_code = -1;
  QString output;
};

ProcessResult run_tool(const QString &program, const QStringList &arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(10000)) return {-1, QStringLiteral("không chạy được %1").arg(program)};
  process.waitForFinished(120000);
  const QString output = QString::fromUtf8(process.readAll()).trimmed();
  if (process.exitStatus() != QProcess::NormalExit) return {-1, output};
  return {process.exitCode(), output};
}

}  // namespace

CodesignVerifier::CodesignVerifier(QString team_id) : team_id_(std::move(team_id)) {}

void CodesignVerifier::verify(const std::filesystem::path &file, const DownloadedFile &) {
  if (team_id_.isEmpty()) {
    throw InstallerCheckError(InstallerCheckError::Reason::NoKey,
                              "Chưa cấu hình nhà phát hành tin cậy UPDATE_SIGNER, nên bản cài đặt không được chạy.");
  }
  const QString path = QString::fromStdString(file.string());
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
    if (line.startsWith(QLatin1String("TeamIdentifier="))) team = line.mid(15).trimmed();
  }
  if (info.exit_code != 0 || team != team_id_) {
    throw InstallerCheckError(InstallerCheckError::Reason::UntrustedSigner,
                              "Bản cài đặt do nhà phát hành không tin cậy ký (Team ID \"" + std_text(team) + "\").");
  }
}

// ---- Windows: Authenticode ----

#if defined(Q_OS_WIN)
namespace {

class WinTrustVerifier final : public InstallerVerifier {
 public:
  explicit WinTrustVerifier(QString publisher) : publisher_(std::move(publisher)) {}
  void prepare(const std::string &) override {}
  void verify(const std::filesystem::path &file, const DownloadedFile &) override {
    if (publisher_.isEmpty()) {
      throw InstallerCheckError(InstallerCheckError::Reason::NoKey,
                                "Chưa cấu hình nhà phát hành tin cậy UPDATE_SIGNER, nên bản cài đặt không được chạy.");
    }
    const std::wstring path = file.wstring();
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    QString signer;
    if (status == ERROR_SUCCESS) {
      CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(data.hWVTStateData);
      CRYPT_PROVIDER_SGNR *sgnr = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
      CRYPT_PROVIDER_CERT *cert = sgnr ? WTHelperGetProvCertFromChain(sgnr, 0) : nullptr;
      if (cert != nullptr && cert->pCert != nullptr) {
        wchar_t name[512] = {};
        CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
        signer = QString::fromWCharArray(name);
      }
    }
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
    if (signer != publisher_) {
      throw InstallerCheckError(InstallerCheckError::Reason::UntrustedSigner,
                                "Bản cài đặt do nhà phát hành không tin cậy ký (\"" + signer.toStdString() + "\").");
    }
  }

 private:
  QString publisher_;
};

}  // namespace
#endif

std::unique_ptr<InstallerVerifier> make_installer_verifier(const QString &platform,
                                                           const DeploymentSettings &settings) {
  if (platform == QLatin1String(PLATFORM_MACOS)) {
    return std::make_unique<CodesignVerifier>(settings.value(DeploymentSettings::UPDATE_SIGNER).value_or(QString()));
  }
#if defined(Q_OS_WIN)
  if (platform == QLatin1String(PLATFORM_WINDOWS)) {
    return std::make_unique<WinTrustVerifier>(settings.value(DeploymentSettings::UPDATE_SIGNER).value_or(QString()));
  }
#endif
  return std::make_unique<StatementVerifier>(
      settings.value(DeploymentSettings::UPDATE_PUBLIC_KEY).value_or(QString()).toStdString(),
      installer_file_name(platform).toStdString());
}

}  // namespace kestrin
