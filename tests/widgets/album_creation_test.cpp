/*
 * Runs the add-album action end to end against a real catalog in a temporary folder, with every
 * dialog, message box and folder chooser answered by Modal hooks instead of being shown. run
 * installs hooks that play back an Answers value and record in shown what the user would have
 * seen, then calls add_logic and returns its result. folder builds the photo folders each case
 * needs. Tests then check the recorded dialogs and messages and the rows the catalog holds
 * afterwards.
 */
#include "core/catalog/db_manager.h"
#include "core/photos/album_scan.h"
#include "fixtures/photos/photo_fixtures.h"
#include "ui/dashboard/album_creation.h"
#include "ui/dashboard/name_dialog.h"
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/modal.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

// What the user answers, and what the action showed.
struct Answers {
  QString folder;                         // empty: the chooser is cancelled
  std::optional<QString> name;            // none: the name prompt is cancelled
};
struct Shown {
  QStringList dialogs;   // "confirm:<title>|<message>|<yes text>|<no visible>" or "name"
  QStringList messages;  // "<title>|<text>"
};

class AlbumCreationTest : public ::testing::Test {
 protected:
  // The catalog lives in the test's own temporary folder, so each test starts with no albums; dir
  // is declared before db, so the folder exists when db is built.
  AlbumCreationTest() : db(dir.path()) {}
  // Hooks stay installed after run returns, so they are cleared here to keep them from reaching
  // later tests.
  ~AlbumCreationTest() override { Modal::clear_hooks(); }

  bool run(const Answers &answers) {
    // The hooks capture answers and shown by reference, so they are only meaningful during this
    // call; add_logic gets no parent widget.
    Modal::set_hooks({
        [&](QDialog &dialog) {
          // A confirm dialog is recorded as its title, message, yes text and whether the no button
          // is hidden, then rejected, which in these tests only ends the action.
          if (auto *confirm = qobject_cast<ConfirmDialog *>(&dialog)) {
            shown.dialogs << QStringLiteral("confirm:%1|%2|%3|%4")
                                 .arg(confirm->title_label->text(), confirm->message_label->text(),
                                      confirm->yes_btn->text(),
                                      confirm->no_btn->isHidden() ? QStringLiteral("no hidden")
                                                                  : QStringLiteral("no shown"));
            return int(QDialog::Rejected);
          }
          if (auto *prompt = qobject_cast<NameDialog *>(&dialog)) {
            shown.dialogs << QStringLiteral("name");
            // With no name in the answers, the prompt is cancelled; otherwise the text is typed
            // into its input unchanged and accepted, leaving trimming and checking to the action.
            if (!answers.name) return int(QDialog::Rejected);
            prompt->input->setText(*answers.name);
            return int(QDialog::Accepted);
          }
          return int(QDialog::Rejected);
        },
        [&](QMessageBox::Icon, const QString &title, const QString &text, QMessageBox::StandardButtons) {
          // Each message box is recorded as title and text and dismissed with Ok.
          shown.messages << title + QLatin1Char('|') + text;
          return QMessageBox::Ok;
        },
        [&](const QString &, const QString &) { return answers.folder; },
    });
    return add_logic(nullptr, db);
  }

  // A folder of the given entries, every file dated `modified`.
  QString folder(const QString &name, const QStringList &entries, const QDateTime &modified = {}) {
    const QString path = dir.filePath(name);
    QDir().mkpath(path);
    QImage png(8, 8, QImage::Format_RGB888);
    png.fill(Qt::red);
    for (const QString &entry : entries) {
      const QString file = path + QLatin1Char('/') + entry;
      // Only .png entries, matched case-insensitively, become decodable 8x8 images; every other
      // entry is the one-byte file write_file makes, a photo by name but not by content.
      if (entry.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        png.save(file, "PNG");
      } else {
        test::write_file(file);
      }
      // A default, invalid modified leaves the times as created; otherwise each file is reopened
      // read-write so its modification time can be set, the date an album falls back to without
      // EXIF.
      if (modified.isValid()) {
        QFile f(file);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(modified, QFileDevice::FileModificationTime);
      }
    }
    return path;
  }

  QTemporaryDir dir;
  DBManager db;
  Shown shown;
};

TEST_F(AlbumCreationTest, EndsWithoutAChangeWhenTheUserStopsOrTheFolderIsUnusable) {
  const QString other_endings =
      folder(QStringLiteral("webp"), {QStringLiteral("a.webp"), QStringLiteral("b.bmp"), QStringLiteral("c.tif")});
  const QString photos = folder(QStringLiteral("photos"), {QStringLiteral("a.png")});
  // A plain file picked as the folder: it cannot be listed, so the action shows a message box
  // instead of the no-photos dialog.
  const QString not_a_folder = test::write_file(dir.filePath(QStringLiteral("file.jpg")));
  const QString no_photos_dialog = QStringLiteral(
      "confirm:Không tìm thấy ảnh|Thư mục này không có file JPG/JPEG/PNG hợp lệ.|OK|no hidden");
  // Each case gives the answers, the dialogs expected in order, and the title of the one message
  // box expected, or null for none.
  const struct {
    const char *name;
    Answers answers;
    QStringList dialogs;
    const char *message_title;
  } cases[] = {
      {"folder chooser cancelled", {QString(), QStringLiteral("An")}, {}, nullptr},
      {"only webp, bmp and tif photos", {other_endings, QStringLiteral("An")}, {no_photos_dialog}, nullptr},
      {"folder that cannot be listed", {not_a_folder, QStringLiteral("An")}, {}, "Không đọc được thư mục"},
      {"name prompt cancelled", {photos, std::nullopt}, {QStringLiteral("name")}, nullptr},
      {"blank name", {photos, QStringLiteral("   ")}, {QStringLiteral("name")}, nullptr},
  };
  // shown is reset for each case, but the catalog is not; an album wrongly added by one case would
  // also fail the empty-catalog check of every later case.
  for (const auto &c : cases) {
    shown = {};
    EXPECT_FALSE(run(c.answers)) << c.name;
    EXPECT_EQ(shown.dialogs, c.dialogs) << c.name;
    EXPECT_EQ(shown.messages.size(), c.message_title ? 1 : 0) << c.name;
    // Only the title before the separator is compared; the message text after it is not checked.
    if (c.message_title && !shown.messages.isEmpty()) {
      EXPECT_TRUE(shown.messages.first().startsWith(QString::fromUtf8(c.message_title) + QLatin1Char('|'))) << c.name;
    }
    EXPECT_TRUE(db.get_all().empty()) << c.name;
  }
}

TEST_F(AlbumCreationTest, StoresTheAlbumWithItsCoverCountDateAndPermissions) {
  const QDateTime modified(QDate(2001, 2, 3), QTime(12, 0));
  // Two PNGs whose endings differ only in case, plus a webp and a text file: a count of 2 shows
  // that the ending is matched without regard to case and the other two are left out.
  const QString photos = folder(QStringLiteral("Khách A"),
                                {QStringLiteral("IMG_0002.PNG"), QStringLiteral("img_0001.png"),
                                 QStringLiteral("c.webp"), QStringLiteral("notes.txt")},
                                modified);
  // The name is trimmed of surrounding spaces, but its markup is kept as text.
  ASSERT_TRUE(run({photos, QStringLiteral("  Khách <b>A</b>  ")}));
  ASSERT_TRUE(run({photos, QStringLiteral("Khách B")})) << "the same folder makes a second album";

  const std::vector<AlbumRecord> rows = db.get_all();
  ASSERT_EQ(rows.size(), 2u);
  // get_all lists the newest album first, so the album from the first run is rows[1].
  const AlbumRecord &first = rows[1];
  EXPECT_EQ(first.name, QStringLiteral("Khách <b>A</b>"));
  EXPECT_EQ(first.path, photos);
  // The cover is the first photo of the folder's listing, unsorted.
  EXPECT_EQ(first.thumb, QDir(photos).filePath(list_photo_names(photos).first()));
  EXPECT_EQ(first.count, 2);
  EXPECT_EQ(first.created_at, QStringLiteral("03/02/2001")) << "a PNG has no EXIF date: its modification date";
  EXPECT_EQ(first.final_path, QString());
  EXPECT_EQ(first.paid, 0);
  EXPECT_EQ(first.drive_original_uploaded, 0);
  EXPECT_EQ(first.drive_final_uploaded, 0);
  EXPECT_FALSE(first.last_drive_sync.has_value());
  // public_id is 24 lowercase hex digits and differs between the two albums even though they share
  // a folder.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(first.public_id.value_or(QString())).hasMatch());
  EXPECT_NE(first.public_id, rows[0].public_id);
  EXPECT_GT(rows[0].id, first.id) << "the newest album comes first";
}

TEST_F(AlbumCreationTest, TheFirstPhotosExifDateIsTheAlbumDate) {
  const QString photos = dir.filePath(QStringLiteral("dated"));
  QDir().mkpath(photos);
  // A 16x12 JPEG whose EXIF original date is 2000:01:31; the album date comes out day first, as
  // 31/01/2000.
  vips::VImage image = test::stored_photo(16, 12, 1, test::photo_like);
  image.set("exif-ifd2-DateTimeOriginal", "2000:01:31 10:00:00");
  test::save_jpeg(image, photos + QStringLiteral("/IMG_0001.JPG"));
  ASSERT_TRUE(run({photos, QStringLiteral("An")}));
  EXPECT_EQ(db.get_all().front().created_at, QStringLiteral("31/01/2000"));
}

#if defined(Q_OS_LINUX)
// Entries a camera card or a careless copy leaves behind: a FIFO named like
// the first photo (reading its date must not wait for a writer), and names
// that are not UTF-8 (left out: the cover is a file that exists).
TEST_F(AlbumCreationTest, HostileEntriesStillGiveADatedAlbumWithACoverThatExists) {
  const QString fifo_folder = folder(QStringLiteral("fifo"), {});
  // mkfifo returns 0 on success; the FIFO is the folder's only entry, so it is both the cover and
  // the source of the date.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo_folder + QStringLiteral("/IMG_1.jpg")).constData(), 0600), 0);
  const QString card_folder = folder(QStringLiteral("card"), {});
  // Two names holding bytes that are not valid UTF-8, and one plain name, each created empty
  // through the C library so the raw bytes reach the file system as they are.
  for (const char *name : {"\xe9t\xe9_1.jpg", "\xe9t\xe9_2.jpg", "ok_3.jpg"}) {
    std::FILE *out = std::fopen((QFile::encodeName(card_folder) + '/' + name).constData(), "wb");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
  }
  ASSERT_TRUE(run({fifo_folder, QStringLiteral("FIFO")}));
  ASSERT_TRUE(run({card_folder, QStringLiteral("Thẻ cũ")}));

  const QRegularExpression date(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}$"));
  // Each album needs a dd/mm/yyyy date, one photo and a cover on disk: the FIFO folder counts its
  // single entry, and the card folder counts only ok_3.jpg.
  for (const AlbumRecord &album : db.get_all()) {
    SCOPED_TRACE(album.name.value_or(QString()).toStdString());
    EXPECT_TRUE(date.match(album.created_at.value_or(QString())).hasMatch())
        << album.created_at.value_or(QString()).toStdString();
    EXPECT_EQ(album.count, 1);
    EXPECT_TRUE(QFileInfo::exists(album.thumb.value_or(QString())));
  }
  // The card album was added last, so it is listed first, and its cover is the one name that is
  // valid UTF-8.
  EXPECT_EQ(db.get_all().front().thumb, card_folder + QStringLiteral("/ok_3.jpg"));
}
#endif

}  // namespace
