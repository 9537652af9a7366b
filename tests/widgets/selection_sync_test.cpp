// The client-selection sync against the gallery backend over loopback, on
// real folders and the real catalog, with the real progress page and its
// history cards. Passes run on worker threads: each test waits for a pass
// to finish.
#include "ui/selection/selection_sync.h"
#include "cloud_emulator.h"
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/catalog/selection_copies.h"
#include "core/clock/clock.h"
#include "core/cloud/backend_client.h"
#include "core/net/http_client.h"
#include "core/upload/uploader_thread.h"
#include "support/drive_fixture.h"
#include "support/emulator_suite.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "ui/upload/upload_page.h"
#include "ui/upload/upload_task_card.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

using namespace kestrin;
using namespace kestrin::ui;
using selection::FsError;
using selection::FsErrorKind;
using selection::NativePath;

namespace {

using TestAccount = test::PhotographerAccount;
using emulator::Fault;

// Name of the subfolder inside each album folder where the client's picks are copied.
const QString SEL = selection::SELECTION_FOLDER_NAME;
// The same words in composed and decomposed Unicode. The two strings differ code point by code
// point, so as file names they make two files.
const QString NFC = QStringLiteral("Ảnh cưới").normalized(QString::NormalizationForm_C);
const QString NFD = QStringLiteral("Ảnh cưới").normalized(QString::NormalizationForm_D);

// The test's handle on one catalog album and the links it published.
struct Album {
  std::int64_t id = 0;
  QString name;
  QString folder;
  QString public_id;
  QStringList links;  // one per file row, in the order given
};

// Each test gets a catalog in a temporary folder, a real UploadPage that shows history cards, and
// a SelectionSync wired to the fixture through hooks. Backend calls go to the emulator, printed
// lines and notifications are collected, the clock is manual, and every file copy first asks
// copy_fault.
class SelectionSyncTest : public test::EmulatorSuite {
 protected:
  // Members start in declaration order, so dir exists before db, and state before page. sync is
  // built last, by restart.
  SelectionSyncTest() : db(dir.path()), page(db, state, UploadServices{}) {
    // The trash lives in the data folder, which a desktop session always has.
    QDir().mkpath(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")));
    restart();
  }

  // A new sync on the same catalog, as after the program was started again.
  void restart(int workers = 4, selection::NameForm form = selection::NameForm::AsStored) {
    // The old sync is destroyed before the new one is made, so two never work on the catalog and
    // page at once.
    sync.reset();
    SelectionHooks hooks;
    hooks.backend = [this] { return backend(); };
    hooks.print = [this](const QString &line) { printed << line; };
    hooks.clock = &clock;
    hooks.window_hidden = [this] { return window_hidden; };
    hooks.notify = [this](const QString &title, const QString &text) {
      notified << title + QStringLiteral(" | ") + text;
    };
    hooks.copy_fault = [this](const NativePath &source, const NativePath &name) -> std::optional<FsError> {
      // Adds 1 for each copy made on a worker thread and 1000 for each on the GUI thread. A total
      // of 3 therefore means three copies, all off the window's thread.
      copy_threads.fetch_add(QThread::currentThread() == qApp->thread() ? 1000 : 1);
      // set_fault swaps the function from the test thread while workers call it, so both sides
      // take fault_mutex.
      const std::lock_guard lock(fault_mutex);
      // With no fault set, nullopt lets the copy go ahead.
      return fault ? fault(selection::display_path(source), selection::display_path(name)) : std::nullopt;
    };
    hooks.name_form = form;
    // restart(1) is used where albums must be handled one at a time, in the catalog's order.
    hooks.workers = workers;
    sync = std::make_unique<SelectionSync>(db, &page, std::move(hooks));
  }

  void set_fault(std::function<std::optional<FsError>(const QString &, const QString &)> f) {
    const std::lock_guard lock(fault_mutex);
    fault = std::move(f);
  }

  // A new client for each use, built from the emulator's URLs and secret and the test account.
  BackendClient backend() {
    return BackendClient(QString::fromStdString(emu_->api_base_url()), QString::fromStdString(emu_->web_base_url()),
                         QString::fromStdString(emu_->api_secret()), account);
  }

  // One whole pass, as a tick of the timer starts it.
  void pass() {
    // The spy exists before the pass starts. If the pass finished during the call, the signal is
    // already recorded and no wait is needed.
    QSignalSpy done(sync.get(), &SelectionSync::pass_finished);
    sync->auto_filter_selected_photos();
    if (done.isEmpty()) {
      ASSERT_TRUE(done.wait(60000));
    }
    ASSERT_FALSE(sync->pass_running());
  }

  // An album folder `parent/name` holding `files`, in the catalog with likes
  // allowed, published with one file row per file (in the gallery's
  // download form) unless `published` is false.
  Album add_album(const QString &parent, const QString &name, const QStringList &files, bool published = true) {
    Album a;
    a.name = name;
    a.folder = dir.filePath(parent + QLatin1Char('/') + name);
    QDir().mkpath(a.folder);
    for (const QString &f : files) test::write_file(a.folder + QLatin1Char('/') + f, f.toUtf8());
    a.public_id = generate_album_public_id();
    // The photo count equals the number of files, and the creation date is fixed.
    a.id = db.create_album(name, a.folder, QString(), files.size(), QStringLiteral("01/02/2025"), a.public_id);
    std::vector<AlbumFileRow> rows;
    for (qsizetype i = 0; i < files.size(); ++i) {
      // Each link carries the public id and the row index in the gallery's download form. A
      // thumbnail-form link with the same id can then be matched to it.
      a.links << QStringLiteral("https://drive.example/uc?id=%1-%2&export=download").arg(a.public_id).arg(i);
      rows.push_back({a.public_id, files[i], a.links.back(), QStringLiteral("original")});
    }
    publish(a, rows);
    // An unpublished album still gets its rows on the backend; only the catalog mark is skipped.
    if (published) db.mark_album_published(a.id, QStringLiteral("2025-02-01T10:00:00Z"));
    return a;
  }

  // Sends the album with its photo links in row order, then replaces its file rows.
  void publish(Album &a, const std::vector<AlbumFileRow> &rows) {
    BackendClient client = backend();
    QStringList links;
    for (const auto &r : rows) links << r.photo_url;
    client.sync_album_to_supabase(a.public_id, a.name, links);
    client.replace_album_files(a.public_id, rows);
  }

  void like(const Album &a, int file, bool liked = true) { like_link(a, a.links[file], liked); }
  void like_link(const Album &a, const QString &link, bool liked = true) {
    // Sets the like directly in the emulator's state, without going through the gallery form.
    emu_->set_selected(a.public_id.toStdString(), link.toStdString(), liked);
  }

  QStringList selection_files(const Album &a) const {
    // Only files directly in the selection folder, sorted, so comparisons never depend on
    // directory order.
    QStringList names = QDir(a.folder + QLatin1Char('/') + SEL).entryList(QDir::Files);
    names.sort();
    return names;
  }

  // Backend requests that asked about the album.
  std::size_t asked(const Album &a) const {
    std::size_t n = 0;
    for (const auto &r : emu_->requests_to("/api/selected-photos"))
      n += r.param("album_id") == a.public_id.toStdString();
    return n;
  }

  std::vector<SelectionCopy> records(const Album &a) {
    // Reads the album's recorded copies through a separate store on the same catalog file.
    return SelectionCopyStore(db.file_path()).get_selection_copies(a.id);
  }

  // Turns the event loop until `done` holds; false after `ms`.
  static bool wait_until(const std::function<bool()> &done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.hasExpired(ms)) return false;
      // qWait keeps the event loop turning, so queued signals from the worker threads reach the
      // page.
      QTest::qWait(10);
    }
    return true;
  }

  // Null unless there is exactly one card, so asserting non-null also asserts that count.
  UploadTaskCard *only_card() const { return page.cards().size() == 1 ? page.cards().first() : nullptr; }

  QTemporaryDir dir;
  DBManager db;
  WindowState state;
  UploadPage page;
  TestAccount account;
  ManualClock clock;
  QStringList printed;
  QStringList notified;
  // Read by the window_hidden hook; a test sets it to stand for the window being in the tray.
  bool window_hidden = false;
  std::mutex fault_mutex;
  std::function<std::optional<FsError>(const QString &source, const QString &name)> fault;
  // Counted by the copy hook; restart gives the weighting.
  std::atomic_int copy_threads{0};
  std::unique_ptr<SelectionSync> sync;
};

TEST_F(SelectionSyncTest, LikingOnThePublicPageCopiesTheFamilyAndUnlikingTakesItOut) {
  const Album album = add_album(QStringLiteral("2025"), QStringLiteral("Cưới An"),
                                {QStringLiteral("IMG_0012.jpg"), QStringLiteral("IMG_0013.jpg"),
                                 QStringLiteral("IMG_0012 (1).jpg"), QStringLiteral("IMG_00120.jpg")});
  // Files of the same base name elsewhere in the shoot folder, one in a subfolder and one in
  // another letter case.
  test::write_file(dir.filePath(QStringLiteral("2025/RAW/IMG_0012.CR2")));
  test::write_file(dir.filePath(QStringLiteral("2025/RAW/sub/img_0012.xmp")));
  // A second album in the same parent with one file of that name and likes turned off.
  const Album off = add_album(QStringLiteral("2025"), QStringLiteral("Likes off"), {QStringLiteral("IMG_0012.jpg")});
  db.update_likes(off.id, 0);
  like(off, 0);

  // The client's like, through the public gallery page's form.
  HttpRequest form;
  // The like goes through the emulator's public gallery form, which answers with a 303 redirect.
  form.method = "POST";
  form.url = emu_->base_url() + "/gallery/like";
  form.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The link is percent-encoded because it holds "?", "=" and "&".
  form.body = HttpBody("id=" + album.public_id.toStdString() +
                       "&photo_url=" + percent_encode(album.links[0].toStdString()) + "&liked=1");
  ASSERT_EQ(http_request(form).status, 303);

  pass();
  // Only IMG_0012's family is copied. "IMG_0012 (1).jpg" and "IMG_00120.jpg" share a prefix but
  // not the base name, and the xmp matches whatever its letter case.
  EXPECT_EQ(selection_files(album), (QStringList{QStringLiteral("IMG_0012.CR2"), QStringLiteral("IMG_0012.jpg"),
                                                 QStringLiteral("img_0012.xmp")}));
  ASSERT_NE(only_card(), nullptr);
  UploadTaskCard *card = only_card();
  EXPECT_EQ(card->lbl_title->text(), QStringLiteral("Tự lọc ảnh khách chọn"));
  EXPECT_EQ(card->lbl_sub->text(), QStringLiteral("Cưới An"));
  // Four matches: the other album's IMG_0012.jpg comes second and counts, as
  // its destination exists by then.
  EXPECT_EQ(card->lbl_status->text(), QStringLiteral("Hoàn tất • 4 file"));
  EXPECT_EQ(card->progress->value(), 100);
  // An album with likes off is never asked about.
  EXPECT_EQ(asked(off), 0u);
  EXPECT_FALSE(QFileInfo::exists(off.folder + QLatin1Char('/') + SEL));
  // The work was done off the window's thread.
  EXPECT_EQ(copy_threads.load(), 3);

  // Unchanged: asked again, nothing done, no new card.
  emu_->clear_requests();
  pass();
  // An unchanged pass still makes two backend requests and adds no card.
  EXPECT_EQ(emu_->requests_to("/api/").size(), 2u);
  EXPECT_EQ(page.cards().size(), 1);

  // The last pick unliked: acted on when the next pass confirms it.
  like(album, 0, false);
  pass();
  // The first pass that sees no picks leaves the three files; the second takes them out.
  EXPECT_EQ(selection_files(album).size(), 3);
  pass();
  EXPECT_TRUE(selection_files(album).isEmpty());
  ASSERT_EQ(only_card(), card);
  // The album's later report reuses the same card.
  EXPECT_EQ(card->lbl_status->text(), QStringLiteral("Đã xóa 3 ảnh khách bỏ chọn\nĐã chuyển vào Thùng rác"));
  // In the trash, not gone.
  const QString trash = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Trash/files");
  // Taken-out files go to the freedesktop trash under XDG_DATA_HOME.
  EXPECT_TRUE(QDir(trash).entryList(QDir::Files).contains(QStringLiteral("img_0012.xmp")));
  // printed collects error lines; none are expected here.
  EXPECT_TRUE(printed.isEmpty()) << printed.join(QLatin1Char('\n')).toStdString();
}

// What stays in the selection folder when the client unlikes one photo.
TEST_F(SelectionSyncTest, AnUnlikeTakesOutOnlyWhatNoPickStillNeedsAndNothingThePhotographerChanged) {
  struct Case {
    const char *what;
    QStringList files;  // under the shoot folder; the album folder is "Album"
    QStringList rows;   // the file name of each published row
    QList<int> liked;   // rows
    int unliked;
    // Runs between the first pass and the unlike, to change the selection folder by hand.
    std::function<void(const QString &selection)> meanwhile;
    QStringList stays;
    selection::NameForm form = selection::NameForm::AsStored;
  };
  // Unliking the final row keeps the same-named original's family. Case twins match each other's
  // family, so unliking A.jpg keeps both. NFC and NFD names compared as stored are two families,
  // so only the NFD one stays; compared normalised, they are one family and both stay. A retouched
  // copy and a hand-added file are kept, while the hand case's IMG_3.jpg leaves.
  const QList<Case> cases = {
      {"nothing else needs it", {"Album/IMG_4.jpg", "RAW/IMG_4.CR2"}, {"IMG_4.jpg"}, {0}, 0, {}, {}},
      {"original and final with the same name",
       {"Album/IMG_1.jpg", "Album - Final/IMG_1.jpg", "RAW/IMG_1.CR2"},
       {"IMG_1.jpg", "IMG_1.jpg"},
       {0, 1},
       1,
       {},
       {"IMG_1.CR2", "IMG_1.jpg"}},
      {"case twins", {"Album/A.jpg", "Album/a.jpg"}, {"A.jpg", "a.jpg"}, {0, 1}, 0, {}, {"A.jpg", "a.jpg"}},
      {"NFC and NFD twins: two files",
       {"Album/" + NFC + ".jpg", "Album/" + NFD + ".jpg"},
       {NFC + ".jpg", NFD + ".jpg"},
       {0, 1},
       0,
       {},
       {NFD + ".jpg"}},
      {"NFC and NFD twins: names compared normalised",
       {"Album/" + NFC + ".jpg", "Album/" + NFD + ".jpg"},
       {NFC + ".jpg", NFD + ".jpg"},
       {0, 1},
       0,
       {},
       {NFC + ".jpg", NFD + ".jpg"},
       selection::NameForm::Nfc},
      {"a retouched copy",
       {"Album/IMG_2.jpg", "RAW/IMG_2.CR2"},
       {"IMG_2.jpg"},
       {0},
       0,
       [](const QString &sel) {
         QFile f(sel + QStringLiteral("/IMG_2.jpg"));
         ASSERT_TRUE(f.open(QIODevice::Append));
         f.write("retouched");
       },
       {"IMG_2.jpg"}},
      {"a file added by hand",
       {"Album/IMG_3.jpg"},
       {"IMG_3.jpg"},
       {0},
       0,
       [](const QString &sel) { test::write_file(sel + QStringLiteral("/IMG_3.psd"), "layers"); },
       {"IMG_3.psd"}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own sync with its name form, and its own shoot folder: table0, table1 and
    // so on.
    restart(4, c.form);
    const QString shoot = QStringLiteral("table%1").arg(n++);
    for (const QString &f : c.files) test::write_file(dir.filePath(shoot + QLatin1Char('/') + f), f.toUtf8());
    // An album with no files of its own; its rows are published next with the case's names.
    Album album = add_album(shoot, QStringLiteral("Album"), {});
    std::vector<AlbumFileRow> rows;
    for (qsizetype i = 0; i < c.rows.size(); ++i) {
      album.links << QStringLiteral("https://drive.example/uc?id=%1-%2&export=download").arg(album.public_id).arg(i);
      // The first row is published as the original and each later row as a final.
      rows.push_back({album.public_id, c.rows[i], album.links.back(), i == 0 ? "original" : "final"});
    }
    publish(album, rows);
    for (const int i : c.liked) like(album, i);
    pass();
    if (c.meanwhile) c.meanwhile(album.folder + QLatin1Char('/') + SEL);
    like(album, c.unliked, false);
    pass();
    pass();  // confirms an unlike of the last pick
    QStringList stays = c.stays;
    stays.sort();
    EXPECT_EQ(selection_files(album), stays);
  }
  // The photographer's own files are said to be kept.
  EXPECT_EQ(page.cards().first()->lbl_status->text(),
            QStringLiteral("Đã xóa 1 ảnh khách bỏ chọn\nĐã chuyển vào Thùng rác\n"
                           "Giữ lại 1 file đã sửa hoặc thêm tay: IMG_3.psd"));
  EXPECT_TRUE(printed.isEmpty()) << printed.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SelectionSyncTest, CopiesAreKnownAgainAfterARestart) {
  const Album album = add_album(QStringLiteral("r"), QStringLiteral("Album"),
                                {QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_2.jpg")});
  like(album, 0);
  like(album, 1);
  pass();
  EXPECT_EQ(records(album).size(), 2u);

  // A new sync on the same catalog reads back the copies recorded before. It can therefore still
  // take out what the client unlikes.
  restart();
  pass();  // the first pass after a start: everything counts as added
  EXPECT_EQ(page.cards().first()->lbl_status->text(), QStringLiteral("Hoàn tất • 2 file"));
  like(album, 0, false);
  pass();
  EXPECT_EQ(selection_files(album), QStringList{QStringLiteral("IMG_2.jpg")});
  ASSERT_EQ(records(album).size(), 1u);
  // The record of the taken-out copy is dropped and the other is kept.
  EXPECT_EQ(records(album).front().file_name, QStringLiteral("IMG_2.jpg"));
}

// A photo exported again over itself after the client picked it: the copy
// follows it while it is still the copy made.
TEST_F(SelectionSyncTest, APickWhoseSourceWasReplacedIsCopiedAgainUnlessThePhotographerChangedTheCopy) {
  struct Case {
    const char *name;  // of the album and its photo's base name
    bool replace_source;
    bool edit_copy;
  };
  // Replaced rewrites only the source, Retouched rewrites both the source and the copy, and
  // Unchanged rewrites neither.
  const Case cases[] = {
      {"Replaced", true, false},
      {"Retouched", true, true},
      {"Unchanged", false, false},
  };
  const QString trash = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Trash/files");
  // Returns a marker instead of failing when the file is absent, so the comparison shows it.
  const auto read = [](const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  };
  std::vector<Album> albums;
  for (const Case &c : cases) {
    const QString base = QString::fromLatin1(c.name);
    albums.push_back(add_album(base, base, {base + QStringLiteral(".jpg")}));
    // A same-named RAW beside it, never published itself.
    test::write_file(albums.back().folder + QLatin1Char('/') + base + QStringLiteral(".CR2"), "raw");
    like(albums.back(), 0);
  }
  pass();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    const Album &a = albums[i];
    const QString jpg = QString::fromLatin1(c.name) + QStringLiteral(".jpg");
    // After the first pass, each selection holds the jpg and its RAW.
    ASSERT_EQ(selection_files(a).size(), 2) << c.name;
    if (c.replace_source) {
      // "colour fixed" is 12 bytes, the size the record must carry after the copy is made again.
      const QString source = test::write_file(a.folder + QLatin1Char('/') + jpg, "colour fixed");
      // A later time as well, whatever the clock's resolution.
      QFile f(source);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.setFileTime(QFileInfo(source).lastModified().addSecs(10), QFileDevice::FileModificationTime));
    }
    if (c.edit_copy) test::write_file(a.folder + QLatin1Char('/') + SEL + QLatin1Char('/') + jpg, "retouched");
  }
  // Card texts keyed by album name, to show later that the unchanged album got no new report.
  QHash<QString, QString> status_before;
  for (UploadTaskCard *card : page.cards()) status_before.insert(card->lbl_sub->text(), card->lbl_status->text());

  pass();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    const Album &a = albums[i];
    const QString base = QString::fromLatin1(c.name);
    const QString copy = a.folder + QLatin1Char('/') + SEL + QLatin1Char('/') + base + QStringLiteral(".jpg");
    const auto record = [&] {
      for (const SelectionCopy &r : records(a)) {
        if (r.file_name == base + QStringLiteral(".jpg")) return std::optional<SelectionCopy>(r);
      }
      return std::optional<SelectionCopy>();
    };
    QString status;
    for (UploadTaskCard *card : page.cards()) {
      if (card->lbl_sub->text() == base) status = card->lbl_status->text();
    }
    // The RAW, unchanged, is never taken out.
    EXPECT_EQ(selection_files(a).size(), 2) << c.name;
    EXPECT_FALSE(QFileInfo::exists(trash + QLatin1Char('/') + base + QStringLiteral(".CR2"))) << c.name;
    if (c.replace_source && !c.edit_copy) {
      EXPECT_EQ(read(copy), QByteArray("colour fixed"));
      // The trashed old copy still holds the first content, which add_album wrote as the file's
      // own name.
      EXPECT_EQ(read(trash + QLatin1Char('/') + base + QStringLiteral(".jpg")), base.toUtf8() + ".jpg");
      ASSERT_TRUE(record());
      EXPECT_EQ(record()->source_size, 12);
      EXPECT_EQ(record()->size, 12);
      EXPECT_EQ(status, QStringLiteral("Hoàn tất • 2 file\nĐã thay 1 file bằng bản mới\nĐã chuyển vào Thùng rác"));
    } else if (c.edit_copy) {
      EXPECT_EQ(read(copy), QByteArray("retouched"));
      EXPECT_FALSE(QFileInfo::exists(trash + QLatin1Char('/') + base + QStringLiteral(".jpg")));
      // The photographer's own from now on: never taken out, not said again.
      EXPECT_FALSE(record());
      EXPECT_EQ(status, QStringLiteral("Giữ lại 1 file đã sửa hoặc thêm tay: Retouched.jpg"));
    } else {
      EXPECT_EQ(read(copy), base.toUtf8() + ".jpg");
      EXPECT_FALSE(QFileInfo::exists(trash + QLatin1Char('/') + base + QStringLiteral(".jpg")));
      EXPECT_EQ(status, status_before.value(base)) << "no new report";
    }
  }

  // The next pass finds nothing more to do.
  QHash<QString, QString> status_after;
  for (UploadTaskCard *card : page.cards()) status_after.insert(card->lbl_sub->text(), card->lbl_status->text());
  // The trash listing before the extra pass, which must add nothing to it.
  const auto trashed = QDir(trash).entryList(QDir::Files);
  pass();
  for (UploadTaskCard *card : page.cards())
    EXPECT_EQ(card->lbl_status->text(), status_after.value(card->lbl_sub->text()));
  EXPECT_EQ(QDir(trash).entryList(QDir::Files), trashed);
  EXPECT_TRUE(printed.isEmpty()) << printed.join(QLatin1Char('\n')).toStdString();
}

// End to end with the real upload job: a like given before the photo was
// exported again still maps to its Drive file, which the next upload replaced
// in place (same id, same link), and the next pass copies the new version.
TEST_F(SelectionSyncTest, ALikeGivenBeforeTheReplacementStillMapsToTheFileAndCopiesTheNewVersion) {
  Album a;
  a.name = QStringLiteral("Lan & Minh");
  a.folder = dir.filePath(QStringLiteral("job/") + a.name);
  QDir().mkpath(a.folder);
  const QString photo = test::write_file(a.folder + QStringLiteral("/IMG_1.jpg"), "first edit");
  test::write_file(a.folder + QStringLiteral("/IMG_2.jpg"), "IMG_2.jpg");
  a.public_id = generate_album_public_id();
  a.id = db.create_album(a.name, a.folder, QString(), 2, QStringLiteral("01/02/2025"), a.public_id);
  // The upload job's input. The Drive folder ids start empty and are filled by the
  // folder_ids_ready handler, so the second upload targets the same folders.
  UploadJobInput input;
  input.album_id = a.id;
  input.album_name = a.name;
  input.public_id = a.public_id;
  input.folder_path = a.folder;
  input.original_folder_name = QStringLiteral("Ảnh Gốc");
  input.edited_folder_name = QStringLiteral("Ảnh Đã Sửa");
  UploadServices services;
  // Both services point at the emulator.
  services.make_drive = [this] { return get_drive_service(test::emulator_drive_config(*emu_)); };
  services.make_backend = [this] { return std::make_unique<BackendClient>(backend()); };
  const auto upload = [&] {
    // The job runs on its own thread. The DirectConnection handlers run there and write the
    // captured locals before wait returns.
    UploaderThread job(input, services);
    QObject::connect(
        &job, &UploaderThread::folder_ids_ready, &job,
        [&](const QString &album, const QString &originals, const QString &finals) {
          input.drive_album_folder_id = album;
          input.drive_original_folder_id = originals;
          input.drive_final_folder_id = finals;
        },
        Qt::DirectConnection);
    std::pair<bool, QString> end;
    QObject::connect(
        &job, &UploaderThread::finished, &job,
        [&](bool ok, const QString &message) {
          end = {ok, message};
        },
        Qt::DirectConnection);
    job.start();
    EXPECT_TRUE(job.wait(test::PATIENCE_MS));
    EXPECT_TRUE(end.first) << end.second.toStdString();
    // The finish message is returned for the caller to check.
    return end.second;
  };
  // The album's published image links as the emulator holds them.
  const auto images = [&] { return (*emu_->album(a.public_id.toStdString()))["images"]; };
  upload();
  // Marked published so the sync asks about this album.
  db.mark_album_published(a.id, QStringLiteral("2025-02-01T10:00:00Z"));
  const nlohmann::json links = images();
  ASSERT_EQ(links.size(), 2u);
  const QString liked = QString::fromStdString(links[0].get<std::string>());  // IMG_1.jpg, in natural order
  like_link(a, liked);
  pass();
  const QString copy = a.folder + QLatin1Char('/') + SEL + QStringLiteral("/IMG_1.jpg");
  const auto read = [](const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  };
  ASSERT_EQ(read(copy), QByteArray("first edit"));

  // The retouch the client asked for, exported over the photo and uploaded.
  test::write_file(photo, "second edit, colour fixed");
  {
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Ten seconds later, so the upload sees a changed file whatever the filesystem's time
    // resolution.
    ASSERT_TRUE(f.setFileTime(QFileInfo(photo).lastModified().addSecs(10), QFileDevice::FileModificationTime));
  }
  EXPECT_TRUE(upload().contains(QStringLiteral(" • cập nhật 1 ảnh • ")));
  // The links are unchanged because the Drive file was replaced in place, so the like still points
  // at it.
  EXPECT_EQ(images(), links);
  EXPECT_EQ((*emu_->album(a.public_id.toStdString()))["selected"], nlohmann::json::array({liked.toStdString()}));
  // id_of_link takes the Drive id from the liked link; that file now holds the second edit.
  EXPECT_EQ(emu_->drive_content(test::id_of_link(liked)), "second edit, colour fixed");

  pass();
  EXPECT_EQ(read(copy), QByteArray("second edit, colour fixed"));
  const QString trash = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Trash/files");
  // The copy it replaced, in the trash (under another name when an earlier
  // test left one of that name there).
  QList<QByteArray> trashed;
  for (const QString &name : QDir(trash).entryList({QStringLiteral("IMG_1*")}, QDir::Files)) {
    trashed << read(trash + QLatin1Char('/') + name);
  }
  EXPECT_TRUE(trashed.contains(QByteArray("first edit")));
  EXPECT_EQ(selection_files(a), QStringList{QStringLiteral("IMG_1.jpg")});
}

TEST_F(SelectionSyncTest, AnAnswerThatRemovesEveryPickIsActedOnOnlyWhenTheNextPassConfirmsIt) {
  const Album album = add_album(QStringLiteral("e"), QStringLiteral("Album"),
                                {QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_2.jpg")});
  like(album, 0);
  like(album, 1);
  pass();
  const QStringList both = {QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_2.jpg")};
  ASSERT_EQ(selection_files(album), both);

  // One empty answer (maintenance), one of an album made anew that keeps
  // none of the picks, then the real selection again.
  for (const char *once : {"[]", R"([{"photo_url": "https://drive.example/uc?id=other&export=download"}])"}) {
    // times(1) limits the fault to a single request on that path.
    emu_->add_fault(Fault::answer(200, once).on("/api/selected-photos").times(1));
    pass();
    EXPECT_EQ(selection_files(album), both) << once;
    pass();
    EXPECT_EQ(selection_files(album), both) << once;
  }
  // No removal was reported during the one-off answers.
  EXPECT_EQ(page.cards().first()->lbl_status->text(), QStringLiteral("Hoàn tất • 2 file"));

  // The client really unlikes both: the second empty answer confirms it.
  like(album, 0, false);
  like(album, 1, false);
  pass();
  // One answer without picks is not acted on yet.
  EXPECT_EQ(selection_files(album), both);
  pass();
  EXPECT_TRUE(selection_files(album).isEmpty());
  EXPECT_EQ(page.cards().first()->lbl_status->text(),
            QStringLiteral("Đã xóa 2 ảnh khách bỏ chọn\nĐã chuyển vào Thùng rác"));
}

TEST_F(SelectionSyncTest, FailedCopiesAreSaidOnTheCardAndCopiedByTheNextPass) {
  QStringList files;
  // Names padded to two digits, IMG_01 to IMG_12, so sorted order matches the order of files.
  for (int i = 1; i <= 12; ++i) files << QStringLiteral("IMG_%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
  const Album album = add_album(QStringLiteral("full"), QStringLiteral("Album"), files);
  for (int i = 0; i < 12; ++i) like(album, i);
  // The disk fills after seven files.
  std::atomic_int copies{0};
  set_fault([&](const QString &, const QString &) -> std::optional<FsError> {
    // fetch_add returns the count before this copy, so copies 0 to 6 go ahead and every later one
    // fails.
    if (copies.fetch_add(1) < 7) return std::nullopt;
    return FsError{FsErrorKind::NoSpace, QStringLiteral("No space left on device")};
  });
  pass();
  UploadTaskCard *card = only_card();
  ASSERT_NE(card, nullptr);
  // 7 copied, and 12 − 7 = 5 reported under the no-space reason.
  EXPECT_EQ(card->lbl_status->text(), QStringLiteral("Hoàn tất • 7 file\nThiếu dung lượng: 5 file chưa copy"));
  EXPECT_EQ(card->progress->property("failed").toString(), QStringLiteral("true"));
  EXPECT_EQ(selection_files(album).size(), 7);  // no half-written file
  // One printed line per file not copied.
  ASSERT_EQ(printed.size(), 5);
  EXPECT_TRUE(printed[0].startsWith(QStringLiteral("Không copy được: ") + album.folder)) << printed[0].toStdString();

  // Space freed: the next pass copies what is missing, the one after has
  // nothing left to do.
  set_fault({});
  pass();
  EXPECT_EQ(selection_files(album), files);
  // The card now reports only the 5 copied by this pass, and its failed mark is lifted.
  EXPECT_EQ(card->lbl_status->text(), QStringLiteral("Hoàn tất • 5 file"));
  EXPECT_EQ(card->progress->property("failed").toString(), QStringLiteral("false"));
  EXPECT_EQ(records(album).size(), 12u);
  // copy_threads grows with every copy attempt, so an unchanged value shows that the next pass
  // copied nothing.
  const int before = copy_threads.load();
  pass();
  EXPECT_EQ(copy_threads.load(), before);
}

TEST_F(SelectionSyncTest, WhileAFileCopiesTheWindowShowsProgressAndATickStartsNoSecondPass) {
  const Album album = add_album(QStringLiteral("shoot"), QStringLiteral("A"), {QStringLiteral("IMG_1.jpg")});
  // Two family files in sibling folders of the shoot, so three files are picked in all.
  test::write_file(dir.filePath(QStringLiteral("shoot/B/IMG_1.CR2")));
  test::write_file(dir.filePath(QStringLiteral("shoot/C/img_1.xmp")));
  like(album, 0);
  // The second file fails; the third waits inside its copy until let go.
  QSemaphore inside, let_go;
  std::atomic_int copies{0};
  set_fault([&](const QString &, const QString &) -> std::optional<FsError> {
    // The second copy (n == 1) is refused. The third signals inside and then blocks until let_go
    // is released.
    const int n = copies.fetch_add(1);
    if (n == 1) return FsError{FsErrorKind::Denied, QStringLiteral("Permission denied")};
    if (n == 2) {
      inside.release();
      let_go.acquire();
    }
    return std::nullopt;
  });
  QSignalSpy done(sync.get(), &SelectionSync::pass_finished);
  sync->auto_filter_selected_photos();
  // The worker is now held inside the third copy.
  ASSERT_TRUE(inside.tryAcquire(1, 30000));
  // The window keeps answering: it shows the files done so far.
  ASSERT_TRUE(
      wait_until([&] { return only_card() && only_card()->lbl_status->text() == QStringLiteral("Đã copy 1/3 file"); }));
  // One of three done is 33 percent, rounded down.
  EXPECT_EQ(only_card()->progress->value(), 33);
  // A tick of the 20 s timer meanwhile starts nothing.
  const std::size_t asked_before = asked(album);
  sync->auto_filter_selected_photos();
  EXPECT_TRUE(sync->pass_running());
  EXPECT_EQ(asked(album), asked_before);
  let_go.release();
  ASSERT_TRUE(done.wait(30000));
  // Only one pass finished, so the second call started none.
  EXPECT_EQ(done.size(), 1);
  EXPECT_EQ(only_card()->lbl_status->text(),
            QStringLiteral("Hoàn tất • 2 file\nKhông có quyền truy cập: 1 file chưa copy"));
  EXPECT_EQ(only_card()->progress->value(), 100);
  ASSERT_EQ(printed.size(), 1);
  EXPECT_TRUE(printed[0].startsWith(QStringLiteral("Không copy được: "))) << printed[0].toStdString();
}

TEST_F(SelectionSyncTest, ACardCleanedAwayMidCopyIsNeverTouchedAndTheNextReportGetsANewOne) {
  const Album album =
      add_album(QStringLiteral("p"), QStringLiteral("Album"), {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
  like(album, 0);
  like(album, 1);
  QSemaphore inside, let_go;
  // exchange makes only the first copy block.
  std::atomic_bool first{true};
  set_fault([&](const QString &, const QString &) -> std::optional<FsError> {
    if (first.exchange(false)) {
      inside.release();
      let_go.acquire();
    }
    return std::nullopt;
  });
  QSignalSpy done(sync.get(), &SelectionSync::pass_finished);
  sync->auto_filter_selected_photos();
  ASSERT_TRUE(inside.tryAcquire(1, 30000));
  ASSERT_TRUE(wait_until([&] { return only_card() != nullptr; }));
  // QPointer becomes null if the page deletes the card.
  const QPointer<UploadTaskCard> removed = only_card();
  const QString status_when_removed = removed->lbl_status->text();
  page.btn_clear->click();  // "Dọn Dẹp"
  let_go.release();
  ASSERT_TRUE(done.wait(30000));
  EXPECT_EQ(selection_files(album), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
  EXPECT_TRUE(page.cards().isEmpty());
  // If the card still exists, the finishing pass left its text as it was.
  if (removed) {
    EXPECT_EQ(removed->lbl_status->text(), status_when_removed);
  }

  like(album, 1, false);
  pass();
  ASSERT_NE(only_card(), nullptr);
  // The removal report gets a new card, not the cleared one.
  EXPECT_NE(only_card(), removed.data());
  EXPECT_EQ(only_card()->lbl_status->text(), QStringLiteral("Đã xóa 1 ảnh khách bỏ chọn\nĐã chuyển vào Thùng rác"));
}

TEST_F(SelectionSyncTest, AlbumsOfOneFolderNameShareACardAndUnknownLinksFindNothing) {
  restart(1);  // one album at a time, in the catalog's order
  const Album one = add_album(QStringLiteral("x"), QStringLiteral("Khách"), {QStringLiteral("1.jpg")});
  const Album two = add_album(QStringLiteral("y"), QStringLiteral("Khách"), {QStringLiteral("2.jpg")});
  like(one, 0);
  // The second album's only like is a link that no file row has.
  emu_->set_selected(two.public_id.toStdString(), "https://drive.example/thumbnail?id=unknown&sz=w4000", true);
  pass();
  ASSERT_NE(only_card(), nullptr);
  // Both albums share one card because they have the same name. The second album, run last, leaves
  // the no-match text, while the first album's copy is still made.
  EXPECT_EQ(only_card()->lbl_status->text(), QStringLiteral("Không tìm thấy file trùng tên"));
  EXPECT_EQ(selection_files(one), QStringList{QStringLiteral("1.jpg")});
}

TEST_F(SelectionSyncTest, ALikeInThumbnailFormFindsTheFilePublishedInDownloadForm) {
  const Album album = add_album(QStringLiteral("t"), QStringLiteral("Album"), {QStringLiteral("IMG_7.jpg")});
  const QString id = QStringLiteral("%1-0").arg(album.public_id);
  // The same Drive id as the published row, but in thumbnail form.
  like_link(album, QStringLiteral("https://drive.example/thumbnail?id=%1&sz=w4000").arg(id));
  pass();
  EXPECT_EQ(selection_files(album), QStringList{QStringLiteral("IMG_7.jpg")});
}

TEST_F(SelectionSyncTest, OnlyPublishedAlbumsAreAskedAbout) {
  const Album fresh = add_album(QStringLiteral("u"), QStringLiteral("Fresh"), {QStringLiteral("1.jpg")}, false);
  const Album earlier = add_album(QStringLiteral("v"), QStringLiteral("Earlier"), {QStringLiteral("2.jpg")}, false);
  // Published before publishes were recorded: its Drive flags say so.
  db.mark_drive_uploaded(earlier.id, 1, 0, QStringLiteral("01/01/2025 10:00"));
  like(fresh, 0);
  like(earlier, 0);
  pass();
  EXPECT_EQ(asked(fresh), 0u);
  EXPECT_EQ(asked(earlier), 1u);
  EXPECT_EQ(selection_files(earlier), QStringList{QStringLiteral("2.jpg")});

  // album_published tells the running sync the album is now published, without a catalog mark set
  // here.
  sync->album_published(fresh.id);
  pass();
  EXPECT_EQ(asked(fresh), 1u);
  EXPECT_EQ(selection_files(fresh), QStringList{QStringLiteral("1.jpg")});
}

TEST_F(SelectionSyncTest, AnAlbumWhoseCallsFailWaitsLongerEachTimeWhileTheOthersGoOn) {
  restart(1);  // the first album meets the failures
  const Album failing = add_album(QStringLiteral("f"), QStringLiteral("First"), {QStringLiteral("1.jpg")});
  const Album other = add_album(QStringLiteral("s"), QStringLiteral("Second"), {QStringLiteral("2.jpg")});
  like(failing, 0);
  like(other, 0);
  // One 500 answer on the album-files call, which the first album meets.
  emu_->add_fault(Fault::error(500, "backendError").on("/api/album-files").times(1));
  pass();
  ASSERT_EQ(printed.size(), 1);
  EXPECT_TRUE(printed[0].startsWith(QStringLiteral("Lỗi auto lọc ảnh khách chọn: "))) << printed[0].toStdString();
  EXPECT_NE(printed[0].indexOf(QStringLiteral("500")), -1);
  EXPECT_TRUE(selection_files(failing).isEmpty());
  EXPECT_EQ(selection_files(other), QStringList{QStringLiteral("2.jpg")});

  // Each step: time moved on, then whether the failing album was asked.
  const auto step = [&](std::chrono::seconds later, bool expect_asked) {
    clock.advance(later);
    const std::size_t before = asked(failing);
    const std::size_t other_before = asked(other);
    pass();
    EXPECT_EQ(asked(failing) - before, expect_asked ? 1u : 0u) << "after " << later.count() << " s";
    EXPECT_EQ(asked(other) - other_before, 1u);
  };
  // After the first failure the album waits 15 s: it is not asked at 0 s or 14 s, and is asked at
  // 15 s.
  step(std::chrono::seconds(0), false);
  step(std::chrono::seconds(14), false);
  emu_->add_fault(Fault::error(500, "backendError").on("/api/album-files").times(1));
  step(std::chrono::seconds(1), true);  // 15 s: asked, fails again
  // After the second failure the wait doubles to 30 s, so 15 s is not enough.
  step(std::chrono::seconds(15), false);
  step(std::chrono::seconds(15), true);  // 30 s after the second failure
  EXPECT_EQ(selection_files(failing), QStringList{QStringLiteral("1.jpg")});
  step(std::chrono::seconds(0), true);  // well again: asked at every pass
}

TEST_F(SelectionSyncTest, NewPicksWhileTheWindowIsInTheTrayRaiseOneMessage) {
  window_hidden = true;
  const Album album =
      add_album(QStringLiteral("n"), QStringLiteral("Cưới Lan"),
                {QStringLiteral("1.jpg"), QStringLiteral("2.jpg"), QStringLiteral("3.jpg"), QStringLiteral("4.jpg")});
  like(album, 0);
  pass();  // what was liked before the start is no news
  EXPECT_TRUE(notified.isEmpty());

  like(album, 1);
  like(album, 2);
  pass();
  // Two new likes in one pass give one notification naming their count and the album.
  EXPECT_EQ(notified, QStringList{QStringLiteral("Tự lọc ảnh khách chọn | Khách vừa chọn 2 ảnh trong album Cưới Lan")});
  // A pass with no new picks notifies nothing.
  pass();
  EXPECT_EQ(notified.size(), 1);

  window_hidden = false;
  like(album, 3);
  pass();
  // With the window visible, a new pick is copied but raises no notification.
  EXPECT_EQ(notified.size(), 1);
  EXPECT_EQ(selection_files(album).size(), 4);
}

TEST_F(SelectionSyncTest, AStopEndsTheWorkBetweenFilesAndSaysWhenNoAlbumIsInWork) {
  const Album album = add_album(QStringLiteral("stop"), QStringLiteral("Album"),
                                {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")});
  for (int i = 0; i < 3; ++i) like(album, i);
  // The first copy waits inside until let go.
  QSemaphore inside, let_go;
  std::atomic_bool first{true};
  set_fault([&](const QString &, const QString &) -> std::optional<FsError> {
    if (first.exchange(false)) {
      inside.release();
      let_go.acquire();
    }
    return std::nullopt;
  });
  QSignalSpy stopped(sync.get(), &SelectionSync::stopped);
  sync->auto_filter_selected_photos();
  ASSERT_TRUE(inside.tryAcquire(1, 30000));
  // Stop requested while a copy is blocked. stopped is not emitted, and is_stopped stays false,
  // until the worker leaves that copy.
  sync->stop();
  EXPECT_TRUE(stopped.isEmpty());
  EXPECT_FALSE(sync->is_stopped());
  let_go.release();
  ASSERT_TRUE(stopped.wait(30000));
  EXPECT_TRUE(sync->is_stopped());
  // wait returns once the work has ended.
  EXPECT_TRUE(sync->wait(30000));
  // The copy under way was finished and recorded; no other was started.
  EXPECT_EQ(selection_files(album), QStringList{QStringLiteral("a.jpg")});
  EXPECT_EQ(records(album).size(), 1u);
  // No pass starts any more.
  const std::size_t before = asked(album);
  sync->auto_filter_selected_photos();
  EXPECT_FALSE(sync->pass_running());
  EXPECT_EQ(asked(album), before);
  // Still one stopped signal; the later call emitted none.
  EXPECT_EQ(stopped.size(), 1);

  // With nothing in work, the stop is said at once.
  restart();
  QSignalSpy idle(sync.get(), &SelectionSync::stopped);
  // With no pass in work, stop emits at once.
  sync->stop();
  EXPECT_EQ(idle.size(), 1);
  EXPECT_TRUE(sync->is_stopped());
}

}  // namespace
