/*
 * Tests the folder helpers: listing a folder's entry names, matching file extensions, and sorting
 * by code point. list_entry_names must return every entry, hidden ones and subfolders included,
 * and throw FolderListError for a missing path, a file, or a folder that cannot be opened. The
 * last case is checked only on Unix, in a forked child. has_ext is checked against PHOTO_EXTS and
 * VALID_EXTS, and sort_by_code_point against mixed case and a character outside the basic plane.
 */
#include "core/photos/folder_listing.h"
#include "support/temp_home.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if defined(Q_OS_UNIX)
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace kestrin;

namespace {

TEST(FolderListing, ListsNamesIncludingHiddenAndFolders) {
  QTemporaryDir dir;
  test::write_file(dir.filePath(QStringLiteral("a.jpg")));
  test::write_file(dir.filePath(QStringLiteral(".hidden.png")));
  test::write_file(dir.filePath(QStringLiteral("sub/inner.jpg")));
  QStringList names = list_entry_names(dir.path());
  // Sorted first, because the order of the listing is not part of the check.
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral(".hidden.png"), QStringLiteral("a.jpg"), QStringLiteral("sub")}));
  EXPECT_THROW(list_entry_names(dir.filePath(QStringLiteral("missing"))), FolderListError);
  EXPECT_THROW(list_entry_names(dir.filePath(QStringLiteral("a.jpg"))), FolderListError) << "a file";
}

#if defined(Q_OS_UNIX)
// A folder that cannot be opened is unreadable, never empty: the card menu
// says "Không đọc được thư mục" rather than "Không có ảnh". Root reads any
// folder, so the listing runs in a child as an unprivileged user.
TEST(FolderListing, AFolderThatCannotBeOpenedIsUnreadableNotEmpty) {
  QTemporaryDir dir;
  const auto open_to_all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                           QFile::ReadOther | QFile::ExeOther;
  ASSERT_TRUE(QFile::setPermissions(dir.path(), open_to_all));
  const QString readable = dir.filePath(QStringLiteral("Ảnh cưới"));
  const QString locked = dir.filePath(QStringLiteral("Ảnh khóa"));
  test::write_file(readable + QStringLiteral("/a.jpg"));
  test::write_file(locked + QStringLiteral("/b.jpg"));
  ASSERT_TRUE(QFile::setPermissions(readable, open_to_all));
  // Write only, for the owner: without read and execute permission the folder cannot be listed.
  ASSERT_TRUE(QFile::setPermissions(locked, QFile::WriteOwner));

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only a root child switches ids, since root would read the locked folder anyway. It exits 3
    // if the switch fails.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    try {
      if (list_entry_names(readable) != QStringList{QStringLiteral("a.jpg")}) _exit(4);
      list_entry_names(locked);
      _exit(1);
    } catch (const FolderListError &e) {
      // The error must name the locked folder. Anything other than FolderListError exits 2.
      _exit(QString::fromUtf8(e.what()).contains(locked) ? 0 : 5);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Permissions are restored before any assertion can end the test, so the temporary directory can
  // be removed.
  QFile::setPermissions(locked, open_to_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: listed as empty, 4: the readable folder was not listed, "
                                       "5: the error does not name the folder";
}
#endif

TEST(FolderListing, ExtensionsAreMatchedOnTheLowerCasedName) {
  // Case does not matter: .JPG and .Jpeg match.
  EXPECT_TRUE(has_ext(QStringLiteral("IMG_1.JPG"), PHOTO_EXTS()));
  EXPECT_TRUE(has_ext(QStringLiteral("x.Jpeg"), PHOTO_EXTS()));
  EXPECT_FALSE(has_ext(QStringLiteral("x.webp"), PHOTO_EXTS()));
  EXPECT_TRUE(has_ext(QStringLiteral("x.TIF"), VALID_EXTS()));
  // Only the last extension counts, and a name with no dot has none.
  EXPECT_FALSE(has_ext(QStringLiteral("x.jpg.xmp"), VALID_EXTS()));
  EXPECT_FALSE(has_ext(QStringLiteral("jpg"), PHOTO_EXTS()));
}

TEST(FolderListing, SortsByCodePoint) {
  // U+1F600 sorts after U+FF21 by code point, though its UTF-16 form starts lower.
  QStringList texts{QStringLiteral("b"), QStringLiteral("B"), QString::fromUtf8("\xF0\x9F\x98\x80"),
                    QString::fromUtf8("\xEF\xBC\xA1"), QStringLiteral("a")};
  sort_by_code_point(texts);
  // 'B' comes before 'a' and 'b' because upper-case letters have lower code points.
  EXPECT_EQ(texts, (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b"),
                                QString::fromUtf8("\xEF\xBC\xA1"), QString::fromUtf8("\xF0\x9F\x98\x80")}));
}

}  // namespace
