/*
 * Checks the app-path helpers. app_dir_for turns a platform name, an environment and a home
 * directory into the data folder, with one table row per case. get_app_dir is run against a
 * temporary home: it creates the folder, recreates it after removal, and throws when a file
 * occupies the spot. resource_path turns relative names into Qt resource paths. open_command_for
 * builds the program and argument list used to open a path.
 */
#include "core/paths/app_paths.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ostream>

using namespace kestrin;

namespace {

// One row of the platform table: the platform string as app_dir_for receives it, an optional
// LOCALAPPDATA value, and the exact result expected with the home fixed to /home/an.
struct DirCase {
  const char *name;
  const char *platform;
  const char *local_app_data;  // nullptr: unset
  const char *expected;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DirCase &c, std::ostream *os) { *os << c.name; }


class AppDirPerPlatform : public ::testing::TestWithParam<DirCase> {};

TEST_P(AppDirPerPlatform, FollowsThePlatformRule) {
  const DirCase &c = GetParam();
  QProcessEnvironment env;
  // Only a non-null value is inserted, so "unset" and "set but empty" are separate cases; the
  // table expects both to fall back to home plus /AppData/Local.
  if (c.local_app_data != nullptr) env.insert(QStringLiteral("LOCALAPPDATA"), QString::fromUtf8(c.local_app_data));
  EXPECT_EQ(app_dir_for(QString::fromLatin1(c.platform), env, QStringLiteral("/home/an")).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppDirPerPlatform,
    ::testing::Values(DirCase{"WindowsWithLocalAppData", "Windows", "C:/Users/an/AppData/Local", "C:/Users/an/AppData/Local/Kestrin"},
                      DirCase{"WindowsWithoutLocalAppData", "Windows", nullptr, "/home/an/AppData/Local/Kestrin"},
                      DirCase{"WindowsWithEmptyLocalAppData", "Windows", "", "/home/an/AppData/Local/Kestrin"},
                      DirCase{"MacOS", "Darwin", "ignored", "/home/an/Library/Application Support/Kestrin"},
                      DirCase{"Linux", "Linux", nullptr, "/home/an/.local/share/Kestrin"},
                      DirCase{"AnyOther", "FreeBSD", nullptr, "/home/an/.local/share/Kestrin"}),
    [](const auto &tc) { return std::string(tc.param.name); });

// get_app_dir does not just compute the path: each call creates the folder again if it is missing.
TEST(AppDir, IsCreatedAgainAfterRemoval) {
  test::TempHome home;
  const QString dir = get_app_dir();
  EXPECT_EQ(dir, home.data_dir());
  ASSERT_TRUE(QFileInfo(dir).isDir());
  ASSERT_TRUE(QDir(dir).removeRecursively());
  EXPECT_EQ(get_app_dir(), dir);
  EXPECT_TRUE(QFileInfo(dir).isDir());
}

TEST(AppDir, AFileInTheWayIsReported) {
  test::TempHome home;
  // A plain file where the directory belongs makes get_app_dir throw instead of returning an
  // unusable path.
  test::write_file(home.path() + QStringLiteral("/.local/share/Kestrin"));
  EXPECT_THROW(get_app_dir(), std::runtime_error);
}

TEST(ResourcePath, NormalisesTheLeadingDot) {
  EXPECT_EQ(resource_path(QStringLiteral("./images/logo.png")), QStringLiteral(":/images/logo.png"));
  EXPECT_EQ(resource_path(QStringLiteral("images/logo.png")), QStringLiteral(":/images/logo.png"));
}

TEST(OpenPath, HandsThePathAsOneArgumentOnEveryPlatform) {
  // The path has spaces, an ampersand, a semicolon, a $( ) sequence and non-ASCII letters, all of
  // which a shell would split or act on.
  const QString path = QStringLiteral("/photos/An & Bình; $(rm -rf ~)/final");
  for (const char *platform : {"Windows", "Darwin", "Linux"}) {
    const OpenCommand cmd = open_command_for(QString::fromLatin1(platform), path);
    ASSERT_EQ(cmd.arguments.size(), 1) << platform;
    // fromNativeSeparators undoes a backslash conversion a platform may apply, so only the content
    // is compared.
    EXPECT_EQ(QDir::fromNativeSeparators(cmd.arguments.first()), path) << platform;
    // The program may not contain "sh", so no shell is started to parse the path.
    EXPECT_FALSE(cmd.program.contains(QLatin1String("sh"))) << platform;
  }
  EXPECT_EQ(open_command_for(QStringLiteral("Darwin"), path).program, QStringLiteral("open"));
  EXPECT_EQ(open_command_for(QStringLiteral("Linux"), path).program, QStringLiteral("xdg-open"));
  // On Windows the command is marked not to be waited for.
  EXPECT_FALSE(open_command_for(QStringLiteral("Windows"), path).wait);
}

}  // namespace
