// The client-selection file work on real folders: which files a chosen photo
// brings along, how they are copied and removed, and what names from the
// backend can never reach.
#include "core/selection/selection_files.h"
#include "support/selection_reference.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace kestrin;
using namespace kestrin::selection;
using test::write_file;

namespace {

const QString SEL = SELECTION_FOLDER_NAME;

TEST(SelectionNames, BaseNameDropsTheLastExtensionAndLowerCasesFully) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"IMG_0012.JPG", "img_0012"},
      {"img_0012.cr2", "img_0012"},
      {"a.b.jpg", "a.b"},
      {"IMG_0012 (1).jpg", "img_0012 (1)"},
      {".xmp", ".xmp"},
      {"..a.b", "..a"},
      {"...", "..."},
      {"a.", "a"},
      {"noext", "noext"},
      {"ẢNH CƯỚI.JPG", "ảnh cưới"},
      {"İ.jpg", "i\xCC\x87"},      // one letter lower-cases to two
      {"ΟΔΟΣ.jpg", "οδος"},        // final sigma
      {"../../x.jpg", "../../x"},  // a path stays a path: it never equals an entry's name
  };
  for (const auto &[name, base] : cases) {
    EXPECT_EQ(base_name(QString::fromUtf8(name)), QString::fromUtf8(base)) << name;
  }
}

TEST(SelectionNames, NameMapSkipsIncompleteRowsAndTheLaterRowWins) {
  const NameMap names = build_name_map({{{}, QStringLiteral("a.jpg"), QStringLiteral("L1"), {}},
                                        {{}, QString(), QStringLiteral("L2"), {}},
                                        {{}, QStringLiteral("c.jpg"), QString(), {}},
                                        {{}, QStringLiteral("b.jpg"), QStringLiteral("L1"), {}}});
  EXPECT_EQ(names, (NameMap{{QStringLiteral("L1"), QStringLiteral("b.jpg")}}));
}

TEST(SelectionNames, FoldersOfAnAlbum) {
  EXPECT_EQ(album_key(QStringLiteral("/p/Cưới An/")), QStringLiteral("Cưới An"));
  EXPECT_EQ(selection_folder(QStringLiteral("/p/A")), QStringLiteral("/p/A/") + SEL);
  EXPECT_EQ(search_root(QStringLiteral("/p/A/")), QStringLiteral("/p"));
  EXPECT_EQ(search_root(QStringLiteral("/A")), QStringLiteral("/"));
}

QStringList sources(const std::vector<CopyMatch> &matches) {
  QStringList out;
  for (const auto &m : matches) out << m.source_path();
  return out;
}

// root/Album, its siblings and the things the search must never take.
class SelectionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.filePath(QStringLiteral("root"));
    album = root + QStringLiteral("/Album");
    outside = tmp.filePath(QStringLiteral("outside"));
    write_file(album + QStringLiteral("/IMG_0012.jpg"), "jpg");
    write_file(album + QStringLiteral("/IMG_0012 (1).jpg"));
    write_file(album + QStringLiteral("/IMG_00120.jpg"));
    write_file(album + QStringLiteral("/IMG_0013.jpg"));
    write_file(root + QStringLiteral("/Sibling/IMG_0012.CR2"), "raw");
    write_file(root + QStringLiteral("/Sibling/sub/img_0012.xmp"), "xmp");
    // Selection folders, this album's and another's, are never searched.
    write_file(album + QLatin1Char('/') + SEL + QStringLiteral("/old/IMG_0012.tif"));
    write_file(root + QStringLiteral("/Other/") + SEL + QStringLiteral("/IMG_0012.png"));
    // Links are never followed, to folders or to files.
    write_file(outside + QStringLiteral("/IMG_0012.heic"), "secret");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "/Linked").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/IMG_0012.heic").constData(),
                        QFile::encodeName(album + "/IMG_0012.heic").constData()),
              0);
    // A name that is no UTF-8 is walked past without harm.
    write_file(QFile::decodeName(QFile::encodeName(root) + "/Sibling/IMG_\xff.jpg"));
    names = {{QStringLiteral("L12"), QStringLiteral("IMG_0012.jpg")},
             {QStringLiteral("L13"), QStringLiteral("IMG_0013.JPG")},
             {QStringLiteral("L12raw"), QStringLiteral("img_0012.cr2")}};
  }

  QTemporaryDir tmp;
  QString root, album, outside;
  NameMap names;
};

TEST_F(SelectionFiles, AChosenPhotoBringsEverySameNamedFileAndNothingElse) {
  const auto matches = find_copy_matches(album, {QStringLiteral("L12")}, names);
  QStringList found = sources(matches);
  found.sort();
  EXPECT_EQ(found,
            (QStringList{album + "/IMG_0012.jpg", root + "/Sibling/IMG_0012.CR2", root + "/Sibling/sub/img_0012.xmp"}));
  for (const auto &m : matches) EXPECT_EQ(m.name, QFileInfo(m.source_path()).fileName().toUtf8());
}

TEST_F(SelectionFiles, OneWalkFindsWhatAWalkPerLinkFinds) {
  // Two links of one base name each get the full set; an unmapped link nothing.
  const QStringList links = {QStringLiteral("L13"), QStringLiteral("L12"), QStringLiteral("unknown"),
                             QStringLiteral("L12raw")};
  const auto once = find_copy_matches(album, links, names);
  EXPECT_EQ(once, test::find_copy_matches_per_link(album, links, names));
  EXPECT_EQ(once.size(), 7u);
  EXPECT_TRUE(find_copy_matches(album, {QStringLiteral("unknown")}, names).empty());
}

TEST_F(SelectionFiles, AnAlbumBelowASelectionFolderFindsNothing) {
  const QString nested = root + QLatin1Char('/') + SEL + QStringLiteral("/Album2");
  write_file(nested + QStringLiteral("/IMG_0012.jpg"));
  EXPECT_TRUE(find_copy_matches(nested, {QStringLiteral("L12")}, names).empty());
}

TEST_F(SelectionFiles, NamesFromTheBackendNeverBecomePaths) {
  write_file(tmp.filePath(QStringLiteral("x.jpg")));
  write_file(album + QLatin1Char('/') + SEL + QStringLiteral("/x.jpg"));
  const NameMap hostile = {{QStringLiteral("a"), QStringLiteral("../../x.jpg")},
                           {QStringLiteral("b"), QStringLiteral("/etc/passwd")},
                           {QStringLiteral("c"), QStringLiteral("..")},
                           {QStringLiteral("d"), QStringLiteral("Sibling/IMG_0012.CR2")},
                           {QStringLiteral("e"), QStringLiteral("../") + SEL + QStringLiteral("/x.jpg")}};
  const QStringList links = hostile.keys();
  EXPECT_TRUE(find_copy_matches(album, links, hostile).empty());
  EXPECT_EQ(remove_unselected(album, links, hostile).deleted, 0);
  EXPECT_TRUE(QFile::exists(tmp.filePath(QStringLiteral("x.jpg"))));
  EXPECT_TRUE(QFile::exists(album + QLatin1Char('/') + SEL + QStringLiteral("/x.jpg")));
}

TEST_F(SelectionFiles, CopiesKeepTimesAndPermissionBitsAndNeverOverwrite) {
  const QString src = album + QStringLiteral("/IMG_0012.jpg");
  ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), 0640), 0);
  const timespec times[2] = {{1'500'000'000, 123'456'789}, {1'400'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), times, 0), 0);

  const auto matches = find_copy_matches(album, {QStringLiteral("L12")}, names);
  SelectionCopier copier(album);
  for (const auto &m : matches) EXPECT_EQ(copier.copy(m), std::nullopt) << m.source_path().toStdString();

  const QString dest = album + QLatin1Char('/') + SEL + QStringLiteral("/IMG_0012.jpg");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(dest).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
  EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
  QFile copied(dest);
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll(), QByteArray("jpg"));
  EXPECT_EQ(QDir(album + QLatin1Char('/') + SEL).entryList(QDir::Files).size(), 3);

  // An existing destination counts as copied and keeps its content.
  write_file(dest, "edited by hand");
  EXPECT_EQ(copier.copy(matches.front()), std::nullopt);
  QFile kept(dest);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("edited by hand"));
}

TEST_F(SelectionFiles, TheFirstOfTwoSameNamedFilesWinsAndTheSecondCounts) {
  write_file(root + QStringLiteral("/Sibling/IMG_0012.jpg"), "sibling");
  const auto matches = find_copy_matches(album, {QStringLiteral("L12")}, names);
  const auto jpgs =
      std::count_if(matches.begin(), matches.end(), [](const CopyMatch &m) { return m.name == "IMG_0012.jpg"; });
  ASSERT_EQ(jpgs, 2);
  const auto first =
      std::find_if(matches.begin(), matches.end(), [](const CopyMatch &m) { return m.name == "IMG_0012.jpg"; });
  QFile first_source(first->source_path());
  ASSERT_TRUE(first_source.open(QIODevice::ReadOnly));

  SelectionCopier copier(album);
  for (const auto &m : matches) EXPECT_EQ(copier.copy(m), std::nullopt);
  QFile dest(album + QLatin1Char('/') + SEL + QStringLiteral("/IMG_0012.jpg"));
  ASSERT_TRUE(dest.open(QIODevice::ReadOnly));
  EXPECT_EQ(dest.readAll(), first_source.readAll());
}

TEST_F(SelectionFiles, AFailedCopyLeavesNothingBehind) {
  const auto matches = find_copy_matches(album, {QStringLiteral("L12")}, names);
  ASSERT_FALSE(matches.empty());
  ASSERT_TRUE(QFile::remove(matches.front().source_path()));  // gone since the search
  SelectionCopier copier(album);
  const auto error = copier.copy(matches.front());
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->isEmpty());
  EXPECT_FALSE(
      QFileInfo::exists(album + QLatin1Char('/') + SEL + QLatin1Char('/') + QString::fromUtf8(matches.front().name)));
}

TEST_F(SelectionFiles, ASelectionFolderThatIsALinkIsNeitherWrittenNorEmptiedThroughIt) {
  const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
  write_file(elsewhere + QStringLiteral("/IMG_0012.CR2"), "not ours");
  QDir(album + QLatin1Char('/') + SEL).removeRecursively();
  ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(album + "/" + SEL).constData()), 0);

  SelectionCopier copier(album);
  for (const auto &m : find_copy_matches(album, {QStringLiteral("L12")}, names)) {
    EXPECT_TRUE(copier.copy(m).has_value());
  }
  EXPECT_EQ(remove_unselected(album, {QStringLiteral("L12")}, names).deleted, 0);
  EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), QStringList{QStringLiteral("IMG_0012.CR2")});
}

TEST_F(SelectionFiles, DeselectionDeletesEveryFileOfThatBaseNameDirectlyInTheFolder) {
  const QString sel = album + QLatin1Char('/') + SEL;
  for (const char *name : {"IMG_0012.jpg", "IMG_0012.CR2", "img_0012.XMP", "IMG_0013.jpg", "IMG_0012 (1).jpg"}) {
    write_file(sel + QLatin1Char('/') + QString::fromUtf8(name));
  }
  write_file(sel + QStringLiteral("/sub/IMG_0012.jpg"));
  QDir(sel).mkdir(QStringLiteral("IMG_0012.d"));
  ASSERT_EQ(::symlink(QFile::encodeName(outside + "/IMG_0012.heic").constData(),
                      QFile::encodeName(sel + "/IMG_0012.heic").constData()),
            0);

  const RemoveResult result = remove_unselected(album, {QStringLiteral("L12"), QStringLiteral("unknown")}, names);
  EXPECT_EQ(result.deleted, 3);
  EXPECT_TRUE(result.failures.empty());
  QStringList left = QDir(sel).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  left.sort();
  EXPECT_EQ(left, (QStringList{QStringLiteral("IMG_0012 (1).jpg"), QStringLiteral("IMG_0012.d"),
                               QStringLiteral("IMG_0012.heic"), QStringLiteral("IMG_0013.jpg"), QStringLiteral("old"),
                               QStringLiteral("sub")}));
  EXPECT_TRUE(QFile::exists(sel + QStringLiteral("/sub/IMG_0012.jpg")));
  EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/IMG_0012.heic")));

  // Nothing to do without the folder or without a mapped name.
  QDir(sel).removeRecursively();
  EXPECT_EQ(remove_unselected(album, {QStringLiteral("L12")}, names).deleted, 0);
  EXPECT_FALSE(QFileInfo::exists(sel));
}

}  // namespace
