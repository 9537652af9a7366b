// The update's core: the manifest and its defaults, versions, the release
// signature and the statement it vouches for, the address rules and the
// streaming download with its redirects, the private download folder, the
// package installer search and the macOS check with stand-in tools; and the
// start-at-login files of Linux and macOS.
#include "cloud_emulator.h"
#include "core/config/deployment_settings.h"
#include "core/paths/app_paths.h"
#include "core/paths/login_item.h"
#include "core/update/installer.h"
#include "core/update/release_signature.h"
#include "core/update/update_manifest.h"
#include "core/update/version.h"
#include "support/emulator_suite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

using namespace kestrin;
using emulator::Fault;

namespace {

// parse_update_manifest fills absent members with empty strings, an empty list and false. It
// throws std::runtime_error when the text is not JSON or not an object, or when a present member
// has the wrong JSON type.
TEST(UpdateManifest, MissingMembersTakeDefaultsAndBadShapesAreRefused) {
  const UpdateManifest full = parse_update_manifest(
      R"({"version":"1.0.3","download_url":"https://x/K","changelog":["a","b"],"force_update":true})");
  EXPECT_EQ(full.version, QStringLiteral("1.0.3"));
  EXPECT_EQ(full.download_url, QStringLiteral("https://x/K"));
  EXPECT_EQ(full.changelog, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_TRUE(full.force_update);

  // The Linux URLs are separate optional members: a manifest with only download_url leaves them
  // empty.
  EXPECT_TRUE(full.linux_deb_url.isEmpty());
  const UpdateManifest both = parse_update_manifest(
      R"({"version":"1.0.3","linux_deb_url":"https://x/k.deb","linux_appimage_url":"https://x/K.AppImage"})");
  EXPECT_EQ(both.linux_deb_url, QStringLiteral("https://x/k.deb"));
  EXPECT_EQ(both.linux_appimage_url, QStringLiteral("https://x/K.AppImage"));

  // "{}" is accepted, so an empty version is not an error at parse time.
  const UpdateManifest bare = parse_update_manifest("{}");
  EXPECT_TRUE(bare.version.isEmpty());
  EXPECT_TRUE(bare.download_url.isEmpty());
  EXPECT_TRUE(bare.changelog.isEmpty());
  EXPECT_FALSE(bare.force_update);

  // The changelog must be an array of strings. A single string in its place fails the whole
  // manifest, and so does one object among strings.
  for (const char *bad : {"", "<html>", "[1,2]", "\"1.0.3\"", R"({"version":103})", R"({"changelog":"one line"})",
                          R"({"changelog":["a",{"b":1}]})", R"({"force_update":"yes"})", R"({"download_url":[]})",
                          R"({"linux_deb_url":1})"}) {
    EXPECT_THROW(parse_update_manifest(bad), std::runtime_error) << bad;
  }
}

TEST(UpdateManifest, TheVersionUrlDefaultsToTheGalleryHost) {
  struct Case {
    const char *version_url, *web_base_url, *expected;
  };
  for (const Case &c :
       {Case{"https://u.example/v.json", "https://g.example/x", "https://u.example/v.json"},
        Case{nullptr, "https://gallery.studio.example", "https://gallery.studio.example/version.json"},
        Case{nullptr, "https://g.example:8443/albums/", "https://g.example:8443/version.json"},
        Case{nullptr, "http://127.0.0.1:9/web", "http://127.0.0.1:9/version.json"}, Case{nullptr, nullptr, nullptr}}) {
    DeploymentSettings settings;
    // Settings not named in a case are left unset rather than set to an empty string.
    if (c.version_url) settings.set(DeploymentSettings::VERSION_URL, QString::fromLatin1(c.version_url));
    if (c.web_base_url) settings.set(DeploymentSettings::WEB_BASE_URL, QString::fromLatin1(c.web_base_url));
    const std::optional<QString> url = version_url_of(settings);
    if (c.expected) {
      // Comparing the optional with a QString passes only when it holds that exact string.
      EXPECT_EQ(url, QString::fromLatin1(c.expected)) << c.web_base_url;
    } else {
      EXPECT_FALSE(url);
    }
  }
}

// compare_versions gives -1, 0 or 1. Parts compare as numbers (1.0.10 is above 1.0.9, 10.0 above
// 9.9), and missing parts equal zero (1.0 equals 1.0.0). A "-rc" suffix ranks below its own
// release but above the one before (1.0.3-rc1 lies between 1.0.2 and 1.0.3), and suffixes compare
// among themselves (rc2 above rc1).
TEST(Version, NumbersCompareAsNumbersAndASuffixRanksBelowItsRelease) {
  struct Case {
    const char *a, *b;
    int order;
  };
  for (const Case &c :
       {Case{"1.0.10", "1.0.9", 1}, Case{"1.0.2", "1.0.2", 0}, Case{"1.0", "1.0.0", 0}, Case{"1.0.3-rc1", "1.0.3", -1},
        Case{"1.0.3-rc1", "1.0.2", 1}, Case{"1.0.3-rc2", "1.0.3-rc1", 1}, Case{"2", "1.99.99", 1},
        Case{"1.0.1", "1.0.2", -1}, Case{"10.0", "9.9", 1}}) {
    EXPECT_EQ(compare_versions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order) << c.a << " " << c.b;
    // Swapping the arguments must negate the result, so each pair also checks that the order is
    // antisymmetric.
    EXPECT_EQ(compare_versions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.order) << c.b << " " << c.a;
  }
  // parse_version refuses a leading letter, an empty part at the start or middle, spaces, other
  // separators, and a 19-digit part.
  for (const char *bad : {"", "v1.0", "1..2", ".1", "abc", "1.0 beta", "1.0/2", "1234567890123456789.0"}) {
    EXPECT_FALSE(parse_version(QString::fromLatin1(bad))) << bad;
  }
  // A 65-character run of digits is refused as well.
  EXPECT_FALSE(parse_version(QString(65, QLatin1Char('1'))));
}

using ManifestFetchTest = test::EmulatorSuite;

// The emulator serves version.json. After a good fetch, one 503 answer must throw with "HTTP 503"
// in the message, and a malformed body must throw std::runtime_error.
TEST_F(ManifestFetchTest, AnUnsuccessfulStatusOrABodyThatIsNoManifestFails) {
  emu_->set_update_manifest({{"version", "1.0.3"}});
  EXPECT_EQ(fetch_update_manifest(QString::fromStdString(emu_->version_url())).version, QStringLiteral("1.0.3"));

  emu_->add_fault(Fault::error(503, "backendError").on("/version.json").times(1));
  try {
    fetch_update_manifest(QString::fromStdString(emu_->version_url()));
    FAIL() << "a 503 is no manifest";
  } catch (const std::exception &e) {
    EXPECT_NE(std::string(e.what()).find("HTTP 503"), std::string::npos) << e.what();
  }
  emu_->add_fault(Fault::malformed().on("/version.json").times(1));
  EXPECT_THROW(fetch_update_manifest(QString::fromStdString(emu_->version_url())), std::runtime_error);
}

// ---- signatures ----

class ReleaseSignatureTest : public ::testing::Test {
 protected:
  // Each test gets a fresh key pair and a 15-byte file; "installer bytes" is 15 characters, the
  // size the statements below expect.
  void SetUp() override {
    key = generate_release_key();
    file = dir.filePath(QStringLiteral("Kestrin.AppImage")).toStdString();
    std::ofstream(file, std::ios::binary) << "installer bytes";
  }
  QTemporaryDir dir;
  ReleaseKeyPair key;
  std::filesystem::path file;
};

// sign_release_file signs a statement of file name, version, rollback flag, size and SHA-256.
// parse_release_signature yields that statement and its signed text, verify_release_signature
// checks them against a base64 public key, and check_against_statement holds a downloaded file's
// name, size and digest against the statement.
TEST_F(ReleaseSignatureTest, ASignedFileVerifiesAndAnyChangeOrOtherKeyFails) {
  const std::string sig_text = sign_release_file(file, "Kestrin.AppImage", "1.0.3", false, key.private_pem);
  const ReleaseSignature sig = parse_release_signature(sig_text);
  EXPECT_NO_THROW(verify_release_signature(sig, key.public_b64));
  EXPECT_EQ(sig.statement.version, "1.0.3");
  EXPECT_FALSE(sig.statement.rollback);
  EXPECT_TRUE(parse_release_signature(sign_release_file(file, "Kestrin.AppImage", "1.0.1", true, key.private_pem))
                  .statement.rollback);
  EXPECT_EQ(sig.statement.size, 15u);
  EXPECT_EQ(sig.statement.sha256_hex, file_sha256_hex(file));
  EXPECT_NO_THROW(check_against_statement(sig.statement, "Kestrin.AppImage", 15, file_sha256_hex(file)));

  // reason_of returns the reason of the InstallerCheckError the call throws. If nothing is thrown,
  // ADD_FAILURE records it, and the NoKey then returned only gives the lambda its return type.
  const auto reason_of = [](auto &&call) {
    try {
      call();
    } catch (const InstallerCheckError &e) {
      return e.reason();
    }
    ADD_FAILURE() << "accepted";
    return InstallerCheckError::Reason::NoKey;
  };
  using R = InstallerCheckError::Reason;
  // Another key, and a statement changed after signing: its size, its
  // version, its rollback flag.
  EXPECT_EQ(reason_of([&] { verify_release_signature(sig, generate_release_key().public_b64); }), R::BadSignature);
  // Each change alters one field and then rebuilds signed_text from the changed statement, so text
  // and statement agree and only the signature is out of step; all three must still give
  // BadSignature.
  for (const auto &change : std::vector<std::function<void(ReleaseStatement &)>>{
           [](ReleaseStatement &st) { st.size = 16; }, [](ReleaseStatement &st) { st.version = "1.0.9"; },
           [](ReleaseStatement &st) { st.rollback = true; }}) {
    ReleaseSignature changed = parse_release_signature(sig_text);
    change(changed.statement);
    changed.signed_text = statement_text(changed.statement);
    EXPECT_EQ(reason_of([&] { verify_release_signature(changed, key.public_b64); }), R::BadSignature);
  }
  // Keys that are none.
  for (const std::string &bad_key : {std::string(), std::string("not base64!"), std::string("AAAA")}) {
    EXPECT_EQ(reason_of([&] { verify_release_signature(sig, bad_key); }), R::NoKey) << bad_key;
  }
  // The downloaded file held against the statement.
  EXPECT_EQ(
      reason_of([&] { check_against_statement(sig.statement, "KestrinSetup.exe", 15, sig.statement.sha256_hex); }),
      R::WrongFile);
  EXPECT_EQ(
      reason_of([&] { check_against_statement(sig.statement, "Kestrin.AppImage", 14, sig.statement.sha256_hex); }),
      R::SizeMismatch);
  EXPECT_EQ(reason_of([&] { check_against_statement(sig.statement, "Kestrin.AppImage", 15, std::string(64, '0')); }),
            R::DigestMismatch);
}

TEST_F(ReleaseSignatureTest, GarbageSignatureFilesAreRefusedWithAReason) {
  const std::string good = sign_release_file(file, "Kestrin.AppImage", "1.0.3", false, key.private_pem);
  const std::string digest = file_sha256_hex(file);
  // tail reuses the last space-separated token of a valid signature, so each case below fails on
  // the rule it breaks and not on a missing signature line.
  const std::string tail = "signature " + good.substr(good.rfind(' ') + 1);
  const std::string head = "kestrin-release 2\nversion 1.0.3\n";
  // Each form-2 case breaks one rule. The version line is required and has no space. The file name
  // has no path. The size is a non-negative number that fits. The digest has all 64 characters.
  // Rollback accepts "no" but not "maybe". The signature must be long enough and base64. The lines
  // come in a fixed order, so size before file is refused. Form 1 is refused outright.
  const std::string cases[] = {
      "",
      "garbage",
      std::string(100000, 'x'),
      // The first form, without a version, is no longer accepted.
      "kestrin-release 1\nfile Kestrin.AppImage\nsize 15\nsha256 " + digest + "\n" + tail,
      "kestrin-release 2\nfile Kestrin.AppImage\nsize 15\nsha256 " + digest + "\nrollback no\n" + tail,
      "kestrin-release 2\nversion 1.0 3\nfile Kestrin.AppImage\nsize 15\nsha256 " + digest + "\nrollback no\n" + tail,
      head + "file ../../bin/sh\nsize 15\nsha256 " + digest + "\nrollback no\n" + tail,
      head + "file Kestrin.AppImage\nsize -15\nsha256 " + digest + "\nrollback no\n" + tail,
      head + "file Kestrin.AppImage\nsize 99999999999999999999999\nsha256 " + digest + "\nrollback no\n" + tail,
      head + "file Kestrin.AppImage\nsize 15\nsha256 " + digest.substr(2) + "\nrollback no\n" + tail,
      head + "file Kestrin.AppImage\nsize 15\nsha256 " + digest + "\nrollback maybe\n" + tail,
      head + "file Kestrin.AppImage\nsize 15\nsha256 " + digest + "\nrollback no\nsignature AAAA\n",
      head + "file Kestrin.AppImage\nsize 15\nsha256 " + digest + "\nrollback no\nsignature %%%%\n",
      head + "size 15\nfile Kestrin.AppImage\nsha256 " + digest + "\nrollback no\n" + tail,
  };
  // Only InstallerCheckError is caught; any other exception escapes and fails the test.
  for (const std::string &text : cases) {
    try {
      parse_release_signature(text);
      ADD_FAILURE() << "accepted: " << text.substr(0, 80);
    } catch (const InstallerCheckError &e) {
      EXPECT_EQ(e.reason(), InstallerCheckError::Reason::BadSignature);
      // Whichever rule failed, the message must contain this fixed Vietnamese phrase.
      EXPECT_NE(std::string(e.what()).find("chữ ký"), std::string::npos) << e.what();
    }
  }
}

// ---- kinds, names, addresses ----

TEST(Installer, KindNameAndAddressRules) {
  // The platform string picks the kind. On Linux an AppImage path as the second argument turns the
  // package kind into LinuxAppImage.
  EXPECT_EQ(install_kind_for(QString::fromLatin1(PLATFORM_WINDOWS), {}), InstallKind::WindowsSetup);
  EXPECT_EQ(install_kind_for(QString::fromLatin1(PLATFORM_MACOS), {}), InstallKind::MacDiskImage);
  EXPECT_EQ(install_kind_for(QString::fromLatin1(PLATFORM_LINUX), {}), InstallKind::LinuxPackage);
  EXPECT_EQ(install_kind_for(QString::fromLatin1(PLATFORM_LINUX), QStringLiteral("/opt/K.AppImage")),
            InstallKind::LinuxAppImage);

  // installer_url_for falls back to download_url while the Linux-specific URL is empty, and
  // WindowsSetup takes download_url even when the Linux URLs are set.
  UpdateManifest manifest;
  manifest.download_url = QStringLiteral("https://x/default");
  EXPECT_EQ(installer_url_for(manifest, InstallKind::LinuxPackage), manifest.download_url);
  manifest.linux_deb_url = QStringLiteral("https://x/k.deb");
  manifest.linux_appimage_url = QStringLiteral("https://x/K.AppImage");
  EXPECT_EQ(installer_url_for(manifest, InstallKind::LinuxPackage), manifest.linux_deb_url);
  EXPECT_EQ(installer_url_for(manifest, InstallKind::LinuxAppImage), manifest.linux_appimage_url);
  EXPECT_EQ(installer_url_for(manifest, InstallKind::WindowsSetup), manifest.download_url);

  struct Name {
    InstallKind kind;
    const char *name;
    bool ok;
  };
  // Windows accepts only "KestrinSetup.exe". A package name must end in ".deb" with a non-empty
  // stem, and must have no "../", no leading '-' and no space. Each Linux kind refuses the other
  // kind's extension.
  for (const Name &c :
       {Name{InstallKind::WindowsSetup, "KestrinSetup.exe", true}, Name{InstallKind::WindowsSetup, "Other.exe", false},
        Name{InstallKind::MacDiskImage, "Kestrin.dmg", true},
        Name{InstallKind::LinuxPackage, "kestrin_1.0.3_amd64.deb", true},
        Name{InstallKind::LinuxPackage, "Kestrin.AppImage", false}, Name{InstallKind::LinuxPackage, ".deb", false},
        Name{InstallKind::LinuxPackage, "../kestrin.deb", false}, Name{InstallKind::LinuxPackage, "-rf.deb", false},
        Name{InstallKind::LinuxPackage, "a b.deb", false},
        Name{InstallKind::LinuxAppImage, "Kestrin-x86_64.AppImage", true},
        Name{InstallKind::LinuxAppImage, "kestrin.deb", false}}) {
    if (c.ok) {
      EXPECT_NO_THROW(check_installer_name(c.kind, c.name)) << c.name;
    } else {
      EXPECT_THROW(check_installer_name(c.kind, c.name), InstallerCheckError) << c.name;
    }
  }

  // The signature's address keeps the installer address's query.
  EXPECT_EQ(signature_url_for(QStringLiteral("https://r.example/Kestrin.AppImage?v=3")),
            QStringLiteral("https://r.example/Kestrin.AppImage.sig?v=3"));
  // The fragment is dropped, ".sig" goes after the path and before any query, and percent escapes
  // stay encoded.
  EXPECT_EQ(signature_url_for(QStringLiteral("https://r.example/a%20b/k.deb#x")),
            QStringLiteral("https://r.example/a%20b/k.deb.sig"));

  for (const char *ok : {"https://releases.example.com/Kestrin.AppImage", "http://127.0.0.1:8790/r/K",
                         "http://127.9.9.9/K", "http://localhost:1/K", "http://[::1]:8080/K"}) {
    EXPECT_TRUE(is_allowed_download_url(QString::fromLatin1(ok))) << ok;
  }
  for (const char *bad : {"http://releases.example.com/K", "http://10.0.0.1/K", "ftp://127.0.0.1/K", "file:///tmp/K",
                          "", "https://", "javascript:alert(1)", "http://127.0.0.1.evil.example/K"}) {
    EXPECT_FALSE(is_allowed_download_url(QString::fromLatin1(bad))) << bad;
  }
  // Redirects lead to https only; loopback http stays on a loopback server.
  EXPECT_TRUE(is_allowed_redirect(QStringLiteral("https://a.example/k"), QStringLiteral("https://cdn.example/k")));
  // An https download may move to another https host, but not down to http, not even to loopback;
  // http from loopback may stay on loopback, and no redirect may reach a file: URL.
  EXPECT_FALSE(is_allowed_redirect(QStringLiteral("https://a.example/k"), QStringLiteral("http://cdn.example/k")));
  EXPECT_FALSE(is_allowed_redirect(QStringLiteral("https://a.example/k"), QStringLiteral("http://127.0.0.1/k")));
  EXPECT_TRUE(is_allowed_redirect(QStringLiteral("http://127.0.0.1:5/k"), QStringLiteral("http://127.0.0.1:5/j")));
  EXPECT_FALSE(is_allowed_redirect(QStringLiteral("http://127.0.0.1:5/k"), QStringLiteral("file:///etc/passwd")));

  // A statement must name the offered version and a suitable file, and an
  // older version only as a rollback.
  ReleaseStatement st{"1.0.3", "kestrin_1.0.3_amd64.deb", 1, std::string(64, '0'), false};
  // check_statement_for takes the statement, the offered version, the running version and the
  // kind. The statement's version must equal the offered one. A version below the running one
  // needs the rollback flag. The file name must suit the kind.
  EXPECT_NO_THROW(check_statement_for(st, QStringLiteral("1.0.3"), QStringLiteral("1.0.2"), InstallKind::LinuxPackage));
  // Unlike reason_of above, this lambda records nothing when the call is accepted; the NoKey it
  // returns then fails the comparison instead.
  const auto reason = [](auto &&call) {
    try {
      call();
    } catch (const InstallerCheckError &e) {
      return e.reason();
    }
    return InstallerCheckError::Reason::NoKey;
  };
  using R = InstallerCheckError::Reason;
  EXPECT_EQ(reason([&] {
              check_statement_for(st, QStringLiteral("1.0.4"), QStringLiteral("1.0.2"), InstallKind::LinuxPackage);
            }),
            R::WrongVersion);
  st.version = "1.0.1";
  EXPECT_EQ(reason([&] {
              check_statement_for(st, QStringLiteral("1.0.1"), QStringLiteral("1.0.2"), InstallKind::LinuxPackage);
            }),
            R::Downgrade);
  st.rollback = true;
  EXPECT_NO_THROW(check_statement_for(st, QStringLiteral("1.0.1"), QStringLiteral("1.0.2"), InstallKind::LinuxPackage));
  // Even with rollback set, a .deb statement under WindowsSetup is refused as WrongFile.
  EXPECT_EQ(reason([&] {
              check_statement_for(st, QStringLiteral("1.0.1"), QStringLiteral("1.0.2"), InstallKind::WindowsSetup);
            }),
            R::WrongFile);

  // Pins are split on commas, colons and spaces are removed, and hex is lowercased: "AB:CD" plus
  // 60 zeros gives "abcd" plus 60 zeros, 64 characters. An empty string, a company name and a
  // 4-character pin give no list.
  EXPECT_EQ(parse_signer_pins(QStringLiteral("AB:CD") + QString(60, QLatin1Char('0')) + QStringLiteral(", ") +
                              QString(64, QLatin1Char('f'))),
            (QStringList{QStringLiteral("abcd") + QString(60, QLatin1Char('0')), QString(64, QLatin1Char('f'))}));
  for (const char *bad : {"", "Studio Example Co., Ltd", "abcd"}) {
    EXPECT_FALSE(parse_signer_pins(QString::fromLatin1(bad))) << bad;
  }
}

// package_installer_for searches the given folders in order for a known package installer. With
// none present it gives nothing. The first folder holding one wins, and the arguments depend on
// which program it found.
TEST(Installer, APackageGoesToTheFirstPackageInstallerOnThePath) {
  QTemporaryDir first, second;
  // make writes a shell script with owner read, write and execute under the given name.
  const auto make = [](const QTemporaryDir &dir, const char *name) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  const QString deb = QStringLiteral("/home/u/.cache/Kestrin/updates/download-x/kestrin_1.0.3_amd64.deb");
  EXPECT_FALSE(package_installer_for(deb, {first.path(), second.path()}));
  make(second, "gnome-software");
  make(first, "gdebi-gtk");
  // Folder by folder, as PATH orders them.
  std::optional<InstallerLaunch> launch = package_installer_for(deb, {first.path(), second.path()});
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->program, first.filePath(QStringLiteral("gdebi-gtk")));
  EXPECT_EQ(launch->arguments, QStringList{deb});
  // With the folders swapped, the other program wins and gets "--local-filename" before the
  // package path.
  launch = package_installer_for(deb, {second.path(), first.path()});
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->program, second.filePath(QStringLiteral("gnome-software")));
  EXPECT_EQ(launch->arguments, (QStringList{QStringLiteral("--local-filename"), deb}));

  // A disk image is opened with "open", while an AppImage is run as its own program.
  EXPECT_EQ(installer_launch_for(InstallKind::MacDiskImage, QStringLiteral("/t/Kestrin.dmg")).program,
            QStringLiteral("open"));
  EXPECT_EQ(installer_launch_for(InstallKind::LinuxAppImage, QStringLiteral("/a/K.AppImage")).program,
            QStringLiteral("/a/K.AppImage"));
}

// ---- the private download folder ----

TEST(UpdateFolder, PerUserPrivateAndClearedOfOnlyItsOwnDownloads) {
  // On Linux the folder is XDG_CACHE_HOME, or else ~/.cache, followed by Kestrin/updates. Windows
  // uses LOCALAPPDATA and macOS ~/Library/Caches, each with Kestrin/Updates and a capital U.
  QProcessEnvironment env;
  EXPECT_EQ(update_dir_for(QString::fromLatin1(PLATFORM_LINUX), env, QStringLiteral("/home/u")),
            QStringLiteral("/home/u/.cache/Kestrin/updates"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("/var/c"));
  EXPECT_EQ(update_dir_for(QString::fromLatin1(PLATFORM_LINUX), env, QStringLiteral("/home/u")),
            QStringLiteral("/var/c/Kestrin/updates"));
  // XDG_CACHE_HOME is still set here, and the Windows and macOS results show it is not used there.
  env.insert(QStringLiteral("LOCALAPPDATA"), QStringLiteral("C:/Users/u/AppData/Local"));
  EXPECT_EQ(update_dir_for(QString::fromLatin1(PLATFORM_WINDOWS), env, QStringLiteral("C:/Users/u")),
            QStringLiteral("C:/Users/u/AppData/Local/Kestrin/Updates"));
  EXPECT_EQ(update_dir_for(QString::fromLatin1(PLATFORM_MACOS), env, QStringLiteral("/Users/u")),
            QStringLiteral("/Users/u/Library/Caches/Kestrin/Updates"));

  QTemporaryDir root;
  const QString dir = root.filePath(QStringLiteral("cache/Kestrin/updates"));
  // create_download_file makes the missing folders. The folder must carry owner read, write and
  // execute with no group or other bits, and the file must not be readable by group or other.
  const std::unique_ptr<NewFile> file = create_download_file(dir, QStringLiteral("kestrin_1.0.3_amd64.deb"));
  file->close();
  const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  EXPECT_EQ(QFileInfo(dir).permissions() & others, QFileDevice::Permissions());
  EXPECT_TRUE(
      QFileInfo(dir).permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  const QFileInfo made(file->path());
  EXPECT_EQ(made.fileName(), QStringLiteral("kestrin_1.0.3_amd64.deb"));
  EXPECT_FALSE(made.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup));
  // Never created twice.
  EXPECT_THROW(NewFile{file->path()}, std::runtime_error);

  // Something of someone else's in the folder stays; our downloads go.
  QFile other(QDir(dir).filePath(QStringLiteral("notes.txt")));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();
  // clear_old_downloads must remove the file create_download_file made but keep notes.txt, which
  // it did not make.
  clear_old_downloads(dir);
  EXPECT_FALSE(QFileInfo::exists(file->path()));
  EXPECT_TRUE(other.exists());

  // A folder planted as a link is refused, not followed.
  QTemporaryDir elsewhere;
  const QString planted = root.filePath(QStringLiteral("planted"));
  // A symlink standing where the folder should be makes create_download_file throw, and the link's
  // target stays empty, so nothing was written through it.
  ASSERT_TRUE(QFile::link(elsewhere.path(), planted));
  EXPECT_THROW(create_download_file(planted, QStringLiteral("k.deb")), std::runtime_error);
  EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

// ---- the streaming download ----

using InstallerDownloadTest = test::EmulatorSuite;

// The same installer is served under "signed" with a Content-Length and under "stream" without
// one. Both downloads must report the full size and the digest of what reached the file.
TEST_F(InstallerDownloadTest, StreamsToTheFileWithItsDigestAndLengthWhenAnnounced) {
  QTemporaryDir dir;
  const std::string installer = emu_->release_installer();
  for (const char *kind : {"signed", "stream"}) {
    const std::filesystem::path target = dir.filePath(QString::fromLatin1(kind)).toStdString();
    DownloadProgress progress;
    // MAX_INSTALLER_BYTES is the byte cap, and progress is filled in while the body streams.
    const auto got = download_installer(emu_->release_url(kind), target, MAX_INSTALLER_BYTES, progress);
    ASSERT_TRUE(got) << kind;
    EXPECT_EQ(got->size, installer.size());
    EXPECT_EQ(got->sha256_hex, file_sha256_hex(target));
    EXPECT_EQ(std::filesystem::file_size(target), installer.size());
    // Only the answer with a content-length gives a total.
    EXPECT_EQ(progress.total.load(), std::string(kind) == "signed" ? installer.size() : 0u) << kind;
  }
}

// A release signed with the release tool's own key, published as it is (the
// sandbox's offer), passes the Linux check with that key and no other.
TEST_F(InstallerDownloadTest, AToolSignedReleasePassesTheCheckWithItsOwnKey) {
  QTemporaryDir dir;
  const std::filesystem::path made = dir.filePath(QStringLiteral("made.sh")).toStdString();
  // A tool-made script is published under a .deb name with a signature from a fresh key, so only
  // that key should vouch for it.
  std::ofstream(made, std::ios::binary) << "#!/bin/sh\necho installed nothing\n";
  const ReleaseKeyPair key = generate_release_key();
  std::ifstream in(made, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string name = "kestrin_1.0.3_all.deb";
  emu_->publish_release(name, bytes, sign_release_file(made, name, "1.0.3", false, key.private_pem));

  // fetch_verified_installer gets the kind, the address, the offered and running versions, the
  // download folder and the key to check against.
  UpdateRequest request;
  request.kind = InstallKind::LinuxPackage;
  request.url = QString::fromStdString(emu_->release_url("published", name));
  request.version = QStringLiteral("1.0.3");
  request.app_version = QStringLiteral("1.0.2");
  request.update_dir = dir.filePath(QStringLiteral("updates"));
  for (const bool own_key : {true, false}) {
    // The emulator's release key signed nothing here, so checking against it must throw
    // InstallerCheckError.
    request.public_key_b64 = own_key ? key.public_b64 : emu_->release_public_key();
    DownloadProgress progress;
    if (own_key) {
      const std::optional<VerifiedInstaller> got = fetch_verified_installer(request, progress);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->file_name, QString::fromStdString(name));
      EXPECT_EQ(file_sha256_hex(got->path.toStdString()), file_sha256_hex(made));
    } else {
      EXPECT_THROW(fetch_verified_installer(request, progress), InstallerCheckError)
          << "the emulator's own key must not vouch for it";
    }
  }
  DownloadProgress progress;
  // A name the emulator never published must fail to download.
  EXPECT_THROW(download_installer(emu_->release_url("published", "Other.deb"), made.string() + ".other",
                                  MAX_INSTALLER_BYTES, progress),
               std::exception);
}

TEST_F(InstallerDownloadTest, RedirectsAreFollowedFiveTimesAtMostAndNeverToPlainHttpElsewhere) {
  QTemporaryDir dir;
  const std::string installer = emu_->release_installer();
  // Four hops, then the installer: followed; the body of a redirect never
  // lands in the file.
  for (int i = 0; i < 4; ++i) {
    // Hop i redirects to hop i+1 by absolute URL, and hop4 sends a relative 307 to k.deb: five
    // redirects in all, then the file.
    emu_->add_fault(emulator::Fault::redirect(emu_->release_url("signed", "hop" + std::to_string(i + 1) + ".deb"))
                        .on("/releases/signed/hop" + std::to_string(i) + ".deb"));
  }
  emu_->add_fault(emulator::Fault::redirect("/releases/signed/k.deb", 307).on("/releases/signed/hop4.deb"));
  DownloadProgress progress;
  const auto got = download_installer(emu_->release_url("signed", "hop0.deb"),
                                      dir.filePath(QStringLiteral("a")).toStdString(), MAX_INSTALLER_BYTES, progress);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size, installer.size());
  EXPECT_EQ(got->sha256_hex, file_sha256_hex(dir.filePath(QStringLiteral("a")).toStdString()));
  // No request under /releases/ may carry an Authorization header, including the ones reached by
  // redirects.
  for (const auto &r : emu_->requests_to("/releases/")) EXPECT_FALSE(r.header("Authorization")) << r.path;

  // Six hops: refused.
  emu_->add_fault(emulator::Fault::redirect(emu_->release_url("signed", "hop0.deb")).on("/releases/signed/six.deb"));
  // six.deb leads to hop0 and then through the same five hops, six redirects in all, so the
  // download must stop; the message names the limit of 5.
  try {
    DownloadProgress p;
    download_installer(emu_->release_url("signed", "six.deb"), dir.filePath(QStringLiteral("b")).toStdString(),
                       MAX_INSTALLER_BYTES, p);
    ADD_FAILURE() << "six redirects followed";
  } catch (const std::exception &e) {
    EXPECT_NE(std::string(e.what()).find("5 lần chuyển hướng"), std::string::npos) << e.what();
  }
  // Plain http to another host: refused before any request goes there.
  emu_->add_fault(emulator::Fault::redirect("http://releases.example.com/k.deb").on("/releases/signed/away.deb"));
  // A redirect to http on another host is refused, and the message names https.
  try {
    DownloadProgress p;
    download_installer(emu_->release_url("signed", "away.deb"), dir.filePath(QStringLiteral("c")).toStdString(),
                       MAX_INSTALLER_BYTES, p);
    ADD_FAILURE() << "redirect to plain http followed";
  } catch (const std::exception &e) {
    EXPECT_NE(std::string(e.what()).find("https"), std::string::npos) << e.what();
  }
}

// A missing kind gives a 404 whose message must contain "HTTP 404". With a 100000-byte cap, both
// the announced and the unannounced answer must fail with the cap in the message.
TEST_F(InstallerDownloadTest, AnErrorStatusOrAnOverlongAnswerFails) {
  QTemporaryDir dir;
  DownloadProgress progress;
  try {
    download_installer(emu_->release_url("nosuchkind"), dir.filePath(QStringLiteral("x")).toStdString(),
                       MAX_INSTALLER_BYTES, progress);
    FAIL() << "a 404 is no installer";
  } catch (const std::exception &e) {
    EXPECT_NE(std::string(e.what()).find("HTTP 404"), std::string::npos) << e.what();
  }
  // Endless or oversized answers stop at the bound, announced or not.
  for (const char *kind : {"signed", "stream"}) {
    DownloadProgress p;
    try {
      download_installer(emu_->release_url(kind), dir.filePath(QString::fromLatin1(kind)).toStdString(), 100000, p);
      ADD_FAILURE() << kind << " accepted";
    } catch (const std::exception &e) {
      EXPECT_NE(std::string(e.what()).find("100000"), std::string::npos) << e.what();
    }
  }
}

// ---- macOS: codesign and spctl, stood in by scripts ----

class CodesignVerifierTest : public ::testing::Test {
 protected:
  // Putting bin first on PATH makes the codesign and spctl scripts written there the ones found;
  // TearDown puts the old PATH back.
  void SetUp() override {
    old_path = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + old_path);
    file = dir.filePath(QStringLiteral("Kestrin.dmg")).toStdString();
    std::ofstream(file) << "dmg";
  }
  void TearDown() override { qputenv("PATH", old_path); }

  // The codesign script exits with verify_status for --verify, prints an identifier and the given
  // team for --display, and exits 9 for any other first argument. The spctl script prints a source
  // line and exits with assess_status.
  void tools(int verify_status, int assess_status, const char *team) {
    write_script("codesign", QStringLiteral("case \"$1\" in --verify) exit %1;; --display) echo "
                                            "'Identifier=com.kestrin'; echo 'TeamIdentifier=%2'; exit 0;; esac; exit 9")
                                 .arg(verify_status)
                                 .arg(QString::fromLatin1(team)));
    write_script("spctl", QStringLiteral("echo 'source=Notarized Developer ID'; exit %1").arg(assess_status));
  }
  void write_script(const char *name, const QString &body) {
    QFile script(bin.filePath(QString::fromLatin1(name)));
    // Truncate lets each case overwrite the scripts left by the case before.
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QTemporaryDir bin, dir;
  QByteArray old_path;
  std::filesystem::path file;
};

// A failing codesign --verify must give BadSignature. A failing spctl or a different team must
// give UntrustedSigner. An empty expected team must give NoKey, even when both tools pass.
TEST_F(CodesignVerifierTest, AcceptsOnlyAValidNotarisedPackageOfTheExpectedTeam) {
  using R = InstallerCheckError::Reason;
  struct Case {
    const char *name;
    int verify, assess;
    const char *team, *expected_team;
    std::optional<R> refusal;
  };
  const Case cases[] = {
      {"good", 0, 0, "ABCDE12345", "ABCDE12345", std::nullopt},
      {"broken signature", 1, 0, "ABCDE12345", "ABCDE12345", R::BadSignature},
      {"Gatekeeper says no", 0, 3, "ABCDE12345", "ABCDE12345", R::UntrustedSigner},
      {"another team", 0, 0, "ZZZZZ99999", "ABCDE12345", R::UntrustedSigner},
      {"no expected team", 0, 0, "ABCDE12345", "", R::NoKey},
  };
  for (const Case &c : cases) {
    // The scripts are rewritten before each verifier is made, so each case sees only its own exit
    // codes.
    tools(c.verify, c.assess, c.team);
    CodesignVerifier verifier{QString::fromLatin1(c.expected_team)};
    try {
      verifier.verify(file);
      EXPECT_FALSE(c.refusal) << c.name << " accepted";
    } catch (const InstallerCheckError &e) {
      ASSERT_TRUE(c.refusal) << c.name << ": " << e.what();
      EXPECT_EQ(e.reason(), *c.refusal) << c.name << ": " << e.what();
    }
  }
}

// ---- start at login on Linux and macOS ----

TEST(LoginItem, AnAutostartEntryOrALaunchAgentThatStartsTheProgram) {
  QProcessEnvironment env;
  // On Linux the item is kestrin.desktop under ~/.config/autostart, on macOS a plist under
  // ~/Library/LaunchAgents, and on Windows there is no path.
  EXPECT_EQ(login_item_path_for(QString::fromLatin1(PLATFORM_LINUX), env, QStringLiteral("/home/u")),
            QStringLiteral("/home/u/.config/autostart/kestrin.desktop"));
  EXPECT_EQ(login_item_path_for(QString::fromLatin1(PLATFORM_MACOS), env, QStringLiteral("/Users/u")),
            QStringLiteral("/Users/u/Library/LaunchAgents/com.kestrin.Kestrin.plist"));
  EXPECT_TRUE(login_item_path_for(QString::fromLatin1(PLATFORM_WINDOWS), env, QStringLiteral("C:/u")).isEmpty());

  // The Exec line quotes the path and escapes what the format reserves.
  const QString odd = QStringLiteral("/home/u/Ứng dụng/\"K\" $HOME 100%.AppImage");
  // The path is quoted on the Exec line. Inside it, a double quote and a $ each get two
  // backslashes before them, and % is doubled. Non-ASCII letters and spaces stay as they are.
  const QString entry = QString::fromUtf8(login_item_contents(QString::fromLatin1(PLATFORM_LINUX), odd));
  EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n"))) << entry.toStdString();
  EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/home/u/Ứng dụng/\\\\\"K\\\\\" \\\\$HOME 100%%.AppImage\"\n")))
      << entry.toStdString();
  const QString plist = QString::fromUtf8(
      login_item_contents(QString::fromLatin1(PLATFORM_MACOS), QStringLiteral("/Applications/K & <K>.app/K")));
  // In the plist, &, < and > become XML entities, and RunAtLoad is set true so the program starts
  // at login.
  EXPECT_TRUE(plist.contains(QStringLiteral("<string>/Applications/K &amp; &lt;K&gt;.app/K</string>")));
  EXPECT_TRUE(plist.contains(QStringLiteral("<key>RunAtLoad</key>\n  <true/>")));
  // A newline in the program path throws std::invalid_argument instead of producing a broken
  // entry.
  EXPECT_THROW(login_item_contents(QString::fromLatin1(PLATFORM_LINUX), QStringLiteral("/a\nb")),
               std::invalid_argument);

  // Written (twice leaves one), then removed; removing nothing is no error.
  QTemporaryDir home;
  const QString path = login_item_path_for(QString::fromLatin1(PLATFORM_LINUX), env, home.path());
  write_login_item(path, "one");
  // The second write replaces the first, and the folder must then hold exactly one file; removing
  // a missing item must not throw.
  write_login_item(path, "two");
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray("two"));
  EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files).size(), 1);
  remove_login_item(path);
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_NO_THROW(remove_login_item(path));
}

}  // namespace
