/*
 * Checks how deployment settings are built from an ordered list of ini files and an environment
 * map. Later files override earlier ones, and KESTRIN_-prefixed environment entries override both.
 * A missing file is skipped. The tests also cover which names have built-in defaults, the named
 * error require throws for an unset value, and which names count as secret.
 */
#include "core/config/deployment_settings.h"
#include "support/temp_home.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

TEST(DeploymentSettings, LaterSourcesWin) {
  QTemporaryDir dir;
  const QString beside = test::write_file(dir.filePath(QStringLiteral("a/kestrin.ini")),
                                          "API_BASE_URL=http://beside\nWEB_BASE_URL=http://web-beside\n");
  const QString user = test::write_file(dir.filePath(QStringLiteral("b/kestrin.ini")),
                                        "[kestrin]\nAPI_BASE_URL=http://user\n");
  // The second file replaces the first file's API_BASE_URL, and the environment entry replaces
  // WEB_BASE_URL. The absent third path must not stop loading.
  const auto s = DeploymentSettings::load_from(
      {beside, user, dir.filePath(QStringLiteral("absent.ini"))},
      {{QStringLiteral("KESTRIN_WEB_BASE_URL"), QStringLiteral("http://env")}});
  EXPECT_EQ(s.require(DeploymentSettings::API_BASE_URL), QStringLiteral("http://user"));
  EXPECT_EQ(s.require(DeploymentSettings::WEB_BASE_URL), QStringLiteral("http://env"));
  EXPECT_TRUE(s.is_configured());
}

TEST(DeploymentSettings, DeploymentValuesHaveNoDefaultsButGoogleEndpointsDo) {
  // With no files and no environment, none of the deployment values exist and is_configured is
  // false, but the token endpoint still gets a built-in default.
  const auto s = DeploymentSettings::load_from({}, {});
  EXPECT_FALSE(s.is_configured());
  for (const QString &name : {DeploymentSettings::API_BASE_URL, DeploymentSettings::WEB_BASE_URL,
                              DeploymentSettings::APP_API_SECRET, DeploymentSettings::VERSION_URL,
                              DeploymentSettings::CLIENT_SECRET_B64, DeploymentSettings::DRIVE_WEB_HOST}) {
    EXPECT_FALSE(s.has(name)) << name.toStdString();
  }
  EXPECT_EQ(s.require(DeploymentSettings::GOOGLE_TOKEN_URI), QStringLiteral("https://oauth2.googleapis.com/token"));
  // An environment entry replaces that default just as it replaces a file's value.
  const auto over = DeploymentSettings::load_from(
      {}, {{QStringLiteral("KESTRIN_GOOGLE_TOKEN_URI"), QStringLiteral("http://127.0.0.1:9/token")}});
  EXPECT_EQ(over.require(DeploymentSettings::GOOGLE_TOKEN_URI), QStringLiteral("http://127.0.0.1:9/token"));
}

TEST(DeploymentSettings, AMissingSettingIsNamedAndASecretNeverShown) {
  // A value of only spaces counts as unset, so require throws MissingSettingError, and both its
  // name() and its message carry the setting's name.
  const auto s = DeploymentSettings::load_from({}, {{QStringLiteral("KESTRIN_APP_API_SECRET"), QStringLiteral("   ")}});
  try {
    (void)s.require(DeploymentSettings::APP_API_SECRET);
    FAIL() << "expected MissingSettingError";
  } catch (const MissingSettingError &e) {
    EXPECT_EQ(e.name(), DeploymentSettings::APP_API_SECRET);
    EXPECT_NE(std::string(e.what()).find("APP_API_SECRET"), std::string::npos);
  }
  const auto set = DeploymentSettings::load_from({}, {{QStringLiteral("KESTRIN_APP_API_SECRET"), QStringLiteral("s3cr3t")}});
  // is_secret is a static check on the setting's name alone, independent of any loaded value.
  EXPECT_TRUE(DeploymentSettings::is_secret(DeploymentSettings::APP_API_SECRET));
  EXPECT_TRUE(DeploymentSettings::is_secret(DeploymentSettings::CLIENT_SECRET_B64));
  EXPECT_FALSE(DeploymentSettings::is_secret(DeploymentSettings::API_BASE_URL));
  EXPECT_EQ(set.require(DeploymentSettings::APP_API_SECRET), QStringLiteral("s3cr3t"));
}

}  // namespace
