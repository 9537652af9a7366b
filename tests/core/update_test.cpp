// The update's core: the manifest and its defaults, the release signature and
// the statement it vouches for, the download rule and the streaming download,
// and the macOS check with stand-in tools.
#include "cloud_emulator.h"
#include "core/paths/app_paths.h"
#include "core/update/installer.h"
#include "core/update/release_signature.h"
#include "core/update/update_manifest.h"
#include "support/emulator_suite.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace kestrin;
using emulator::Fault;

namespace {

TEST(UpdateManifest, MissingMembersTakeDefaultsAndBadShapesAreRefused) {
  const UpdateManifest full = parse_update_manifest(
      R"({"version":"1.0.3","download_url":"https://x/K","changelog":["a","b"],"force_update":true})");
  EXPECT_EQ(full.version, QStringLiteral("1.0.3"));
  EXPECT_EQ(full.download_url, QStringLiteral("https://x/K"));
  EXPECT_EQ(full.changelog, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_TRUE(full.force_update);

  const UpdateManifest bare = parse_update_manifest("{}");
  EXPECT_TRUE(bare.version.isEmpty());
  EXPECT_TRUE(bare.download_url.isEmpty());
  EXPECT_TRUE(bare.changelog.isEmpty());
  EXPECT_FALSE(bare.force_update);

  for (const char *bad : {"", "<html>", "[1,2]", "\"1.0.3\"", R"({"version":103})", R"({"changelog":"one line"})",
                          R"({"changelog":["a",{"b":1}]})", R"({"force_update":"yes"})", R"({"download_url":[]})"}) {
    EXPECT_THROW(parse_update_manifest(bad), std::runtime_error) << bad;
  }
}

using ManifestFetchTest = test::EmulatorSuite;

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
  void SetUp() override {
    key = generate_release_key();
    file = dir.filePath(QStringLiteral("Kestrin.AppImage")).toStdString();
    std::ofstream(file, std::ios::binary) << "installer bytes";
  }
  QTemporaryDir dir;
  ReleaseKeyPair key;
  std::filesystem::path file;
};

TEST_F(ReleaseSignatureTest, ASignedFileVerifiesAndAnyChangeOrOtherKeyFails) {
  const std::string sig_text = sign_release_file(file, "Kestrin.AppImage", key.private_pem);
  const ReleaseSignature sig = parse_release_signature(sig_text);
  EXPECT_NO_THROW(verify_release_signature(sig, key.public_b64));
  EXPECT_EQ(sig.statement.size, 15u);
  EXPECT_EQ(sig.statement.sha256_hex, file_sha256_hex(file));
  EXPECT_NO_THROW(check_against_statement(sig.statement, "Kestrin.AppImage", 15, file_sha256_hex(file)));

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
  // Another key, and a statement changed after signing.
  EXPECT_EQ(reason_of([&] { verify_release_signature(sig, generate_release_key().public_b64); }), R::BadSignature);
  ReleaseSignature changed = parse_release_signature(sig_text);
  changed.statement.size = 16;
  changed.signed_text = statement_text(changed.statement);
  EXPECT_EQ(reason_of([&] { verify_release_signature(changed, key.public_b64); }), R::BadSignature);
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
  const std::string good = sign_release_file(file, "Kestrin.AppImage", key.private_pem);
  const std::string digest = file_sha256_hex(file);
  const std::string tail = "signature " + good.substr(good.rfind(' ') + 1);
  const std::string cases[] = {
      "",
      "garbage",
      std::string(100000, 'x'),
      "kestrin-release 2\nfile Kestrin.AppImage\nsize 15\nsha256 " + digest + "\n" + tail,
      "kestrin-release 1\nfile ../../bin/sh\nsize 15\nsha256 " + digest + "\n" + tail,
      "kestrin-release 1\nfile Kestrin.AppImage\nsize -15\nsha256 " + digest + "\n" + tail,
      "kestrin-release 1\nfile Kestrin.AppImage\nsize 99999999999999999999999\nsha256 " + digest + "\n" + tail,
      "kestrin-release 1\nfile Kestrin.AppImage\nsize 15\nsha256 " + digest.substr(2) + "\n" + tail,
      "kestrin-release 1\nfile Kestrin.AppImage\nsize 15\nsha256 " + digest + "\nsignature AAAA\n",
      "kestrin-release 1\nfile Kestrin.AppImage\nsize 15\nsha256 " + digest + "\nsignature %%%%\n",
      "kestrin-release 1\nsize 15\nfile Kestrin.AppImage\nsha256 " + digest + "\n" + tail,
  };
  for (const std::string &text : cases) {
    try {
      parse_release_signature(text);
      ADD_FAILURE() << "accepted: " << text.substr(0, 80);
    } catch (const InstallerCheckError &e) {
      EXPECT_EQ(e.reason(), InstallerCheckError::Reason::BadSignature);
      EXPECT_NE(std::string(e.what()).find("chữ ký"), std::string::npos) << e.what();
    }
  }
}

// ---- names, launch and the address rule ----

TEST(Installer, FileNameLaunchAndAddressRulePerPlatform) {
  struct Case {
    const char *platform, *name, *program;
    bool file_is_argument;
  };
  for (const Case &c :
       {Case{PLATFORM_WINDOWS, "KestrinSetup.exe", nullptr, false}, Case{PLATFORM_MACOS, "Kestrin.dmg", "open", true},
        Case{PLATFORM_LINUX, "Kestrin.AppImage", "xdg-open", true}}) {
    const QString platform = QString::fromLatin1(c.platform);
    EXPECT_EQ(installer_file_name(platform), QString::fromLatin1(c.name));
    const QString path = QStringLiteral("/tmp/a folder/") + installer_file_name(platform);
    const InstallerLaunch launch = installer_launch_for(platform, path);
    if (c.file_is_argument) {
      EXPECT_EQ(launch.program, QString::fromLatin1(c.program));
      EXPECT_EQ(launch.arguments, QStringList{path});
    } else {
      EXPECT_EQ(launch.program, path);
      EXPECT_TRUE(launch.arguments.isEmpty());
    }
  }

  for (const char *ok : {"https://releases.example.com/Kestrin.AppImage", "http://127.0.0.1:8790/r/K",
                         "http://127.9.9.9/K", "http://localhost:1/K", "http://[::1]:8080/K"}) {
    EXPECT_TRUE(is_allowed_download_url(QString::fromLatin1(ok))) << ok;
  }
  for (const char *bad : {"http://releases.example.com/K", "http://10.0.0.1/K", "ftp://127.0.0.1/K", "file:///tmp/K",
                          "", "https://", "javascript:alert(1)", "http://127.0.0.1.evil.example/K"}) {
    EXPECT_FALSE(is_allowed_download_url(QString::fromLatin1(bad))) << bad;
  }
}

// ---- the streaming download ----

using InstallerDownloadTest = test::EmulatorSuite;

TEST_F(InstallerDownloadTest, StreamsToTheFileWithItsDigestAndLengthWhenAnnounced) {
  QTemporaryDir dir;
  const std::filesystem::path target = dir.filePath(QStringLiteral("Kestrin.AppImage")).toStdString();
  std::ofstream(target) << "an older, longer file that must be replaced entirely";
  const std::string installer = emu_->release_installer();
  for (const char *kind : {"signed", "stream"}) {
    DownloadProgress progress;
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
  std::ofstream(made, std::ios::binary) << "#!/bin/sh\necho installed nothing\n";
  const ReleaseKeyPair key = generate_release_key();
  std::ifstream in(made, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  emu_->publish_release("Kestrin.AppImage", bytes, sign_release_file(made, "Kestrin.AppImage", key.private_pem));

  const std::string url = emu_->release_url("published");
  const std::filesystem::path target = dir.filePath(QStringLiteral("Kestrin.AppImage")).toStdString();
  for (const bool own_key : {true, false}) {
    StatementVerifier verifier(own_key ? key.public_b64 : emu_->release_public_key(), "Kestrin.AppImage");
    DownloadProgress progress;
    const auto run = [&] {
      verifier.prepare(url);
      const auto got = download_installer(url, target, verifier.max_bytes(), progress);
      ASSERT_TRUE(got);
      verifier.verify(target, *got);
    };
    if (own_key) {
      EXPECT_NO_THROW(run());
    } else {
      EXPECT_THROW(run(), InstallerCheckError) << "the emulator's own key must not vouch for it";
    }
  }
  DownloadProgress progress;
  EXPECT_THROW(
      download_installer(emu_->release_url("published", "Other.AppImage"), target, MAX_INSTALLER_BYTES, progress),
      std::exception);
}

TEST_F(InstallerDownloadTest, AnErrorStatusOrAnOverlongAnswerFails) {
  QTemporaryDir dir;
  const std::filesystem::path target = dir.filePath(QStringLiteral("Kestrin.AppImage")).toStdString();
  DownloadProgress progress;
  try {
    download_installer(emu_->release_url("nosuchkind"), target, MAX_INSTALLER_BYTES, progress);
    FAIL() << "a 404 is no installer";
  } catch (const std::exception &e) {
    EXPECT_NE(std::string(e.what()).find("HTTP 404"), std::string::npos) << e.what();
  }
  // Endless or oversized answers stop at the bound, announced or not.
  for (const char *kind : {"signed", "stream"}) {
    DownloadProgress p;
    try {
      download_installer(emu_->release_url(kind), target, 100000, p);
      ADD_FAILURE() << kind << " accepted";
    } catch (const std::exception &e) {
      EXPECT_NE(std::string(e.what()).find("100000"), std::string::npos) << e.what();
    }
  }
}

// ---- macOS: codesign and spctl, stood in by scripts ----

class CodesignVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + old_path);
    file = dir.filePath(QStringLiteral("Kestrin.dmg")).toStdString();
    std::ofstream(file) << "dmg";
  }
  void TearDown() override { qputenv("PATH", old_path); }

  void tools(int verify_status, int assess_status, const char *team) {
    write_script("codesign", QStringLiteral("case \"$1\" in --verify) exit %1;; --display) echo "
                                            "'Identifier=com.kestrin'; echo 'TeamIdentifier=%2'; exit 0;; esac; exit 9")
                                 .arg(verify_status)
                                 .arg(QString::fromLatin1(team)));
    write_script("spctl", QStringLiteral("echo 'source=Notarized Developer ID'; exit %1").arg(assess_status));
  }
  void write_script(const char *name, const QString &body) {
    QFile script(bin.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QTemporaryDir bin, dir;
  QByteArray old_path;
  std::filesystem::path file;
};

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
    tools(c.verify, c.assess, c.team);
    CodesignVerifier verifier{QString::fromLatin1(c.expected_team)};
    try {
      verifier.verify(file, {});
      EXPECT_FALSE(c.refusal) << c.name << " accepted";
    } catch (const InstallerCheckError &e) {
      ASSERT_TRUE(c.refusal) << c.name << ": " << e.what();
      EXPECT_EQ(e.reason(), *c.refusal) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
