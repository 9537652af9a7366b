#include "core/photos/folder_listing.h"
#include "support/temp_home.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

TEST(FolderListing, ListsNamesIncludingHiddenAndFolders) {
  QTemporaryDir dir;
  test::write_file(dir.filePath(QStringLiteral("a.jpg")));
  test::write_file(dir.filePath(QStringLiteral(".hidden.png")));
  test::write_file(dir.filePath(QStringLiteral("sub/inner.jpg")));
  QStringList names = list_entry_names(dir.path());
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral(".hidden.png"), QStringLiteral("a.jpg"), QStringLiteral("sub")}));
  EXPECT_THROW(list_entry_names(dir.filePath(QStringLiteral("missing"))), FolderListError);
}

TEST(FolderListing, ExtensionsAreMatchedOnTheLowerCasedName) {
  EXPECT_TRUE(has_ext(QStringLiteral("IMG_1.JPG"), PHOTO_EXTS()));
  EXPECT_TRUE(has_ext(QStringLiteral("x.Jpeg"), PHOTO_EXTS()));
  EXPECT_FALSE(has_ext(QStringLiteral("x.webp"), PHOTO_EXTS()));
  EXPECT_TRUE(has_ext(QStringLiteral("x.TIF"), VALID_EXTS()));
  EXPECT_FALSE(has_ext(QStringLiteral("x.jpg.xmp"), VALID_EXTS()));
  EXPECT_FALSE(has_ext(QStringLiteral("jpg"), PHOTO_EXTS()));
}

TEST(FolderListing, SortsByCodePoint) {
  // U+1F600 sorts after U+FF21 by code point, though its UTF-16 form starts lower.
  QStringList texts{QStringLiteral("b"), QStringLiteral("B"), QString::fromUtf8("\xF0\x9F\x98\x80"),
                    QString::fromUtf8("\xEF\xBC\xA1"), QStringLiteral("a")};
  sort_by_code_point(texts);
  EXPECT_EQ(texts, (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b"),
                                QString::fromUtf8("\xEF\xBC\xA1"), QString::fromUtf8("\xF0\x9F\x98\x80")}));
}

}  // namespace
