// The road of one album through the real program, in a real X11 window,
// against the local cloud emulator: sign-in through the browser round trip,
// album creation from a folder of camera files through the add tile and the
// folder dialog, the detail view's permissions and final folder, an upload
// that Google rate-limits down to 6 → 4 → 2 threads, the public link, a client
// liking and unliking photos on the gallery page, the watermark, a re-publish
// and a deletion from the card menu, and the sign-out that ends the program.
//
// The program is built as its entry builds it (sign-in gate, main window,
// event loop); the walk runs inside that loop and drives the widgets as a
// user would: clicks, typing, the real modal dialogs (answered from a timer
// while they run) and the real context menu. A screenshot of the screen is
// kept for each step under ARTEFACT_DIR; with KESTRIN_ROAD_SHOTS=DIR the
// pictures of the documentation are written there too.
//   kestrin-e2e-road ARTEFACT_DIR
// Exit status: 0 passed, 1 failed, 77 no X server or no throw-away keyring.
#include "cloud_emulator.h"
#include "core/catalog/db_manager.h"
#include "core/cloud/google_auth.h"
#include "core/config/deployment_settings.h"
#include "core/net/http_client.h"
#include "core/paths/app_paths.h"
#include "core/photos/thumbnail.h"
#include "core/upload/uploader_thread.h"
#include "fixtures/photos/photo_fixtures.h"
#include "support/patience.h"
#include "ui/dashboard/add_album_tile.h"
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/card_menu.h"
#include "ui/dashboard/name_dialog.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/elided_label.h"
#include "ui/shell/main_window.h"
#include "ui/shell/qt_texts.h"
#include "ui/shell/signin_gate.h"
#include "ui/shell/theme.h"
#include "ui/signin/welcome_dialog.h"
#include "ui/upload/upload_page.h"
#include "ui/upload/upload_task_card.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace emu_ns = kestrin::emulator;
using kestrin::ui::MainWindow;

namespace {

struct Road {
  QString artefacts;
  QString docs;  // empty: the documentation pictures are left alone
  QTemporaryDir work;
  emu_ns::CloudEmulator emu;
  MainWindow *window = nullptr;
  int shots = 0;
  int passed = 0;
};
Road *road = nullptr;

void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

// The whole screen, as the X server shows it. `docs_name` also writes the
// documentation picture: `part` when given (a window or dialog), else the screen.
void shot(const QString &name, const QString &docs_name = QString(), QWidget *part = nullptr) {
  settle(300);
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  screen.save(
      QStringLiteral("%1/%2-%3.png").arg(road->artefacts).arg(++road->shots, 2, 10, QLatin1Char('0')).arg(name));
  if (!docs_name.isEmpty() && !road->docs.isEmpty()) {
    (part != nullptr ? part->grab() : screen).save(road->docs + QLatin1Char('/') + docs_name);
  }
}

[[noreturn]] void fail(const QString &what) {
  std::printf("FAIL: %s\n", what.toUtf8().constData());
  if (road != nullptr) {
    shot(QStringLiteral("failure"));
    road->work.remove();
  }
  std::fflush(nullptr);
  // Modal loops and a running upload may be on the stack: leave at once.
  std::_Exit(1);
}

void ok(const QString &what) {
  ++road->passed;
  std::printf("ok   %s\n", what.toUtf8().constData());
  std::fflush(stdout);
}

void check(bool condition, const QString &what) {
  if (!condition) fail(what);
  ok(what);
}

void check_eq(const QString &got, const QString &want, const QString &what) {
  if (got != want) fail(QStringLiteral("%1: got \"%2\", want \"%3\"").arg(what, got, want));
  ok(what);
}

template <typename Pred>
void wait_for(const QString &what, int timeout_ms, Pred pred) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeout_ms) fail(QStringLiteral("timed out (%1 ms) waiting for: %2").arg(timeout_ms).arg(what));
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
}

// Answers the next window of type T once it is the active modal (or, for a
// menu, the open popup): `act` runs from a timer inside the window's own
// loop, while the click that opened it is still blocked in exec. The flag
// tells whether it came.
template <typename T>
std::shared_ptr<bool> answer_next(std::function<void(T &)> act) {
  auto came = std::make_shared<bool>(false);
  auto *timer = new QTimer(qApp);
  timer->setInterval(40);
  QObject::connect(timer, &QTimer::timeout, qApp, [timer, came, act = std::move(act)] {
    QWidget *top = QApplication::activePopupWidget();
    if (top == nullptr) top = QApplication::activeModalWidget();
    T *window = qobject_cast<T *>(top);
    if (window == nullptr || !window->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    *came = true;
    act(*window);
  });
  timer->start();
  return came;
}

// Typed as the keyboard (or an input method) delivers it: one key event with
// its text per character, Vietnamese letters included.
void type_text(QWidget *widget, const QString &text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

void click(QAbstractButton *widget) {
  if (widget == nullptr || !widget->isVisible() || !widget->isEnabled())
    fail(QStringLiteral("a button to click is not there"));
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// The folder dialog: the path put into its name field, then its accept
// button. Set rather than typed: typing opens the name completer, whose popup
// would take the key presses meant for the dialog.
std::shared_ptr<bool> answer_folder_dialog(const QString &folder, const QString &shot_name = QString(),
                                           const QString &docs_name = QString()) {
  return answer_next<QFileDialog>([folder, shot_name, docs_name](QFileDialog &dialog) {
    auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (name == nullptr || buttons == nullptr) fail(QStringLiteral("the folder dialog is not Qt's own"));
    dialog.setDirectory(QFileInfo(folder).absolutePath());
    name->setText(folder);
    if (!shot_name.isEmpty()) shot(shot_name, docs_name);
    QAbstractButton *accept = nullptr;
    for (QAbstractButton *b : buttons->buttons()) {
      if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = b;
    }
    click(accept);
  });
}

struct BoxSeen {
  QString title;
  QString text;
};

// A message box: what it said, then its OK.
std::shared_ptr<BoxSeen> answer_message_box(const QString &shot_name = QString()) {
  auto seen = std::make_shared<BoxSeen>();
  answer_next<QMessageBox>([seen, shot_name](QMessageBox &box) {
    seen->title = box.windowTitle();
    seen->text = box.text();
    if (!shot_name.isEmpty()) shot(shot_name);
    click(box.button(QMessageBox::Ok));
  });
  return seen;
}

std::shared_ptr<BoxSeen> answer_confirm(const QString &shot_name = QString()) {
  auto seen = std::make_shared<BoxSeen>();
  answer_next<kestrin::ui::ConfirmDialog>([seen, shot_name](kestrin::ui::ConfirmDialog &dialog) {
    seen->title = dialog.windowTitle();
    for (auto *label : dialog.findChildren<QLabel *>()) seen->text += label->text() + QLatin1Char('\n');
    if (!shot_name.isEmpty()) shot(shot_name);
    click(dialog.yes_btn);
  });
  return seen;
}

QList<kestrin::ui::AlbumCard *> cards() {
  QList<kestrin::ui::AlbumCard *> list;
  for (auto *card : road->window->findChildren<kestrin::ui::AlbumCard *>()) {
    if (card->isVisible()) list << card;
  }
  return list;
}

kestrin::ui::AlbumCard *card_named(const QString &name) {
  for (auto *card : cards()) {
    if (card->record().name == name) return card;
  }
  return nullptr;
}

std::optional<kestrin::AlbumRecord> row_named(const QString &name) {
  for (const kestrin::AlbumRecord &r : road->window->db->get_all()) {
    if (r.name == name) return r;
  }
  return std::nullopt;
}

// A right click on the card, as the window system turns it into a context-menu event.
void open_card_menu(kestrin::ui::AlbumCard *card) {
  const QPoint local(card->width() / 2, card->height() / 3);
  QContextMenuEvent event(QContextMenuEvent::Mouse, local, card->mapToGlobal(local));
  QApplication::sendEvent(card, &event);
}

// Picks the entry of the open card menu, with the keyboard.
std::shared_ptr<QStringList> answer_card_menu(const QString &entry, const QString &shot_name = QString(),
                                              const QString &docs_name = QString()) {
  auto offered = std::make_shared<QStringList>();
  answer_next<QMenu>([offered, entry, shot_name, docs_name](QMenu &menu) {
    QAction *chosen = nullptr;
    for (QAction *a : menu.actions()) {
      if (a->isSeparator()) continue;
      *offered << a->text();
      if (a->text() == entry) chosen = a;
    }
    if (!shot_name.isEmpty()) shot(shot_name, docs_name);
    if (chosen == nullptr) {
      menu.close();
      return;
    }
    menu.setActiveAction(chosen);
    QTest::keyClick(&menu, Qt::Key_Return);
  });
  return offered;
}

// ---- the client's side of the gallery

kestrin::HttpResponse web_get(const QString &url) {
  kestrin::HttpRequest req;
  req.url = url.toStdString();
  return kestrin::http_request(req);
}

// The gallery page's photo links, in page order.
QStringList gallery_links(const QString &page_html) {
  QStringList links;
  static const QRegularExpression input(QStringLiteral("name=\"photo_url\" value=\"([^\"]*)\""));
  for (auto it = input.globalMatch(page_html); it.hasNext();) {
    links << it.next().captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  }
  return links;
}

// A press of the like button: the page's form posted as a browser posts it.
long gallery_like(const QString &album_id, const QString &link, bool liked) {
  kestrin::HttpRequest req;
  req.method = "POST";
  req.url = road->emu.web_base_url() + "/gallery/like";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  const QString form =
      QStringLiteral("id=%1&photo_url=%2&liked=%3")
          .arg(QString::fromUtf8(QUrl::toPercentEncoding(album_id)), QString::fromUtf8(QUrl::toPercentEncoding(link)),
               liked ? QStringLiteral("1") : QStringLiteral("0"));
  req.body = kestrin::HttpBody(form.toStdString());
  return kestrin::http_request(req).status;
}

QString listing(const QString &folder) {
  QStringList names = QDir(folder).entryList(QDir::Files);
  names.sort();
  return names.join(QLatin1Char(' '));
}

// ---- the photographer's folders

// One shoot: the camera JPEGs of the album folder (a date in EXIF, several
// orientations), the RAW files beside them with an XMP sidecar, and a final
// folder of edited photos.
struct Shoot {
  QString album;
  QString final_folder;
};

// An upright landscape: sky above, a sun, dark hills below, in a hue of its own.
QImage landscape(int hue, int index) {
  const int w = 480, h = 320;
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0, QColor::fromHsv(hue, 90, 240));
  sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 150, 150));
  p.fillRect(img.rect(), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromHsv((hue + 180) % 360, 60, 250));
  p.drawEllipse(QPointF(w * (0.2 + 0.07 * (index % 5)), h * 0.28), h * 0.11, h * 0.11);
  p.setBrush(QColor::fromHsv((hue + 90) % 360, 120, 60));
  QPolygonF hills;
  hills << QPointF(0, h) << QPointF(0, h * 0.68) << QPointF(w * 0.3, h * 0.55) << QPointF(w * 0.6, h * 0.72)
        << QPointF(w, h * 0.52) << QPointF(w, h);
  p.drawPolygon(hills);
  p.end();
  return img;
}

// Saved as a camera does: the pixels turned for the EXIF orientation, which
// the tag tells the reader to undo, and the time the picture was taken.
void save_camera_jpeg(const QImage &upright, int orientation, const QString &path) {
  vips::VImage image = kestrin::test::stored_photo(upright.width(), upright.height(), orientation, [&](int x, int y) {
    const QRgb c = upright.pixel(x, y);
    return kestrin::test::Rgb{static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
                              static_cast<std::uint8_t>(qBlue(c))};
  });
  image.set("exif-ifd2-DateTimeOriginal", "2023:05:17 15:42:10");
  kestrin::test::save_jpeg(image, path);
}

// One shoot: the camera JPEGs of the album folder (dated in EXIF, in four
// orientations), the RAW files beside them with an XMP sidecar, and a final
// folder of edited photos.
Shoot make_shoot(const QString &root, const QString &album_folder, int photos, int hue) {
  Shoot s{root + QLatin1Char('/') + album_folder, root + QStringLiteral("/Final")};
  QDir().mkpath(s.album);
  QDir().mkpath(s.final_folder);
  QDir().mkpath(root + QStringLiteral("/RAW/xmp"));
  const int orientations[] = {1, 6, 3, 8};
  for (int i = 1; i <= photos; ++i) {
    const QString base = QStringLiteral("IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
    save_camera_jpeg(landscape((hue + i * 23) % 360, i), orientations[(i - 1) % 4],
                     s.album + QLatin1Char('/') + base + QStringLiteral(".jpg"));
    QFile raw(root + QStringLiteral("/RAW/") + base + (i % 2 == 0 ? QStringLiteral(".CR3") : QStringLiteral(".NEF")));
    if (!raw.open(QIODevice::WriteOnly) || raw.write("raw sensor data") < 0) fail(QStringLiteral("cannot write RAW"));
  }
  QFile xmp(root + QStringLiteral("/RAW/xmp/img_0002.xmp"));
  if (!xmp.open(QIODevice::WriteOnly) || xmp.write("<x:xmpmeta/>") < 0) fail(QStringLiteral("cannot write XMP"));
  // The edited photos, under names no client likes here.
  for (const int i : {1, 3}) {
    save_camera_jpeg(landscape((hue + 200 + i * 23) % 360, i), 1,
                     s.final_folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
  }
  return s;
}

// Mean lightness of a band of rows of an image, 0-255.
double band_lightness(const QImage &image, double from, double to) {
  double sum = 0;
  int n = 0;
  for (int y = static_cast<int>(image.height() * from); y < static_cast<int>(image.height() * to); ++y) {
    for (int x = 0; x < image.width(); x += 2) {
      sum += qGray(image.pixel(x, y));
      ++n;
    }
  }
  return n > 0 ? sum / n : 0;
}

// ---- the walk

const QString ALBUM = QStringLiteral("Lan & Minh - Cưới");
const QString OTHER = QStringLiteral("Gia đình chị Hoa");

void create_album(const QString &folder, const QString &name, bool first) {
  auto *tile = road->window->findChild<kestrin::ui::AddAlbumTile *>();
  if (tile == nullptr) fail(QStringLiteral("no add tile on the dashboard"));
  auto folder_answered = answer_folder_dialog(folder, first ? QStringLiteral("folder-dialog") : QString());
  auto name_answered = answer_next<kestrin::ui::NameDialog>([name, first](kestrin::ui::NameDialog &dialog) {
    dialog.input->setFocus();
    type_text(dialog.input, name);
    if (first) shot(QStringLiteral("name-dialog"));
    click(dialog.ok_btn);
  });
  QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, tile->rect().center());
  check(*folder_answered && *name_answered, QStringLiteral("the add tile asks for the folder, then the name"));
  wait_for(QStringLiteral("the card of ") + name, kestrin::test::PATIENCE_MS,
           [&] { return card_named(name) != nullptr; });
}

void step_create() {
  const Shoot other = make_shoot(road->work.filePath(QStringLiteral("photos/hoa")), QStringLiteral("Chị Hoa"), 3, 140);
  const Shoot shoot =
      make_shoot(road->work.filePath(QStringLiteral("photos/lan-minh")), QStringLiteral("Lan & Minh"), 8, 300);
  wait_for(QStringLiteral("the add tile"), kestrin::test::PATIENCE_MS, [] {
    auto *tile = road->window->findChild<kestrin::ui::AddAlbumTile *>();
    return tile != nullptr && tile->isVisible();
  });
  shot(QStringLiteral("empty-dashboard"));
  create_album(other.album, OTHER, false);
  create_album(shoot.album, ALBUM, true);

  kestrin::ui::AlbumCard *card = card_named(ALBUM);
  check_eq(card->record().created_at.value_or(QString()), QStringLiteral("17/05/2023"),
           QStringLiteral("the album is dated from its first photo's EXIF date"));
  check(card->record().count == 8, QStringLiteral("the album counts its 8 photos"));
  check(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$"))
            .match(card->record().public_id.value_or(QString()))
            .hasMatch(),
        QStringLiteral("the album has a new public id"));
  kestrin::ui::CardFace &face = kestrin::ui::card_face();
  face.show_card(*card);
  check(face.sub_label->text().contains(QStringLiteral("17/05/2023")), QStringLiteral("the card shows the EXIF date"));
  check(road->window->db->get_settings(card->aid()) == std::pair<std::int64_t, std::int64_t>(1, 1),
        QStringLiteral("a new album allows downloads and likes"));
  // The newest album stands first, right after the add tile.
  QList<kestrin::ui::AlbumCard *> shown = cards();
  std::sort(shown.begin(), shown.end(),
            [](auto *a, auto *b) { return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x(); });
  check(shown.size() == 2 && shown.first() == card, QStringLiteral("the new album's card comes first"));
  shot(QStringLiteral("dashboard"));
}

QString final_folder_of_shoot() {
  return road->work.filePath(QStringLiteral("photos/lan-minh/Final"));
}

QString settings_body(std::size_t i) {
  const auto requests = road->emu.requests_to("/api/update-album-settings");
  return i < requests.size() ? QString::fromStdString(requests[i].body) : QString();
}

void step_detail() {
  MainWindow &w = *road->window;
  kestrin::ui::AlbumCard *card = card_named(ALBUM);
  const std::int64_t aid = card->aid();
  QTest::mouseClick(card, Qt::LeftButton, Qt::NoModifier, card->rect().center());
  check(w.stack->currentWidget() == w.detail_page, QStringLiteral("a click on the card opens the detail view"));
  wait_for(QStringLiteral("the album's 8 photos in the detail view"), kestrin::test::PATIENCE_MS,
           [&] { return w.image_list->count() == 8; });
  check(w.det_title->text().contains(ALBUM.toUpper()), QStringLiteral("the detail view names the album"));
  auto *title = qobject_cast<kestrin::ui::ElidedLabel *>(w.det_title);
  check(title != nullptr && title->shown_text() == title->text(),
        QStringLiteral("a title with room beside it is shown whole"));
  check(w.btn_toggle_download->text().contains(QStringLiteral("BẬT")) &&
            w.btn_toggle_likes->text().contains(QStringLiteral("BẬT")),
        QStringLiteral("both permissions show on"));
  // Every thumbnail upright, whatever its EXIF orientation: sky above, hills below.
  wait_for(QStringLiteral("the thumbnails"), kestrin::test::PATIENCE_MS, [&] {
    for (int i = 0; i < w.image_list->count(); ++i) {
      if (w.image_list->item(i)->icon().isNull()) return false;
    }
    return true;
  });
  for (int i = 0; i < w.image_list->count(); ++i) {
    const QImage thumb = w.image_list->item(i)->icon().pixmap(QSize(190, 190)).toImage();
    if (band_lightness(thumb, 0.0, 0.3) < band_lightness(thumb, 0.75, 1.0) + 40) {
      thumb.save(road->artefacts + QStringLiteral("/thumbnail-%1.png").arg(i));
      fail(QStringLiteral("thumbnail %1 is not upright").arg(i));
    }
  }
  ok(QStringLiteral("the thumbnails of all four EXIF orientations stand upright"));
  shot(QStringLiteral("detail"), QStringLiteral("detail-toggles-on.png"), &w);

  // Not yet published: each change is stored and sent; the backend does not know the album.
  click(w.btn_toggle_download);
  wait_for(QStringLiteral("the download permission sent"), kestrin::test::PATIENCE_MS,
           [] { return !settings_body(0).isEmpty(); });
  check(w.db->get_settings(aid) == std::pair<std::int64_t, std::int64_t>(0, 1),
        QStringLiteral("downloads off is stored"));
  check(settings_body(0).contains(QStringLiteral("\"allow_download\":false")) &&
            settings_body(0).contains(QStringLiteral("\"allow_likes\":true")),
        QStringLiteral("downloads off is sent to the gallery"));
  // The album's switches wait while its update is on its way.
  const auto toggles_free = [&w] { return w.btn_toggle_download->isEnabled() && w.btn_toggle_likes->isEnabled(); };
  wait_for(QStringLiteral("the switches free again"), kestrin::test::PATIENCE_MS, toggles_free);
  click(w.btn_toggle_likes);
  wait_for(QStringLiteral("the like permission sent"), kestrin::test::PATIENCE_MS,
           [] { return !settings_body(1).isEmpty(); });
  check(w.db->get_settings(aid) == std::pair<std::int64_t, std::int64_t>(0, 0), QStringLiteral("likes off is stored"));
  check(settings_body(1).contains(QStringLiteral("\"allow_likes\":false")), QStringLiteral("likes off is sent"));
  wait_for(QStringLiteral("the switches free again"), kestrin::test::PATIENCE_MS, toggles_free);
  check(w.btn_toggle_download->text().contains(QStringLiteral("TẮT")) &&
            w.btn_toggle_likes->text().contains(QStringLiteral("TẮT")),
        QStringLiteral("both permissions show off"));
  shot(QStringLiteral("detail-toggles-off"), QStringLiteral("detail-toggles-off.png"), &w);
  // The client must be able to like: likes back on, downloads stay off.
  click(w.btn_toggle_likes);
  wait_for(QStringLiteral("likes on again sent"), kestrin::test::PATIENCE_MS,
           [] { return !settings_body(2).isEmpty(); });
  check(w.db->get_settings(aid) == std::pair<std::int64_t, std::int64_t>(0, 1) &&
            settings_body(2).contains(QStringLiteral("\"allow_likes\":true")),
        QStringLiteral("likes on again is stored and sent"));

  auto folder_answered = answer_folder_dialog(final_folder_of_shoot());
  auto box = answer_message_box();
  click(w.btn_deliver);
  check(*folder_answered, QStringLiteral("\"Thêm Final\" asks for the final folder"));
  check_eq(box->title, QStringLiteral("Hoàn thiện"), QStringLiteral("a final folder with photos finishes the album"));
  const auto row = row_named(ALBUM);
  check(row && row->final_path == final_folder_of_shoot() && row->paid == 1,
        QStringLiteral("the final folder and the finished status are stored"));
  // The final folder's tile leads the grid from the next opening on.
  click(w.btn_back);
  wait_for(QStringLiteral("the card again"), kestrin::test::PATIENCE_MS, [] { return card_named(ALBUM) != nullptr; });
  settle(100);
  kestrin::ui::AlbumCard *again = card_named(ALBUM);
  QTest::mouseClick(again, Qt::LeftButton, Qt::NoModifier, again->rect().center());
  wait_for(QStringLiteral("the final folder's tile and the 8 photos"), kestrin::test::PATIENCE_MS,
           [&] { return w.image_list->count() == 9; });
  check(w.btn_deliver->text() == QStringLiteral(" Đổi Final"),
        QStringLiteral("the final button now reads \" Đổi Final\""));
  shot(QStringLiteral("detail-final"), QStringLiteral("detail-final-folder.png"), &w);
}

struct Upload {
  QStringList statuses;  // the card's status and detail at each progress step
  kestrin::ui::UploadTaskCard *card = nullptr;
};

void step_upload(Upload &up) {
  MainWindow &w = *road->window;
  auto &emu = road->emu;
  // Google limits the rate: three uploads of the first pass (6 threads) and
  // one of the second (4 threads) are refused; the third pass (2 threads)
  // gets the last file through. The first listing waits a little, so the
  // card's texts are all seen from the first pass on.
  emu.add_fault(emu_ns::Fault::slow(std::chrono::milliseconds(400)).on("/drive/v3/files", "GET").times(1));
  emu.add_fault(emu_ns::Fault::error(429, "rateLimitExceeded").on("/upload/drive/v3/files").times(3));
  emu.add_fault(emu_ns::Fault::error(403, "userRateLimitExceeded").on("/upload/drive/v3/files").after(7).times(1));
  // The last pass's one upload takes its time, so the card can be seen at two threads.
  emu.add_fault(emu_ns::Fault::slow(std::chrono::milliseconds(1500)).on("/upload/drive/v3/files").after(9).times(1));
  emu.add_fault(emu_ns::Fault::slow(std::chrono::milliseconds(250)).on("/upload/drive/v3/files"));

  click(w.btn_updrive);
  kestrin::ui::UploadPage &page = *w.upload_page;
  up.card = page.current_task;
  check(up.card != nullptr && w.stack->currentWidget() == w.upload_page,
        QStringLiteral("\"Đẩy lên Drive\" queues the album and shows the progress page"));
  kestrin::ui::UploadTaskCard *card = up.card;
  // Queued after the card's own receiver: the card's labels have taken the step.
  QObject::connect(card->worker, &kestrin::UploaderThread::progress_update, card,
                   [&up, card](int, const QString &, const QString &) {
                     up.statuses << card->lbl_status->text() + QStringLiteral(" | ") + card->lbl_detail->text();
                   });
  bool shot_running = false;
  wait_for(QStringLiteral("the upload's end"), 2 * kestrin::test::PATIENCE_MS, [&] {
    if (!shot_running && !up.statuses.isEmpty() &&
        up.statuses.back().startsWith(QStringLiteral("Đang upload với 2 luồng"))) {
      shot_running = true;
      shot(QStringLiteral("upload-two-threads"), QStringLiteral("upload-page-rate-limited.png"), &w);
    }
    return page.current_task == nullptr;
  });
  emu.clear_faults();
  for (const QString &s : up.statuses) std::printf("     card: %s\n", s.toUtf8().constData());

  const auto index_of = [&](const QString &prefix, qsizetype from) {
    for (qsizetype i = from; i < up.statuses.size(); ++i) {
      if (up.statuses[i].startsWith(prefix)) return i;
    }
    return qsizetype(-1);
  };
  qsizetype at = 0;
  for (const QString &step :
       {QStringLiteral("Đang upload với 6 luồng | Còn 10 ảnh cần xử lý"),
        QStringLiteral("Google giới hạn tốc độ • giảm xuống 6 luồng | Còn 3 ảnh sẽ thử lại với ít luồng hơn"),
        QStringLiteral("Đang upload với 4 luồng | Còn 3 ảnh cần xử lý"),
        QStringLiteral("Google giới hạn tốc độ • giảm xuống 4 luồng | Còn 1 ảnh sẽ thử lại với ít luồng hơn"),
        QStringLiteral("Đang upload với 2 luồng | Còn 1 ảnh cần xử lý")}) {
    at = index_of(step, at);
    check(at >= 0, QStringLiteral("the card shows \"%1\" in turn").arg(step));
  }
  const QString link = QString::fromStdString(emu.web_base_url()) + QStringLiteral("/?id=") + card->public_id;
  check(QRegularExpression(QStringLiteral("^Hoàn tất trong [0-9]+s • ")).match(card->lbl_status->text()).hasMatch() &&
            card->lbl_status->text().endsWith(QStringLiteral(" • ") + link),
        QStringLiteral("the card ends with \"Hoàn tất trong …\" and the public link"));
  check_eq(card->lbl_detail->text(), QStringLiteral("Hoàn Tất!"), QStringLiteral("the card's detail says it is done"));
  check(card->progress->value() == 100 && card->btn_copy->isVisible() && !card->btn_cancel->isVisible(),
        QStringLiteral("the bar is full and the link can be copied"));
  check(emu.requests_to("/upload/drive/v3/files").size() == 14,
        QStringLiteral("10 photos, 4 refused tries: 14 uploads sent"));

  const auto album = emu.album(card->public_id.toStdString());
  check(album.has_value(), QStringLiteral("the album is published"));
  check((*album)["images"].size() == 8 && (*album)["final_images"].size() == 2 && (*album)["files"].size() == 10,
        QStringLiteral("8 originals and 2 finals published with their file rows"));
  check(!(*album)["allow_download"].get<bool>() && (*album)["allow_likes"].get<bool>(),
        QStringLiteral("the stored permissions are published"));
  check_eq(QString::fromStdString((*album)["watermark_text"].get<std::string>()), QStringLiteral("CHƯA THANH TOÁN"),
           QStringLiteral("the default watermark is published"));
  wait_for(QStringLiteral("the album marked as uploaded"), kestrin::test::PATIENCE_MS, [] {
    const auto row = row_named(ALBUM);
    return row && row->drive_original_uploaded == 1 && row->drive_final_uploaded == 1;
  });
  const auto row = row_named(ALBUM);
  check(!row->drive_album_folder_id.value_or(QString()).isEmpty() &&
            !row->drive_original_folder_id.value_or(QString()).isEmpty() &&
            !row->drive_final_folder_id.value_or(QString()).isEmpty(),
        QStringLiteral("the Drive folder ids are stored with the album"));
  shot(QStringLiteral("upload-done"));

  // The link, as the photographer sends it to the client.
  QGuiApplication::clipboard()->clear();
  click(card->btn_copy);
  check_eq(QGuiApplication::clipboard()->text(), link,
           QStringLiteral("\"Sao Chép Link\" puts the public link on the clipboard"));
}

void step_selection(const QString &public_id) {
  auto &emu = road->emu;
  const QString page_url = QString::fromUtf8(QGuiApplication::clipboard()->text().toUtf8());
  const kestrin::HttpResponse page = web_get(page_url);
  check(page.status == 200, QStringLiteral("the public link opens the gallery page"));
  const QStringList links = gallery_links(QString::fromStdString(page.body));
  check(links.size() == 10, QStringLiteral("the gallery offers the 10 photos for liking"));
  // Which file each link is, from the file rows the upload published.
  QHash<QString, QString> file_of;
  const auto published = emu.album(public_id.toStdString());
  for (const auto &row : (*published)["files"]) {
    if (row["kind"] == "original") {
      file_of.insert(QString::fromStdString(row["photo_url"].get<std::string>()),
                     QString::fromStdString(row["file_name"].get<std::string>()));
    }
  }
  const auto link_of = [&](const QString &file) {
    for (const QString &l : links) {
      if (file_of.value(l) == file) return l;
    }
    fail(QStringLiteral("the gallery does not show %1 (links %2; rows %3)")
             .arg(file, links.join(QLatin1Char(' ')),
                  QString::fromStdString((*road->emu.album(public_id.toStdString()))["files"].dump())));
  };
  const QString liked2 = link_of(QStringLiteral("IMG_0002.jpg"));
  const QString liked5 = link_of(QStringLiteral("IMG_0005.jpg"));
  check(gallery_like(public_id, liked2, true) == 303 && gallery_like(public_id, liked5, true) == 303,
        QStringLiteral("the client likes two photos"));

  const QString selection = road->work.filePath(QStringLiteral("photos/lan-minh/Lan & Minh/Ảnh Khách Chọn"));
  const QString both = QStringLiteral("IMG_0002.CR3 IMG_0002.jpg IMG_0005.NEF IMG_0005.jpg img_0002.xmp");
  // The pass runs every 20 s.
  wait_for(QStringLiteral("the liked photos in \"Ảnh Khách Chọn\""), kestrin::test::PATIENCE_MS,
           [&] { return listing(selection) == both; });
  ok(QStringLiteral("the liked photos and their RAW and XMP siblings are copied: ") + listing(selection));
  check(QFile(selection + QStringLiteral("/IMG_0002.jpg")).size() ==
            QFile(road->work.filePath(QStringLiteral("photos/lan-minh/Lan & Minh/IMG_0002.jpg"))).size(),
        QStringLiteral("the copy is the photo itself"));
  kestrin::ui::UploadTaskCard *history = nullptr;
  wait_for(QStringLiteral("the selection's history card done"), kestrin::test::PATIENCE_MS, [&] {
    for (auto *c : road->window->upload_page->findChildren<kestrin::ui::UploadTaskCard *>()) {
      if (c->is_history() && c->lbl_status->text().startsWith(QStringLiteral("Hoàn tất • "))) history = c;
    }
    return history != nullptr;
  });
  check_eq(history->lbl_status->text(), QStringLiteral("Hoàn tất • 5 file"),
           QStringLiteral("the history card reports the files copied"));
  check_eq(history->lbl_title->text() + QStringLiteral(" / ") + history->lbl_sub->text(),
           QStringLiteral("Tự lọc ảnh khách chọn / Lan & Minh"),
           QStringLiteral("the history card names the album folder"));
  shot(QStringLiteral("selection-copied"), QStringLiteral("upload-page-selection.png"), road->window);

  check(gallery_like(public_id, liked5, false) == 303, QStringLiteral("the client unlikes one photo"));
  const QString kept = QStringLiteral("IMG_0002.CR3 IMG_0002.jpg img_0002.xmp");
  wait_for(QStringLiteral("the unliked photo's files gone"), kestrin::test::PATIENCE_MS,
           [&] { return listing(selection) == kept; });
  ok(QStringLiteral("the unliked photo's files are removed, the other stays: ") + listing(selection));
}

void step_watermark(const QString &public_id) {
  MainWindow &w = *road->window;
  click(w.btns[4]);
  kestrin::ui::SettingsPage &page = *w.sett_page;
  check(w.stack->currentWidget() == w.sett_page, QStringLiteral("\"Cài đặt\" shows the settings page"));
  click(page.btn_edit_watermark);
  check(page.input_watermark->isEnabled() && page.btn_save_watermark->isVisible(),
        QStringLiteral("the edit button opens the watermark for editing"));
  const QString watermark = QStringLiteral("Bản xem thử - Studio Hoa Mai");
  page.input_watermark->selectAll();
  type_text(page.input_watermark, watermark);
  shot(QStringLiteral("watermark-edit"), QStringLiteral("settings-watermark-edit.png"), &w);
  auto box = answer_message_box(QStringLiteral("watermark-saved"));
  click(page.btn_save_watermark);
  // The backend is asked off the GUI thread; the box follows its answer.
  wait_for(QStringLiteral("the watermark's answer"), kestrin::test::PATIENCE_MS,
           [box] { return !box->title.isEmpty(); });
  check_eq(box->title, QStringLiteral("Đã lưu"), QStringLiteral("saving the watermark says it is saved"));
  check_eq(w.db->get_app_setting(QStringLiteral("watermark_text")).value_or(QString()), watermark,
           QStringLiteral("the watermark is stored"));
  check_eq(QString::fromStdString((*road->emu.album(public_id.toStdString()))["watermark_text"].get<std::string>()),
           watermark, QStringLiteral("the watermark is published for the album"));
  const kestrin::HttpResponse gallery = web_get(QGuiApplication::clipboard()->text());
  check(QString::fromStdString(gallery.body).contains(QStringLiteral("<div class=\"wm\">") + watermark),
        QStringLiteral("the gallery page shows the new watermark over the photos"));
}

void back_to_albums() {
  MainWindow &w = *road->window;
  click(w.btns[0]);
  wait_for(QStringLiteral("the grid"), kestrin::test::PATIENCE_MS, [] { return card_named(ALBUM) != nullptr; });
  settle(200);
}

void step_card_menu(const QString &public_id) {
  MainWindow &w = *road->window;
  auto &emu = road->emu;
  back_to_albums();
  shot(QStringLiteral("dashboard-published"), QStringLiteral("main-window.png"), &w);
  // Re-publish: the web album takes Drive's listing of the album's folders.
  auto offered = answer_card_menu(kestrin::ui::CardMenu::SYNC_WEB, QStringLiteral("card-menu"),
                                  QStringLiteral("card-menu-published.png"));
  auto box = answer_message_box();
  open_card_menu(card_named(ALBUM));
  // The menu shows once the gallery has said it knows the album.
  wait_for(QStringLiteral("the card menu"), kestrin::test::PATIENCE_MS, [offered] { return !offered->isEmpty(); });
  check(offered->contains(kestrin::ui::CardMenu::COPY_LINK) && offered->contains(kestrin::ui::CardMenu::SYNC_WEB),
        QStringLiteral("a published album's menu offers the link and the re-publish"));
  // It runs on a thread of its own and reports when it is done.
  wait_for(QStringLiteral("the re-publish's report"), kestrin::test::PATIENCE_MS,
           [&] { return !box->title.isEmpty(); });
  check_eq(box->title, QStringLiteral("Đồng bộ xong"), QStringLiteral("the re-publish reports success"));
  const auto update = emu.requests_to("/api/update-album-images");
  check(update.size() == 1, QStringLiteral("the re-publish sends the album's photos once"));
  const auto album = emu.album(public_id.toStdString());
  check((*album)["images"].size() == 8 && (*album)["final_images"].size() == 2 &&
            QString::fromStdString((*album)["images"][0].get<std::string>()).contains(QStringLiteral("/uc?id=")) &&
            (*album)["files"].size() == 10,
        QStringLiteral("the gallery shows Drive's 8 + 2 photos by their download links, with their file rows"));

  // The other album goes, after the confirmation.
  settle(200);
  const std::int64_t other_id = card_named(OTHER)->aid();
  auto other_offered = answer_card_menu(kestrin::ui::CardMenu::DELETE_ALBUM);
  auto confirm = answer_confirm(QStringLiteral("delete-confirm"));
  open_card_menu(card_named(OTHER));
  wait_for(QStringLiteral("the card menu"), kestrin::test::PATIENCE_MS,
           [other_offered] { return !other_offered->isEmpty(); });
  check(!other_offered->contains(kestrin::ui::CardMenu::COPY_LINK),
        QStringLiteral("an unpublished album's menu has no link entry"));
  check(confirm->title == QStringLiteral("Xóa album") &&
            confirm->text.contains(QStringLiteral("'") + OTHER + QStringLiteral("'")),
        QStringLiteral("the deletion asks to confirm, naming the album"));
  wait_for(QStringLiteral("the deleted album's card gone"), kestrin::test::PATIENCE_MS,
           [] { return card_named(OTHER) == nullptr; });
  bool row_gone = true;
  for (const auto &r : w.db->get_all()) row_gone = row_gone && r.id != other_id;
  check(row_gone && row_named(ALBUM).has_value(), QStringLiteral("its catalog row is gone; the other album stays"));
  shot(QStringLiteral("after-delete"));

  // The link from the card menu is the one the upload gave.
  QGuiApplication::clipboard()->clear();
  auto link_offered = answer_card_menu(kestrin::ui::CardMenu::COPY_LINK);
  open_card_menu(card_named(ALBUM));
  wait_for(QStringLiteral("the card menu"), kestrin::test::PATIENCE_MS,
           [link_offered] { return !link_offered->isEmpty(); });
  settle(100);
  check_eq(QGuiApplication::clipboard()->text(),
           QString::fromStdString(emu.web_base_url()) + QStringLiteral("/?id=") + public_id,
           QStringLiteral("the card menu copies the same public link"));
}

void step_sign_out() {
  MainWindow &w = *road->window;
  click(w.btns[4]);
  auto confirm = answer_confirm(QStringLiteral("signout-confirm"));
  auto box = answer_message_box();
  click(w.sett_page->btn_logout);
  // The uploads and timers stop first; the box follows.
  wait_for(QStringLiteral("the sign-out's box"), kestrin::test::PATIENCE_MS, [box] { return !box->text.isEmpty(); });
  check_eq(confirm->title, QStringLiteral("Đăng xuất Google"), QStringLiteral("the sign-out asks to confirm"));
  check_eq(box->text, QStringLiteral("Bạn đã đăng xuất Google. Ứng dụng sẽ đóng lại."),
           QStringLiteral("the sign-out says the program will close"));
}

void walk() {
  step_create();
  step_detail();
  Upload up;
  step_upload(up);
  const QString public_id = up.card->public_id;
  step_selection(public_id);
  step_watermark(public_id);
  step_card_menu(public_id);
  step_sign_out();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrin-e2e-road ARTEFACT_DIR\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::printf("skipped: needs an X server (DISPLAY)\n");
    return 77;
  }
  if (qgetenv("KESTRIN_THROWAWAY_KEYRING") != "1") {
    std::printf("skipped: needs scripts/with-keyring\n");
    return 77;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");

  Road state;
  road = &state;
  if (!state.work.isValid()) fail(QStringLiteral("no temporary folder"));
  state.artefacts = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(state.artefacts);
  // Only this walk's pictures: none of an earlier run's may pass for this one's.
  for (const QString &old : QDir(state.artefacts).entryList({QStringLiteral("*.png")}, QDir::Files)) {
    QFile::remove(state.artefacts + QLatin1Char('/') + old);
  }
  if (!qEnvironmentVariableIsEmpty("KESTRIN_ROAD_SHOTS")) {
    state.docs = QDir(qEnvironmentVariable("KESTRIN_ROAD_SHOTS")).absolutePath();
    QDir().mkpath(state.docs);
  }
  // A home of its own: the data folder, and the sign-in the walk ends by removing.
  const QString home = state.work.filePath(QStringLiteral("home"));
  QDir().mkpath(home);
  qputenv("HOME", QFile::encodeName(home));
  qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));

  // Google, Drive and the gallery: the emulator, as the deployment settings name them.
  const std::string client_id = "road.apps.googleusercontent.com";
  const std::string client_secret = "road-secret";
  state.emu.register_client(client_id, client_secret);
  state.emu.set_account_email("photographer@example.com");
  state.emu.start();
  const std::pair<const char *, std::string> settings[] = {
      {"KESTRIN_API_BASE_URL", state.emu.api_base_url()},
      {"KESTRIN_WEB_BASE_URL", state.emu.web_base_url()},
      {"KESTRIN_APP_API_SECRET", state.emu.api_secret()},
      {"KESTRIN_CLIENT_SECRET_B64", state.emu.client_config_b64(client_id, client_secret)},
      {"KESTRIN_DRIVE_WEB_HOST", state.emu.drive_web_host()},
      {"KESTRIN_VERSION_URL", state.emu.version_url()},
      {"KESTRIN_UPDATE_PUBLIC_KEY", state.emu.release_public_key()},
      {"KESTRIN_GOOGLE_AUTH_URI", state.emu.auth_uri()},
      {"KESTRIN_GOOGLE_TOKEN_URI", state.emu.token_uri()},
      {"KESTRIN_GOOGLE_USERINFO_URI", state.emu.userinfo_uri()},
      {"KESTRIN_GOOGLE_DRIVE_API", state.emu.drive_api()},
      {"KESTRIN_GOOGLE_DRIVE_UPLOAD_API", state.emu.drive_upload_api()},
  };
  for (const auto &[name, value] : settings) qputenv(name, QByteArray::fromStdString(value));
  // The user's browser: it opens Google's consent page, presses "Allow" and
  // follows the redirect back to the program's loopback receiver.
  const QString bin = state.work.filePath(QStringLiteral("bin"));
  QDir().mkpath(bin);
  {
    QFile browser(bin + QStringLiteral("/xdg-open"));
    const char *script =
        "#!/bin/sh\n"
        "page=$(curl -s --max-time 30 \"$1\") || exit 1\n"
        "id=$(printf '%s' \"$page\" | sed -n 's/.*name=\"request\" value=\"\\([^\"]*\\)\".*/\\1/p')\n"
        "exec curl -s -L -o /dev/null --max-time 30 --data-urlencode \"request=$id\" --data decision=allow "
        "\"${1%%/o/oauth2/*}/o/oauth2/v2/auth/consent\"\n";
    if (!browser.open(QIODevice::WriteOnly) || browser.write(script) < 0) {
      fail(QStringLiteral("cannot write the browser"));
    }
    browser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));

  // As the program's entry builds it.
  kestrin::init_http();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrin"));
  // Qt's own dialogs, so the folder chooser can be driven like any window.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  kestrin::ui::apply_app_font();
  kestrin::ui::install_qt_texts();
  kestrin::init_image_library(argv[0]);
  const QString data_dir = kestrin::get_app_dir();
  // Other tests share the throw-away keyring and may have left a sign-in
  // there: the walk starts signed out, at the sign-in screen.
  kestrin::GoogleAuth(kestrin::GoogleAuthConfig::from_settings(kestrin::DeploymentSettings::load()))
      .delete_token_secure();

  auto signin = answer_next<kestrin::ui::WelcomeDialog>([](kestrin::ui::WelcomeDialog &dialog) {
    shot(QStringLiteral("signin"), QStringLiteral("signin.png"), &dialog);
    click(dialog.findChild<QPushButton *>(QStringLiteral("LoginBtn")));
  });
  QElapsedTimer clock;
  clock.start();
  const bool signed_in = kestrin::ui::run_signin_gate();
  check(*signin && signed_in && state.emu.requests_to("/o/oauth2/v2/auth/consent").size() == 1,
        QStringLiteral("the sign-in screen signs in through the browser's consent page"));
  check(kestrin::has_google_login(), QStringLiteral("the sign-in is stored in the keyring"));

  auto window = std::make_unique<MainWindow>();
  state.window = window.get();
  window->showNormal();
  window->move(0, 0);
  window->resize(1600, 1000);
  QTimer::singleShot(0, window.get(), [] { walk(); });
  const int status = QApplication::exec();
  state.window = nullptr;
  window.reset();

  check(status == 0, QStringLiteral("the program's loop ends after the sign-out"));
  check(!QFileInfo::exists(data_dir), QStringLiteral("the sign-out removes the data folder with the catalog"));
  check(!kestrin::has_google_login(), QStringLiteral("the sign-out removes the stored sign-in"));
  std::printf("road walked in %lld s\n", static_cast<long long>(clock.elapsed() / 1000));
  std::printf("%d passed, 0 failed\n", state.passed);
  road = nullptr;
  return 0;
}
