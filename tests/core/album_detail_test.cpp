/*
 * Tests the album detail helpers: the upper-cased title with its catalog count, the tile list
 * built from an album folder, an optional final folder and the photo names, and the listing of a
 * final folder's photos with the status drawn from it. The title cases run as one parameterised
 * suite, each named by its label, and the folder tests work in a fresh temporary folder.
 */
#include "core/photos/album_detail.h"
#include "core/photos/folder_listing.h"
#include "support/temp_home.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrin;
using kestrin::test::write_file;

namespace {

// `label` names the generated test, `count` is the catalog count and `title` the expected text.
struct TitleCase {
  const char *label;
  const char *name;
  std::int64_t count;
  const char *title;
};

class DetailTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(DetailTitleTest, UpperCaseNameEmDashAndCatalogCount) {
  const TitleCase &c = GetParam();
  EXPECT_EQ(detail_title(QString::fromUtf8(c.name), c.count), QString::fromUtf8(c.title));
}

// "sharp_s" and "ligature" need full case mapping: "Straße" has six letters but "STRASSE" seven.
// "empty_name" still gets the spacing and the em dash.
INSTANTIATE_TEST_SUITE_P(Titles, DetailTitleTest,
                         ::testing::Values(TitleCase{"vietnamese", "Cưới Hoàng & Thảo", 125,
                                                     "CƯỚI HOÀNG & THẢO  \u2014  125 ảnh"},
                                           TitleCase{"hook_above", "ảnh kỷ yếu", 0, "ẢNH KỶ YẾU  \u2014  0 ảnh"},
                                           // Full case mapping: one letter may become two.
                                           TitleCase{"sharp_s", "Straße", 3, "STRASSE  \u2014  3 ảnh"},
                                           TitleCase{"ligature", "ﬁnal", 1, "FINAL  \u2014  1 ảnh"},
                                           TitleCase{"empty_name", "", 7, "  \u2014  7 ảnh"}),
                         [](const ::testing::TestParamInfo<TitleCase> &p) { return std::string(p.param.label); });

class DetailFoldersTest : public ::testing::Test {
 protected:
  QString path(const QString &rel) const { return QDir(dir.path()).filePath(rel); }
  QTemporaryDir dir;
};

// The final-folder tile comes first only for a set path that exists. An empty or missing path
// gives just the two image tiles, in the order the names came (b before a, unsorted).
TEST_F(DetailFoldersTest, FolderTileLeadsOnlyWhenTheFinalFolderExists) {
  const QString album = path(QStringLiteral("album"));
  const QString final_dir = path(QStringLiteral("final"));
  QDir().mkpath(final_dir);
  const QStringList names{QStringLiteral("b.jpg"), QStringLiteral("a.PNG")};

  const auto with_final = build_detail_items(album, final_dir, names);
  ASSERT_EQ(with_final.size(), 3u);
  EXPECT_EQ(with_final[0], (DetailItem{DetailItem::FINAL_FOLDER, final_dir}));
  EXPECT_EQ(with_final[1], (DetailItem{DetailItem::NORMAL_IMAGE, album + QStringLiteral("/b.jpg")}));
  EXPECT_EQ(with_final[2], (DetailItem{DetailItem::NORMAL_IMAGE, album + QStringLiteral("/a.PNG")}));

  EXPECT_EQ(build_detail_items(album, QString(), names).size(), 2u);
  EXPECT_EQ(build_detail_items(album, path(QStringLiteral("gone")), names).size(), 2u);
}

TEST_F(DetailFoldersTest, FinalFilesAreThePhotoEntriesAsFullPaths) {
  const QString final_dir = path(QStringLiteral("final"));
  for (const char *name : {"x.JPG", "y.jpeg", "z.png", "a.webp", "b.bmp", "c.tif", "d.tiff", "notes.txt"})
    write_file(final_dir + QLatin1Char('/') + QString::fromLatin1(name));

  // Sorted because the listing order is not part of what is checked.
  QStringList files = get_final_files(final_dir);
  files.sort();
  // Only the jpg, jpeg and png endings, in any case, count as final photos. webp, bmp, tif, tiff
  // and txt are left out.
  EXPECT_EQ(files, (QStringList{final_dir + QStringLiteral("/x.JPG"), final_dir + QStringLiteral("/y.jpeg"),
                                final_dir + QStringLiteral("/z.png")}));
  EXPECT_EQ(final_folder_status(files), 1);
}

TEST_F(DetailFoldersTest, FinalFolderWithoutPhotosKeepsTheAlbumInPostProduction) {
  const QString final_dir = path(QStringLiteral("final"));
  write_file(final_dir + QStringLiteral("/only.webp"));
  // A folder holding only a webp has no final photo, so the status stays 0.
  EXPECT_TRUE(get_final_files(final_dir).isEmpty());
  EXPECT_EQ(final_folder_status(get_final_files(final_dir)), 0);
  EXPECT_TRUE(get_final_files(QString()).isEmpty());
  EXPECT_TRUE(get_final_files(path(QStringLiteral("missing"))).isEmpty());
}

TEST_F(DetailFoldersTest, AFinalPathThatCannotBeListedIsAnError) {
  // Exists, but is a file: listing it fails rather than reading as empty.
  const QString file = write_file(path(QStringLiteral("final.jpg")));
  EXPECT_THROW(get_final_files(file), FolderListError);
}

}  // namespace
