#pragma once

#include <QString>

#include <curl/curl.h>

// Which certificates libcurl trusts for HTTPS. On Linux the distribution's
// bundle that libcurl was built with; Windows and macOS have no such file at
// a path known when libcurl was built.
namespace kestrin {

struct TlsTrust {
  // CURLSSLOPT_NATIVE_CA: the system's certificate store (libcurl 7.88 does
  // this on Windows only, with OpenSSL and with Schannel alike).
  bool native_ca = false;
  // CURLOPT_CAINFO; empty keeps libcurl's own default.
  QString ca_file;
  bool operator==(const TlsTrust &) const = default;
};

// The file a macOS bundle carries beside the program (packaging puts it in
// Kestrin.app/Contents/Resources).
inline constexpr const char *BUNDLED_CA_FILE = "cacert.pem";

// The rule for a platform, for libcurl's TLS (its version text, as
// curl_version_info gives it: "OpenSSL/3.0.11", "SecureTransport", a
// multi-TLS build's choice first) and the folder of the program. Windows:
// the system's store. macOS: on Secure Transport the system's keychain
// already; on OpenSSL the bundle's CA file when it is there (a build run
// from its build folder keeps libcurl's default). Elsewhere libcurl's default.
TlsTrust tls_trust_for(const QString &platform, const QString &tls_backend, const QString &program_dir);

// The rule for this program and this libcurl, found once.
const TlsTrust &tls_trust();

// Sets the rule on a transfer. Returns libcurl's first refusal, CURLE_OK when
// both took.
CURLcode apply_tls_trust(CURL *curl, const TlsTrust &trust);

}  // namespace kestrin
