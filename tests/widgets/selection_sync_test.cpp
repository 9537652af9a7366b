// The client-selection sync against the gallery backend over loopback, on
// real folders, with the real progress page and its history cards.
#include "ui/selection/selection_sync.h"
#include "cloud_emulator.h"
#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/google_account.h"
#include "core/net/http_client.h"
#include "core/selection/selection_files.h"
#include "support/emulator_suite.h"
#include "support/temp_home.h"
#include "ui/upload/upload_page.h"
#include "ui/upload/upload_task_card.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

using TestAccount = test::PhotographerAccount;

const QString SEL = selection::SELECTION_FOLDER_NAME;

struct Album {
  std::int64_t id = 0;
  QString folder;
  QString public_id;
  QStringList links;  // one per file, in the order given
};

struct Step {
  int progress;
  QString status;
  bool operator==(const Step &) const = default;
};

class SelectionSyncTest : public test::EmulatorSuite {
 protected:
  SelectionSyncTest() : db(dir.path()), page(db, state, UploadServices{}) {
    SelectionHooks hooks;
    hooks.backend = [this] { return backend(); };
    hooks.print = [this](const QString &line) { printed << line; };
    hooks.process_events = [this] {
      if (between_files) between_files();
      QCoreApplication::processEvents();
    };
    sync = std::make_unique<SelectionSync>(db, &page, std::move(hooks));
  }

  BackendClient backend() {
    return BackendClient(QString::fromStdString(emu_->api_base_url()), QString::fromStdString(emu_->web_base_url()),
                         QString::fromStdString(emu_->api_secret()), account);
  }

  // An album folder under `parent` holding `files`, in the catalog with
  // likes allowed, and published with one file row per file.
  Album add_album(const QString &parent, const QString &name, const QStringList &files) {
    Album a;
    a.folder = dir.filePath(parent + QLatin1Char('/') + name);
    QDir().mkpath(a.folder);
    for (const QString &f : files) test::write_file(a.folder + QLatin1Char('/') + f, f.toUtf8());
    a.public_id = generate_album_public_id();
    a.id = db.create_album(name, a.folder, QString(), files.size(), QStringLiteral("01/02/2025"), a.public_id);
    std::vector<AlbumFileRow> rows;
    for (const QString &f : files) {
      a.links << QStringLiteral("https://drive.example/uc?id=%1-%2&export=download").arg(a.public_id, f);
      rows.push_back({a.public_id, f, a.links.back(), QStringLiteral("original")});
    }
    BackendClient client = backend();
    client.sync_album_to_supabase(a.public_id, name, a.links);
    client.replace_album_files(a.public_id, rows);
    return a;
  }

  void like(const Album &a, int file, bool liked = true) {
    emu_->set_selected(a.public_id.toStdString(), a.links[file].toStdString(), liked);
  }

  QStringList selection_files(const Album &a) const {
    QStringList names = QDir(a.folder + QLatin1Char('/') + SEL).entryList(QDir::Files);
    names.sort();
    return names;
  }

  QTemporaryDir dir;
  DBManager db;
  WindowState state;
  UploadPage page;
  TestAccount account;
  QStringList printed;
  std::function<void()> between_files;
  std::unique_ptr<SelectionSync> sync;
};

TEST_F(SelectionSyncTest, LikingOnThePublicPageCopiesTheFamilyAndUnlikingRemovesIt) {
  const Album album = add_album(QStringLiteral("2025"), QStringLiteral("Cưới An"),
                                {QStringLiteral("IMG_0012.jpg"), QStringLiteral("IMG_0013.jpg"),
                                 QStringLiteral("IMG_0012 (1).jpg"), QStringLiteral("IMG_00120.jpg")});
  test::write_file(dir.filePath(QStringLiteral("2025/RAW/IMG_0012.CR2")));
  test::write_file(dir.filePath(QStringLiteral("2025/RAW/sub/img_0012.xmp")));
  const Album off = add_album(QStringLiteral("2025"), QStringLiteral("Likes off"), {QStringLiteral("IMG_0012.jpg")});
  db.update_likes(off.id, 0);
  like(off, 0);

  // The client's like, through the public gallery page's form.
  HttpRequest form;
  form.method = "POST";
  form.url = emu_->base_url() + "/gallery/like";
  form.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  form.body = HttpBody("id=" + album.public_id.toStdString() +
                       "&photo_url=" + percent_encode(album.links[0].toStdString()) + "&liked=1");
  ASSERT_EQ(http_request(form).status, 303);

  sync->auto_filter_selected_photos();
  EXPECT_EQ(selection_files(album), (QStringList{QStringLiteral("IMG_0012.CR2"), QStringLiteral("IMG_0012.jpg"),
                                                 QStringLiteral("img_0012.xmp")}));
  ASSERT_EQ(page.cards().size(), 1);
  UploadTaskCard *card = page.cards().first();
  EXPECT_EQ(card->lbl_title->text(), QStringLiteral("Tự lọc ảnh khách chọn"));
  EXPECT_EQ(card->lbl_sub->text(), QStringLiteral("Cưới An"));
  // Four matches: the other album's IMG_0012.jpg comes second and counts, as
  // its destination exists by then.
  EXPECT_EQ(card->lbl_status->text(), QStringLiteral("Hoàn tất • 4 file"));
  EXPECT_EQ(card->progress->value(), 100);
  // An album with likes off is never asked about.
  for (const auto &r : emu_->requests()) EXPECT_EQ(r.query.find(off.public_id.toStdString()), std::string::npos);
  EXPECT_FALSE(QFileInfo::exists(off.folder + QLatin1Char('/') + SEL));

  // Unchanged: asked again, nothing done, no new card.
  emu_->clear_requests();
  sync->auto_filter_selected_photos();
  EXPECT_EQ(emu_->requests_to("/api/").size(), 2u);
  EXPECT_EQ(page.cards().size(), 1);

  like(album, 0, false);
  sync->auto_filter_selected_photos();
  EXPECT_TRUE(selection_files(album).isEmpty());
  ASSERT_EQ(page.cards().size(), 1);
  EXPECT_EQ(card->lbl_status->text(), QStringLiteral("Đã xóa 3 ảnh khách bỏ chọn"));
  EXPECT_TRUE(printed.isEmpty()) << printed.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SelectionSyncTest, BetweenFilesTheWindowSeesProgressAndATimerTickStartsNoSecondPass) {
  const Album album = add_album(QStringLiteral("shoot"), QStringLiteral("A"), {QStringLiteral("IMG_1.jpg")});
  test::write_file(dir.filePath(QStringLiteral("shoot/B/IMG_1.CR2")));
  test::write_file(dir.filePath(QStringLiteral("shoot/C/img_1.xmp")));
  like(album, 0);
  const auto matches =
      selection::find_copy_matches(album.folder, {album.links[0]}, {{album.links[0], QStringLiteral("IMG_1.jpg")}});
  ASSERT_EQ(matches.size(), 3u);

  std::vector<Step> steps;
  std::size_t asked = 0;
  between_files = [&] {
    UploadTaskCard *card = page.cards().first();
    steps.push_back({card->progress->value(), card->lbl_status->text()});
    // The second file vanishes before its turn, so its copy fails.
    if (steps.size() == 1) QFile::remove(matches[1].source_path());
    asked = emu_->requests_to("/api/selected-photos").size();
    sync->auto_filter_selected_photos();  // what a tick of the 20 s timer does now
    EXPECT_EQ(emu_->requests_to("/api/selected-photos").size(), asked);
  };
  sync->auto_filter_selected_photos();

  EXPECT_EQ(steps, (std::vector<Step>{{33, QStringLiteral("Đã copy 1/3 file")},
                                      {33, QStringLiteral("Đã copy 1/3 file")},
                                      {66, QStringLiteral("Đã copy 2/3 file")}}));
  EXPECT_EQ(page.cards().first()->lbl_status->text(), QStringLiteral("Hoàn tất • 2 file"));
  EXPECT_EQ(page.cards().first()->progress->value(), 100);
  ASSERT_EQ(printed.size(), 1);
  EXPECT_TRUE(printed[0].startsWith(QStringLiteral("Không copy được: ") + matches[1].source_path()))
      << printed[0].toStdString();
  EXPECT_FALSE(sync->pass_running());
}

TEST_F(SelectionSyncTest, ACardCleanedAwayMidCopyIsNeverTouchedAndTheNextReportGetsANewOne) {
  const Album album =
      add_album(QStringLiteral("p"), QStringLiteral("Album"), {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
  like(album, 0);
  like(album, 1);
  QPointer<UploadTaskCard> first;
  QString status_when_removed;
  between_files = [&] {
    if (first) return;
    first = page.cards().first();
    page.btn_clear->click();  // "Dọn Dẹp"
    status_when_removed = first->lbl_status->text();
  };
  sync->auto_filter_selected_photos();
  EXPECT_EQ(selection_files(album), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
  EXPECT_TRUE(page.cards().isEmpty());
  if (first) {
    EXPECT_EQ(first->lbl_status->text(), status_when_removed);
  }

  like(album, 1, false);
  sync->auto_filter_selected_photos();
  ASSERT_EQ(page.cards().size(), 1);
  EXPECT_NE(page.cards().first(), first.data());
  EXPECT_EQ(page.cards().first()->lbl_status->text(), QStringLiteral("Đã xóa 1 ảnh khách bỏ chọn"));
}

TEST_F(SelectionSyncTest, AlbumsOfOneFolderNameShareACardAndUnknownLinksFindNothing) {
  const Album one = add_album(QStringLiteral("x"), QStringLiteral("Khách"), {QStringLiteral("1.jpg")});
  const Album two = add_album(QStringLiteral("y"), QStringLiteral("Khách"), {QStringLiteral("2.jpg")});
  like(one, 0);
  emu_->set_selected(two.public_id.toStdString(), "https://drive.example/thumbnail?id=unknown&sz=w4000", true);
  sync->auto_filter_selected_photos();
  ASSERT_EQ(page.cards().size(), 1);
  EXPECT_EQ(page.cards().first()->lbl_status->text(), QStringLiteral("Không tìm thấy file trùng tên"));
  EXPECT_EQ(selection_files(one), QStringList{QStringLiteral("1.jpg")});
}

TEST_F(SelectionSyncTest, ABackendFailureEndsThePassAndTheNextPassWorksTheSameChangeOut) {
  const Album first = add_album(QStringLiteral("f"), QStringLiteral("First"), {QStringLiteral("1.jpg")});
  const Album second = add_album(QStringLiteral("s"), QStringLiteral("Second"), {QStringLiteral("2.jpg")});
  like(first, 0);
  like(second, 0);
  emu_->add_fault(emulator::Fault::error(500, "backendError").on("/api/album-files").times(1));
  sync->auto_filter_selected_photos();
  ASSERT_EQ(printed.size(), 1);
  EXPECT_TRUE(printed[0].startsWith(QStringLiteral("Lỗi auto lọc ảnh khách chọn: "))) << printed[0].toStdString();
  EXPECT_NE(printed[0].indexOf(QStringLiteral("500")), -1);
  EXPECT_TRUE(page.cards().isEmpty());

  sync->auto_filter_selected_photos();
  EXPECT_EQ(selection_files(first), QStringList{QStringLiteral("1.jpg")});
  EXPECT_EQ(selection_files(second), QStringList{QStringLiteral("2.jpg")});
  EXPECT_EQ(page.cards().size(), 2);
}

}  // namespace
