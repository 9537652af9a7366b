// The client-selection file work on real folders: which files a chosen photo
// brings along, how they are copied and taken out again, and what names from
// the backend can never reach.
#include "core/paths/native_path.h"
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

// The folder name the copies go into. The search skips every folder of this name, and nothing
// inside one is searched.
const QString SEL = SELECTION_FOLDER_NAME;
// The same words in composed and decomposed form: equal text, different code units, so a file
// system may hold both as separate names.
const QString NFC_NAME = QStringLiteral("Ảnh cưới").normalized(QString::NormalizationForm_C);
const QString NFD_NAME = QStringLiteral("Ảnh cưới").normalized(QString::NormalizationForm_D);

// Names are sorted so lists compare regardless of directory order. QDir::System makes dangling
// links and special entries show up too.
QStringList listing(const QString &folder, QDir::Filters filters = QDir::Files) {
  QStringList names = QDir(folder).entryList(filters | QDir::NoDotAndDotDot | QDir::System);
  names.sort();
  return names;
}

// A missing or unreadable file reads as an empty array, the same as an empty file.
QByteArray content(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Only the last extension goes, and a leading dot is no extension: ".xmp" and "..." stay whole
// while "a." loses its dot. Lower-casing is full Unicode, so a name can change length.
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
    EXPECT_EQ(base_name(QString::fromUtf8(name), NameForm::AsStored), QString::fromUtf8(base)) << name;
  }
  // Decomposed and composed names are one name only where names are compared
  // after NFC normalisation (macOS).
  EXPECT_NE(base_name(NFD_NAME + ".jpg", NameForm::AsStored), base_name(NFC_NAME + ".jpg", NameForm::AsStored));
  // With Nfc the decomposed and composed twins share a base even though one ends in .JPG, because
  // case is folded too.
  EXPECT_EQ(base_name(NFD_NAME + ".jpg", NameForm::Nfc), base_name(NFC_NAME + ".JPG", NameForm::Nfc));
}

// An id is read only from a /uc?id= or /thumbnail?id= link on a host. Path-style links, links
// without an id, bare ids and host-less paths all give an empty id.
TEST(SelectionNames, ALinkInEitherFormFindsItsFile) {
  const QString host = QStringLiteral("https://drive.example");
  EXPECT_EQ(drive_file_id(host + "/uc?id=abc_-1&export=download"), QStringLiteral("abc_-1"));
  EXPECT_EQ(drive_file_id(host + "/thumbnail?id=abc_-1&sz=w4000"), QStringLiteral("abc_-1"));
  for (const QString &other : {host + "/file/d/abc/view", host + "/uc?export=download", QStringLiteral("abc"),
                               QStringLiteral("/uc?id=abc"), QString()}) {
    EXPECT_TRUE(drive_file_id(other).isEmpty()) << other.toStdString();
  }

  // Rows give a name and a link. A row without a name adds nothing, so B stays unmapped. A
  // non-Drive link is kept as exact text, and the two links of A share one id, so a2.jpg replaces
  // a.jpg.
  const NameMap names = build_name_map({{{}, QStringLiteral("a.jpg"), host + "/uc?id=A&export=download", {}},
                                        {{}, QString(), host + "/uc?id=B&export=download", {}},
                                        {{}, QStringLiteral("c.jpg"), QString(), {}},
                                        {{}, QStringLiteral("plain.jpg"), QStringLiteral("not a link"), {}},
                                        // A later row of the same photo wins, whatever its form.
                                        {{}, QStringLiteral("a2.jpg"), host + "/thumbnail?id=A&sz=w4000", {}}});
  // Either form of A's link finds the later row's name, because lookup goes by Drive id, not by
  // the link's text.
  EXPECT_EQ(names.name_of(host + "/uc?id=A&export=download"), QStringLiteral("a2.jpg"));
  EXPECT_EQ(names.name_of(host + "/thumbnail?id=A&sz=w4000"), QStringLiteral("a2.jpg"));
  EXPECT_EQ(names.name_of(QStringLiteral("not a link")), QStringLiteral("plain.jpg"));
  EXPECT_EQ(names.name_of(host + "/uc?id=B&export=download"), std::nullopt);
  // A plain text never stands for a Drive id of the same letters.
  EXPECT_EQ(names.name_of(QStringLiteral("A")), std::nullopt);
}

// album_key ignores a trailing slash. search_root is the album's parent, and at the top it is "/"
// or the drive root "C:/", never the relative "C:".
TEST(SelectionNames, FoldersOfAnAlbum) {
  EXPECT_EQ(album_key(QStringLiteral("/p/Cưới An/")), QStringLiteral("Cưới An"));
  EXPECT_EQ(selection_folder(QStringLiteral("/p/A")), QStringLiteral("/p/A/") + SEL);
  EXPECT_EQ(search_root(QStringLiteral("/p/A/")), QStringLiteral("/p"));
  EXPECT_EQ(search_root(QStringLiteral("/A")), QStringLiteral("/"));
  // A drive's top folder, not the drive's current folder.
  EXPECT_EQ(search_root(QStringLiteral("C:/Album")), QStringLiteral("C:/"));
  EXPECT_EQ(search_root(QStringLiteral("D:/Shoots/Album")), QStringLiteral("D:/Shoots"));
}

// Sorted so that a comparison ignores the order in which the walk met the files.
QStringList sources(const std::vector<CopyMatch> &matches) {
  QStringList out;
  for (const auto &m : matches) out << m.source_path();
  out.sort();
  return out;
}

// root/Album, its siblings and the things the search must never take.
class SelectionFiles : public ::testing::Test {
 protected:
  // The layout is root/Album with its photos, root/Sibling and its sub-folder, selection folders
  // to skip, links into outside, and a name that is no UTF-8.
  void SetUp() override {
    // The trash lives in the data folder, which a desktop session always has.
    QDir().mkpath(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")));
    root = tmp.filePath(QStringLiteral("root"));
    album = root + QStringLiteral("/Album");
    sel = album + QLatin1Char('/') + SEL;
    outside = tmp.filePath(QStringLiteral("outside"));
    // The only album photo with checked content. The 3 bytes "jpg" give the copy size of 3
    // asserted later.
    write_file(album + QStringLiteral("/IMG_0012.jpg"), "jpg");
    // Near misses: "IMG_0012 (1)" and "IMG_00120" have other base names and must never come along
    // with IMG_0012.
    write_file(album + QStringLiteral("/IMG_0012 (1).jpg"));
    write_file(album + QStringLiteral("/IMG_00120.jpg"));
    write_file(album + QStringLiteral("/IMG_0013.jpg"));
    // Found only because the walk covers search_root, the album's parent. The extension and case
    // differ from the chosen photo.
    write_file(root + QStringLiteral("/Sibling/IMG_0012.CR2"), "raw");
    write_file(root + QStringLiteral("/Sibling/sub/img_0012.xmp"), "xmp");
    // Selection folders, this album's and another's, are never searched.
    write_file(sel + QStringLiteral("/old/IMG_0012.tif"));
    write_file(root + QStringLiteral("/Other/") + SEL + QStringLiteral("/IMG_0012.png"));
    // Links are never followed, to folders or to files.
    write_file(outside + QStringLiteral("/IMG_0012.heic"), "secret");
    link(outside, root + "/Linked");
    link(outside + "/IMG_0012.heic", album + "/IMG_0012.heic");
    // A name that is no UTF-8 is walked past without harm.
    write_file(QFile::decodeName(QFile::encodeName(root) + "/Sibling/IMG_\xff.jpg"));
    // Link to file name as the backend reports it. IMG_0013.JPG finds IMG_0013.jpg on disk, and
    // L12raw shares L12's base img_0012.
    names = {{QStringLiteral("L12"), QStringLiteral("IMG_0012.jpg")},
             {QStringLiteral("L13"), QStringLiteral("IMG_0013.JPG")},
             {QStringLiteral("L12raw"), QStringLiteral("img_0012.cr2")}};
  }

  static void link(const QString &target, const QString &at) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
  }

  // The copies of `links` as a pass makes them, and their records.
  std::vector<SelectionCopy> copy_all(const QStringList &links, CopyFault fault = {}) {
    // The copier writes into the album's selection folder. An empty fault hook means no injected
    // failures.
    const SelectionCopier copier(album, std::move(fault));
    std::vector<SelectionCopy> records;
    for (const CopyMatch &m : find_copy_matches(album, links, names)) {
      const CopyOutcome out = copier.copy(m);
      // Only Copied outcomes yield a record. Existed and Failed add nothing, which is why later
      // rounds delete the previous copy first.
      if (out.result == CopyOutcome::Result::Copied) {
        // Name, copy size and mtime, then source path, size and mtime. The last field is left
        // empty.
        records.push_back({m.file_name(),
                           out.copy.size,
                           out.copy.mtime_ns,
                           m.source_path(),
                           out.source.size,
                           out.source.mtime_ns,
                           {}});
      }
    }
    return records;
  }

  QTemporaryDir tmp;
  QString root, album, sel, outside;
  NameMap names;
};

// Exactly the album JPG, the sibling CR2 and the nested XMP. This excludes the near-miss names,
// both selection folders, the linked folder and the linked HEIC.
TEST_F(SelectionFiles, AChosenPhotoBringsEverySameNamedFileAndNothingElse) {
  const auto matches = find_copy_matches(album, {QStringLiteral("L12")}, names);
  EXPECT_EQ(sources(matches),
            (QStringList{album + "/IMG_0012.jpg", root + "/Sibling/IMG_0012.CR2", root + "/Sibling/sub/img_0012.xmp"}));
  // The copy keeps the source's own spelling and case, not the backend's.
  for (const auto &m : matches) EXPECT_EQ(m.file_name(), QFileInfo(m.source_path()).fileName());
}

// L13 finds 1 file. L12 and L12raw share the base img_0012 and each get all 3 of its files, and
// "unknown" finds none: 1 + 3 + 3 = 7.
TEST_F(SelectionFiles, OneWalkFindsWhatAWalkPerLinkFinds) {
  // Two links of one base name each get the full set; an unmapped link nothing.
  const QStringList links = {QStringLiteral("L13"), QStringLiteral("L12"), QStringLiteral("unknown"),
                             QStringLiteral("L12raw")};
  const auto once = find_copy_matches(album, links, names);
  // The reference walks once per link. Equality includes order, so one walk must list matches as
  // the per-link walks would.
  EXPECT_EQ(once, test::find_copy_matches_per_link(album, links, names));
  EXPECT_EQ(once.size(), 7u);
  EXPECT_TRUE(find_copy_matches(album, {QStringLiteral("unknown")}, names).empty());
}

// The album sits under a selection folder, so even its own IMG_0012.jpg is not found.
TEST_F(SelectionFiles, AnAlbumBelowASelectionFolderFindsNothing) {
  const QString nested = root + QLatin1Char('/') + SEL + QStringLiteral("/Album2");
  write_file(nested + QStringLiteral("/IMG_0012.jpg"));
  EXPECT_TRUE(find_copy_matches(nested, {QStringLiteral("L12")}, names).empty());
}

// AsStored finds only the composed twin the map names, while Nfc treats both spellings as the one
// base and brings both.
TEST_F(SelectionFiles, TwinsInComposedAndDecomposedFormAreTwoFilesUnlessNamesCompareNormalised) {
  write_file(album + QLatin1Char('/') + NFC_NAME + QStringLiteral(".jpg"), "nfc");
  write_file(album + QLatin1Char('/') + NFD_NAME + QStringLiteral(".jpg"), "nfd");
  const NameMap twins = {{QStringLiteral("nfc"), NFC_NAME + QStringLiteral(".jpg")}};
  EXPECT_EQ(sources(find_copy_matches(album, {QStringLiteral("nfc")}, twins, NameForm::AsStored)),
            QStringList{album + QLatin1Char('/') + NFC_NAME + QStringLiteral(".jpg")});
  EXPECT_EQ(find_copy_matches(album, {QStringLiteral("nfc")}, twins, NameForm::Nfc).size(), 2u);
}

TEST_F(SelectionFiles, NamesFromTheBackendNeverBecomePaths) {
  write_file(tmp.filePath(QStringLiteral("x.jpg")));
  write_file(tmp.filePath(QStringLiteral("passwd")));
  write_file(sel + QStringLiteral("/x.jpg"));
  write_file(root + QStringLiteral("/a/b.jpg"));
  // Backend names that would climb out, point elsewhere, name a sub-path, hold a NUL or run 300
  // characters. Each must match no entry.
  const NameMap hostile = {{QStringLiteral("a"), QStringLiteral("../../x.jpg")},
                           {QStringLiteral("b"), QStringLiteral("/etc/passwd")},
                           {QStringLiteral("c"), QStringLiteral("..")},
                           {QStringLiteral("d"), QStringLiteral("Sibling/IMG_0012.CR2")},
                           {QStringLiteral("e"), QStringLiteral("../") + SEL + QStringLiteral("/x.jpg")},
                           {QStringLiteral("f"), QStringLiteral("../../etc/passwd")},
                           {QStringLiteral("g"), QStringLiteral("a/b.jpg")},
                           {QStringLiteral("h"), QString::fromUtf8("x\0.jpg", 6)},
                           {QStringLiteral("i"), QString(300, QLatin1Char('x')) + QStringLiteral(".jpg")}};
  QStringList links;
  QSet<QString> bases;
  for (const char *l : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) {
    links << QString::fromLatin1(l);
    // Each hostile name's base goes into the set to take out, so remove_unselected is asked to
    // remove every one.
    bases.insert(base_name(*hostile.name_of(links.back())));
  }
  EXPECT_TRUE(find_copy_matches(album, links, hostile).empty());
  // Even with records naming them, nothing outside the folder's own entries is touched.
  std::vector<SelectionCopy> records;
  for (const QString &link : links) records.push_back({*hostile.name_of(link), 0, 0, {}, 0, 0, {}});
  // The trash hook reports success for any path without moving anything. A count of 0 therefore
  // shows that no removal was attempted.
  const RemoveOutcome out = remove_unselected(album, bases, records, {[](const QString &) { return true; }});
  EXPECT_EQ(out.removed, 0);
  for (const QString &kept : {tmp.filePath(QStringLiteral("x.jpg")), tmp.filePath(QStringLiteral("passwd")),
                              sel + QStringLiteral("/x.jpg"), root + QStringLiteral("/a/b.jpg")}) {
    EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
  }
}

// Mode bits and both times survive to the nanosecond. An existing destination is reported as
// Existed and left as it is.
TEST_F(SelectionFiles, CopiesKeepTimesAndPermissionBitsAndNeverOverwrite) {
  const QString src = album + QStringLiteral("/IMG_0012.jpg");
  ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), 0640), 0);
  // utimensat takes access time first and modification time second. The nanosecond parts check
  // that precision is not dropped.
  const timespec times[2] = {{1'500'000'000, 123'456'789}, {1'400'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), times, 0), 0);

  const auto records = copy_all({QStringLiteral("L12")});
  // One record each for the album JPG, the sibling CR2 and the nested XMP.
  ASSERT_EQ(records.size(), 3u);

  const QString dest = sel + QStringLiteral("/IMG_0012.jpg");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(dest).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
  EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
  EXPECT_EQ(content(dest), QByteArray("jpg"));
  // Three files: the selection folder's "old" sub-folder is not counted under QDir::Files.
  EXPECT_EQ(listing(sel).size(), 3);
  // The record is of the copy as made, and of its source.
  const auto jpg = std::find_if(records.begin(), records.end(),
                                [](const SelectionCopy &r) { return r.file_name == QStringLiteral("IMG_0012.jpg"); });
  ASSERT_NE(jpg, records.end());
  EXPECT_EQ(jpg->size, 3);
  // 1400000000 s times 10^9 plus 987654321 ns: the set modification time in nanoseconds.
  EXPECT_EQ(jpg->mtime_ns, 1'400'000'000LL * 1'000'000'000 + 987'654'321);
  EXPECT_EQ(jpg->source_path, src);
  // The copy keeps its source's modification time, so the two recorded times agree.
  EXPECT_EQ(jpg->source_mtime_ns, jpg->mtime_ns);

  // An existing destination counts as copied and keeps its content.
  write_file(dest, "edited by hand");
  const SelectionCopier copier(album);
  const auto again = find_copy_matches(album, {QStringLiteral("L12")}, names);
  // The hand-edited copy is not replaced: the outcome is Existed and the content stays.
  EXPECT_EQ(copier.copy(again.front()).result, CopyOutcome::Result::Existed);
  EXPECT_EQ(content(dest), QByteArray("edited by hand"));
}

// Both the album and Sibling now hold IMG_0012.jpg. The first match is copied and the second finds
// its name taken.
TEST_F(SelectionFiles, TheFirstOfTwoSameNamedFilesWinsAndTheSecondCounts) {
  write_file(root + QStringLiteral("/Sibling/IMG_0012.jpg"), "sibling");
  const auto matches = find_copy_matches(album, {QStringLiteral("L12")}, names);
  std::vector<CopyMatch> jpgs;
  std::copy_if(matches.begin(), matches.end(), std::back_inserter(jpgs),
               [](const CopyMatch &m) { return m.file_name() == QStringLiteral("IMG_0012.jpg"); });
  ASSERT_EQ(jpgs.size(), 2u);
  const SelectionCopier copier(album);
  EXPECT_EQ(copier.copy(jpgs[0]).result, CopyOutcome::Result::Copied);
  EXPECT_EQ(copier.copy(jpgs[1]).result, CopyOutcome::Result::Existed);
  EXPECT_EQ(content(sel + QStringLiteral("/IMG_0012.jpg")), content(jpgs[0].source_path()));
}

TEST_F(SelectionFiles, AFailedCopyLeavesNothingBehind) {
  // A full disk on command, after the target was made; and a source gone
  // since the search.
  const auto matches = find_copy_matches(album, {QStringLiteral("L12")}, names);
  ASSERT_EQ(matches.size(), 3u);
  // The third source is deleted after the search, standing for a file gone between finding and
  // copying.
  ASSERT_TRUE(QFile::remove(matches[2].source_path()));
  int asked = 0;
  // The hook runs once the target exists and returns NoSpace for the first source, so that copy
  // fails after partly starting.
  const SelectionCopier copier(album, [&](const NativePath &source, const NativePath &name) -> std::optional<FsError> {
    ++asked;
    EXPECT_TRUE(QFileInfo::exists(sel + QLatin1Char('/') + display_path(name)));  // the target exists by now
    if (display_path(source) == matches[0].source_path()) return FsError{FsErrorKind::NoSpace, QStringLiteral("full")};
    return std::nullopt;
  });
  const CopyOutcome full = copier.copy(matches[0]);
  EXPECT_EQ(full.result, CopyOutcome::Result::Failed);
  EXPECT_EQ(full.error.kind, FsErrorKind::NoSpace);
  EXPECT_EQ(copier.copy(matches[1]).result, CopyOutcome::Result::Copied);
  const CopyOutcome gone = copier.copy(matches[2]);
  EXPECT_EQ(gone.result, CopyOutcome::Result::Failed);
  EXPECT_EQ(gone.error.kind, FsErrorKind::Missing);
  EXPECT_FALSE(gone.error.text.isEmpty());
  // Called for the first two matches only. The vanished source failed to open before any target
  // was made.
  EXPECT_EQ(asked, 2);  // a source that cannot be opened makes no target
  // Only the second copy is left: the failed copy's target was taken away again.
  EXPECT_EQ(listing(sel), QStringList{matches[1].file_name()});
}

TEST_F(SelectionFiles, ASelectionFolderThatIsALinkIsNeitherWrittenNorEmptiedThroughIt) {
  const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
  write_file(elsewhere + QStringLiteral("/IMG_0012.CR2"), "not ours");
  QDir(sel).removeRecursively();
  // The selection folder is now a link to elsewhere. Copying must refuse it rather than write
  // through it.
  link(elsewhere, sel);

  const SelectionCopier copier(album);
  for (const auto &m : find_copy_matches(album, {QStringLiteral("L12")}, names)) {
    const CopyOutcome out = copier.copy(m);
    EXPECT_EQ(out.result, CopyOutcome::Result::Failed);
    EXPECT_EQ(out.error.kind, FsErrorKind::Link);
  }
  const std::vector<SelectionCopy> records = {{QStringLiteral("IMG_0012.CR2"), 8, 0, {}, 0, 0, {}}};
  // Even a record whose size of 8 matches "not ours" removes nothing behind a linked selection
  // folder.
  EXPECT_EQ(remove_unselected(album, {QStringLiteral("img_0012")}, records).removed, 0);
  EXPECT_EQ(listing(elsewhere), QStringList{QStringLiteral("IMG_0012.CR2")});
}

TEST_F(SelectionFiles, OnlyCopiesStillAsMadeAreTakenOutAndOnlyDirectlyInTheFolder) {
  // L12 brings 3 copies and L13 brings 1.
  const auto records = copy_all({QStringLiteral("L12"), QStringLiteral("L13")});
  ASSERT_EQ(records.size(), 4u);
  // Retouched in place, added by hand, in a sub-folder, a folder, a link.
  write_file(sel + QStringLiteral("/img_0012.xmp"), "retouched");
  write_file(sel + QStringLiteral("/IMG_0012.psd"), "by hand");
  write_file(sel + QStringLiteral("/sub/IMG_0012.jpg"));
  QDir(sel).mkdir(QStringLiteral("IMG_0012.d"));
  // A link in the folder carrying the base. Neither it nor the folder IMG_0012.d nor
  // sub/IMG_0012.jpg is taken out.
  link(outside + "/IMG_0012.heic", sel + "/IMG_0012.heic");
  // A recorded copy the photographer already deleted.
  std::vector<SelectionCopy> with_gone = records;
  // A record with no file behind it is only forgotten.
  with_gone.push_back({QStringLiteral("IMG_0012.tif"), 1, 1, {}, 0, 0, {}});

  QStringList trashed;
  const RemoveOutcome out =
      remove_unselected(album, {QStringLiteral("img_0012")}, with_gone, {[&](const QString &path) {
                          trashed << QFileInfo(path).fileName();
                          return QFile::moveToTrash(path);
                        }});
  trashed.sort();
  // Only the two untouched copies lying directly in the selection folder went to the trash hook.
  EXPECT_EQ(trashed, (QStringList{QStringLiteral("IMG_0012.CR2"), QStringLiteral("IMG_0012.jpg")}));
  EXPECT_EQ(out.removed, 2);
  EXPECT_EQ(out.to_trash, 2);
  QStringList kept = out.kept;
  kept.sort();
  // Kept lists regular files carrying the base that stay: one never recorded and one changed since
  // its copy.
  EXPECT_EQ(kept, (QStringList{QStringLiteral("IMG_0012.psd"), QStringLiteral("img_0012.xmp")}));
  QStringList forget = out.forget;
  forget.sort();
  // Records to drop: the two removed copies plus the one already gone. The kept XMP's record
  // stays.
  EXPECT_EQ(forget, (QStringList{QStringLiteral("IMG_0012.CR2"), QStringLiteral("IMG_0012.jpg"),
                                 QStringLiteral("IMG_0012.tif")}));
  EXPECT_TRUE(out.failures.empty());
  EXPECT_EQ(listing(sel, QDir::AllEntries),
            (QStringList{QStringLiteral("IMG_0012.d"), QStringLiteral("IMG_0012.heic"), QStringLiteral("IMG_0012.psd"),
                         QStringLiteral("IMG_0013.jpg"), QStringLiteral("img_0012.xmp"), QStringLiteral("old"),
                         QStringLiteral("sub")}));
  // Into the trash, not gone: the freedesktop trash of the test's home.
  const QString trash = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Trash/files");
  EXPECT_TRUE(listing(trash).contains(QStringLiteral("IMG_0012.jpg"))) << listing(trash).join(' ').toStdString();

  // Nothing to do without the folder.
  QDir(sel).removeRecursively();
  // Without the selection folder nothing is removed, and the folder is not created again.
  EXPECT_EQ(remove_unselected(album, {QStringLiteral("img_0013")}, records).removed, 0);
  EXPECT_FALSE(QFileInfo::exists(sel));
}

TEST_F(SelectionFiles, WithoutATrashRemovedFilesGoToTheirOwnFolderAndNeverReplaceOne) {
  // A trash hook that always fails makes removal move files into REMOVED_FOLDER_NAME inside the
  // selection folder.
  const RemoveTools no_trash{[](const QString &) { return false; }};
  const QString removed = sel + QLatin1Char('/') + REMOVED_FOLDER_NAME;
  for (const char *round : {"first", "second"}) {
    // Each round gives the source new content and deletes the previous copy, so the copier makes a
    // fresh copy and a record rather than reporting Existed.
    write_file(album + QStringLiteral("/IMG_0013.jpg"), round);
    QFile::remove(sel + QStringLiteral("/IMG_0013.jpg"));
    const auto records = copy_all({QStringLiteral("L13")});
    const RemoveOutcome out = remove_unselected(album, {QStringLiteral("img_0013")}, records, no_trash);
    EXPECT_EQ(out.removed, 1);
    EXPECT_EQ(out.to_trash, 0);
  }
  // The second removal finds IMG_0013.jpg taken and becomes "IMG_0013 (2).jpg", so the first is
  // never replaced.
  EXPECT_EQ(listing(removed), (QStringList{QStringLiteral("IMG_0013 (2).jpg"), QStringLiteral("IMG_0013.jpg")}));
  EXPECT_EQ(content(removed + QStringLiteral("/IMG_0013.jpg")), QByteArray("first"));
  EXPECT_EQ(content(removed + QStringLiteral("/IMG_0013 (2).jpg")), QByteArray("second"));
  // The folder of removed files is inside the selection folder: never searched.
  EXPECT_EQ(find_copy_matches(album, {QStringLiteral("L13")}, names).size(), 1u);
}

}  // namespace
