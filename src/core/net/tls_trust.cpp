/*
 * Decides which CA certificates libcurl trusts and sets that on a transfer handle. tls_trust_for
 * is a pure rule over the platform name, the TLS backend text and the program folder. tls_trust
 * works it out once for the running process, and apply_tls_trust applies it to a handle, which
 * http_request does after every reset.
 */
#include "core/net/tls_trust.h"

#include "core/paths/app_paths.h"
#include "core/paths/native_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kestrin {

TlsTrust tls_trust_for(const QString &platform, const QString &tls_backend, const QString &program_dir) {
  TlsTrust trust;
  // Only the macOS branch with a non-Secure-Transport backend and a known program folder looks for
  // a file; every other case keeps ca_file empty.
  if (platform == QLatin1String(PLATFORM_WINDOWS)) {
    trust.native_ca = true;
  } else if (platform == QLatin1String(PLATFORM_MACOS) && !tls_backend.startsWith(QLatin1String("SecureTransport")) &&
             !program_dir.isEmpty()) {
    // Kestrin.app/Contents/MacOS/kestrin finds Kestrin.app/Contents/Resources.
    const QString bundled =
        QDir::cleanPath(program_dir + QStringLiteral("/../Resources/") + QLatin1String(BUNDLED_CA_FILE));
    if (QFileInfo(bundled).isFile()) trust.ca_file = bundled;
  }
  return trust;
}

const TlsTrust &tls_trust() {
  // A function-local static is initialised once, safely across threads. Without a QCoreApplication
  // the folder is empty, so macOS keeps libcurl's default.
  static const TlsTrust trust = [] {
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    const QString backend =
        info != nullptr && info->ssl_version != nullptr ? QString::fromUtf8(info->ssl_version) : QString();
    const QString program_dir =
        QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath() : QString();
    return tls_trust_for(current_platform_name(), backend, program_dir);
  }();
  return trust;
}

CURLcode apply_tls_trust(CURL *curl, const TlsTrust &trust) {
  // native_ca is applied first; its refusal returns at once, so ca_file is then not set.
  if (trust.native_ca) {
    if (const CURLcode rc = curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        rc != CURLE_OK)
      return rc;
  }
  if (!trust.ca_file.isEmpty()) {
    // libcurl keeps its own copy of the text.
    const QByteArray file = native_path_bytes(trust.ca_file);
    return curl_easy_setopt(curl, CURLOPT_CAINFO, file.constData());
  }
  return CURLE_OK;
}

}  // namespace kestrin
