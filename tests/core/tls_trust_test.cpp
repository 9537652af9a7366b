// Which certificates HTTPS trusts on each platform, and that libcurl takes
// the rule on a real transfer handle.
#include "core/net/tls_trust.h"
#include "core/paths/app_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrin;

namespace {

TEST(TlsTrust, WindowsTakesTheSystemStoreMacOsTheBundledFileOnOpenSsl) {
  QTemporaryDir dir;
  // An installed bundle, and a build folder without the CA file.
  const QString bundle = dir.filePath(QStringLiteral("Ứng dụng/Kestrin.app/Contents"));
  ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/MacOS")));
  ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Resources")));
  // The CA file is left empty; only its path appears in the expectations, and the build folder
  // below has no such file and sits outside any bundle.
  QFile ca(bundle + QStringLiteral("/Resources/cacert.pem"));
  ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
  ca.close();
  const QString in_bundle = bundle + QStringLiteral("/MacOS");
  const QString build_dir = dir.filePath(QStringLiteral("build-release/src/app"));
  ASSERT_TRUE(QDir().mkpath(build_dir));

  struct Case {
    const char *name;
    const char *platform;
    QString backend;
    QString program_dir;
    TlsTrust expected;
  };
  // The multi-TLS string with OpenSSL first expects the CA file like plain OpenSSL. Secure
  // Transport alone, a build folder, an empty program folder and Linux all expect a default
  // TlsTrust, with no native store and no CA file. Windows expects the native store whatever the
  // backend.
  const Case cases[] = {
      {"Windows on OpenSSL", PLATFORM_WINDOWS, QStringLiteral("OpenSSL/3.2.1"), in_bundle, {true, {}}},
      {"Windows on Schannel", PLATFORM_WINDOWS, QStringLiteral("Schannel"), in_bundle, {true, {}}},
      {"macOS bundle on OpenSSL",
       PLATFORM_MACOS,
       QStringLiteral("OpenSSL/3.3.0"),
       in_bundle,
       {false, bundle + QStringLiteral("/Resources/cacert.pem")}},
      {"macOS multi-TLS choosing OpenSSL",
       PLATFORM_MACOS,
       QStringLiteral("OpenSSL/3.3.0 (SecureTransport)"),
       in_bundle,
       {false, bundle + QStringLiteral("/Resources/cacert.pem")}},
      {"macOS on Secure Transport", PLATFORM_MACOS, QStringLiteral("SecureTransport"), in_bundle, {}},
      {"macOS build folder", PLATFORM_MACOS, QStringLiteral("OpenSSL/3.3.0"), build_dir, {}},
      {"macOS without a program folder", PLATFORM_MACOS, QStringLiteral("OpenSSL/3.3.0"), QString(), {}},
      {"Linux", PLATFORM_LINUX, QStringLiteral("OpenSSL/3.0.11"), in_bundle, {}},
  };
  for (const Case &c : cases) {
    // Every iteration reports from the same lines, so the trace attaches the case name to any
    // failure.
    SCOPED_TRACE(c.name);
    const TlsTrust trust = tls_trust_for(QLatin1String(c.platform), c.backend, c.program_dir);
    EXPECT_EQ(trust.native_ca, c.expected.native_ca);
    // Comparing std::string copies lets gtest print both paths as text on a mismatch.
    EXPECT_EQ(trust.ca_file.toStdString(), c.expected.ca_file.toStdString());
  }
}

// Each rule is set on a live easy handle and must give CURLE_OK. The CA path lies under the
// temporary folder and is never created, so setting a file rule does not need the file to exist.
TEST(TlsTrust, LibcurlTakesEitherRule) {
  // The deleter runs curl_easy_cleanup on every exit from the test, including a failed ASSERT
  // below.
  const std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
  ASSERT_NE(curl, nullptr);
  QTemporaryDir dir;
  const QString ca = dir.filePath(QStringLiteral("Tài nguyên/cacert.pem"));
  EXPECT_EQ(apply_tls_trust(curl.get(), TlsTrust{true, {}}), CURLE_OK);
  EXPECT_EQ(apply_tls_trust(curl.get(), TlsTrust{false, ca}), CURLE_OK);
  EXPECT_EQ(apply_tls_trust(curl.get(), tls_trust()), CURLE_OK);
  // tls_trust() with no arguments gives the rule for the running build; here it must equal a
  // default TlsTrust, which is what the table expects for Linux.
  EXPECT_EQ(tls_trust(), TlsTrust{}) << "Linux keeps libcurl's own bundle";
}

}  // namespace
