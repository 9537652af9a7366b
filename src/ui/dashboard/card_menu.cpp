/*
 * Builds and runs the right-click menu of an album card and carries out the entry chosen: copying
 * the public link, resyncing the web gallery from Drive, refreshing from disk, changing the source
 * folder, or deleting. Calls to the gallery run off the GUI thread through run_in_background. Each
 * of those calls races a QTimer deadline, and a shared flag lets only the first of the two act.
 * Shared WindowState sets mark albums that are uploading or resyncing. The hooks reach back into
 * the window to reload the grid, post status text and mark cards busy.
 */
#include "ui/dashboard/card_menu.h"

#include "core/photos/folder_listing.h"
#include "ui/dashboard/album_card.h"
#include "ui/dashboard/pixmap_caches.h"
#include "ui/dashboard/web_resync_job.h"
#include "ui/shell/background_call.h"
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/modal.h"
#include "ui/shell/theme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace kestrin::ui {

namespace {

QString error_text(const std::exception &e) {
  return QString::fromUtf8(e.what());
}

// The wait cursor for as long as a blocking call on this thread lasts.
class BusyCursor final {
 public:
  // Restored in the destructor, so the cursor comes back even when the blocking call throws.
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor &) = delete;
  BusyCursor &operator=(const BusyCursor &) = delete;
};

}  // namespace

CardMenu::CardMenu(DBManager &db, WindowState &state, CardMenuHooks hooks, QObject *parent)
    : QObject(parent), db_(db), state_(state), hooks_(std::move(hooks)) {
  // With no hook given, the menu runs modally at the position through QMenu::exec; a supplied hook
  // replaces that.
  if (!hooks_.exec_menu) hooks_.exec_menu = [](QMenu &menu, const QPoint &pos) { return menu.exec(pos); };
}

CardMenu::~CardMenu() {
  // Jobs already destroyed show as null QPointers and are skipped; each live one is passed to
  // WebResyncJob::release.
  for (const QPointer<WebResyncJob> &job : std::as_const(resyncs_)) {
    if (!job.isNull()) WebResyncJob::release(job.data());
  }
}

int CardMenu::resyncs_running() const {
  // Counts only entries whose job still exists.
  return static_cast<int>(
      std::count_if(resyncs_.begin(), resyncs_.end(), [](const QPointer<WebResyncJob> &job) { return !job.isNull(); }));
}

void CardMenu::contextMenuEvent(AlbumCard &card, const QPoint &global_pos) {
  // The card can go away while the question or the menu runs (a timer
  // reloads the grid), so everything after works on a copy of its record.
  const AlbumRecord record = card.record();
  const AlbumCard::DeleteCallback remove = card.delete_callback();
  QPointer<QWidget> window = card.window();
  // Each right-click takes a new number. If click 1 gets 1 and click 2 gets 2 before the first
  // answer arrives, the first answer sees 1 != 2 and only restores the cursor.
  const int request = ++menu_request_;

  // Whether the gallery knows the album decides the two web entries; a
  // failure counts as "no". Asked off the GUI thread, with an overall
  // deadline, since the menu needs the answer: the card shows it is busy.
  const QString public_id = record.public_id.value_or(QString());
  std::optional<BackendClient> backend;
  if (!public_id.isEmpty()) {
    try {
      // The backend hook may throw; the menu then opens at once without the web entries.
      backend.emplace(hooks_.backend());
    } catch (const std::exception &) {
      // A missing setting: no web entries.
    }
  }
  if (!backend) {
    show_menu(record, remove, window, global_pos, false);
    return;
  }
  QPointer<AlbumCard> busy_card(&card);
  const QCursor old_cursor = card.cursor();
  card.setCursor(Qt::BusyCursor);
  // This flag is shared by the background answer and the deadline timer. Whichever comes first
  // shows the menu, and the other returns at the check below.
  auto answered = std::make_shared<bool>(false);
  const auto answer = [this, answered, request, busy_card, old_cursor, record, remove, window,
                       global_pos](bool published) {
    if (*answered) return;
    *answered = true;
    // The cursor is restored even for a stale request; busy_card is null if the card was deleted
    // meanwhile.
    if (busy_card) busy_card->setCursor(old_cursor);
    // A later right-click has its own menu coming.
    if (request != menu_request_) return;
    show_menu(record, remove, window, global_pos, published);
  };
  // The lambda holds its own copy of the client. The album counts as published only when the call
  // succeeded and returned true, so an error gives the same menu as "not published".
  run_in_background<bool>(
      this, [client = *backend, public_id]() mutable { return client.album_exists_remote(public_id); },
      [answer](BackgroundResult<bool> result) { answer(result.ok() && *result.value); });
  // The timer has this object as its context, so it never fires after CardMenu is destroyed.
  QTimer::singleShot(EXISTS_DEADLINE_MS, this, [answer] { answer(false); });
}

void CardMenu::show_menu(const AlbumRecord &record, const AlbumCard::DeleteCallback &remove,
                         const QPointer<QWidget> &window, const QPoint &global_pos, bool published) {
  // Parentless: a reload while the menu runs may delete the card.
  QMenu menu;
  menu.setStyleSheet(MENU_STYLE);
  QAction *copy = nullptr;
  QAction *sync = nullptr;
  if (published) {
    copy = menu.addAction(COPY_LINK);
    sync = menu.addAction(SYNC_WEB);
  }
  // Qt hides a separator that stands first.
  menu.addSeparator();
  QAction *refresh = menu.addAction(REFRESH);
  QAction *change = menu.addAction(CHANGE_SOURCE);
  QAction *remove_action = menu.addAction(DELETE_ALBUM);
  menu.setCursor(Qt::PointingHandCursor);

  // Returns the action chosen, or null when the menu is dismissed.
  QAction *chosen = hooks_.exec_menu(menu, global_pos);
  // Null is tested first because copy and sync stay null on an unpublished album, and a dismissed
  // menu would otherwise match them.
  if (chosen == nullptr) {
  } else if (chosen == copy) {
    copy_album_link(record);
  } else if (chosen == sync) {
    sync_album_web(record, window);
  } else if (chosen == refresh) {
    refresh_album(record, window);
  } else if (chosen == change) {
    change_album_source(record, window);
  } else if (chosen == remove_action) {
    delete_album(record, remove);
  }
  // Emitted for every outcome, including a dismissal. It comes after the chosen handler returns;
  // for a resync, that is once the job has started.
  Q_EMIT menu_done();
}

void CardMenu::copy_album_link(const AlbumRecord &record) {
  try {
    QGuiApplication::clipboard()->setText(hooks_.backend().get_album_public_link(record.public_id.value_or(QString())));
  } catch (const std::exception &e) {
    // Only a missing WEB_BASE_URL gets here; the link cannot be formed.
    hooks_.show_status_message(QStringLiteral("Không thể tạo link album: %1").arg(error_text(e)), 3000);
  }
}

void CardMenu::sync_album_web(const AlbumRecord &record, QWidget *parent) {
  const QString public_id = record.public_id.value_or(QString());
  // A Drive upload in progress blocks the resync with a warning. A resync already under way
  // returns silently below.
  if (state_.uploading_albums.contains(public_id)) {
    Modal::warning(parent, QStringLiteral("Đang upload"), QStringLiteral("Album này đang upload Drive."));
    return;
  }
  // Already under way: its card says so, and its end says how it went.
  if (state_.web_resync_albums.contains(public_id)) return;
  std::unique_ptr<WebResyncJob> job;
  // The job is built before any state changes, so a failure here leaves web_resync_albums and the
  // busy text untouched.
  try {
    job = std::make_unique<WebResyncJob>(hooks_.drive_config(), hooks_.backend(), public_id,
                                         record.drive_original_folder_id.value_or(QString()),
                                         record.drive_final_folder_id.value_or(QString()), this);
  } catch (const std::exception &e) {
    Modal::warning(parent, QStringLiteral("Lỗi đồng bộ"),
                   QStringLiteral("Không thể đồng bộ lại web:\n%1").arg(error_text(e)));
    return;
  }
  // The automatic Drive sync leaves the album alone until this has published.
  state_.web_resync_albums.insert(public_id);
  const std::int64_t aid = record.id;
  if (hooks_.set_album_busy) hooks_.set_album_busy(aid, RESYNC_BUSY_TEXT);
  QPointer<QWidget> window = parent;
  // Ownership leaves the unique_ptr only after construction succeeded; from here, the done handler
  // schedules the deletion.
  WebResyncJob *started = job.release();
  connect(
      started, &WebResyncJob::done, this,
      [this, started, public_id, aid, window](const QString &error) {
        // The album's flags and the job's entry are cleared before any dialog opens. A modal
        // result box therefore neither keeps the album busy nor counts in resyncs_running.
        state_.web_resync_albums.remove(public_id);
        if (hooks_.set_album_busy) hooks_.set_album_busy(aid, QString());
        started->wait();
        resyncs_.removeAll(started);
        started->deleteLater();
        if (error.isEmpty()) {
          // Only a successful resync reports the album as published.
          if (hooks_.album_published) hooks_.album_published(aid);
          Modal::information(window, QStringLiteral("Đồng bộ xong"),
                             QStringLiteral("Đã cập nhật lại ảnh trên web theo Drive."));
        } else {
          Modal::warning(window, QStringLiteral("Lỗi đồng bộ"),
                         QStringLiteral("Không thể đồng bộ lại web:\n%1").arg(error));
        }
      },
      Qt::QueuedConnection);
  // Connected and listed before start, so the job is tracked and its done signal is handled
  // however soon it finishes.
  resyncs_.append(started);
  started->start();
}

void CardMenu::refresh_album(const AlbumRecord &record, QWidget *parent) {
  try {
    // The message is shown as the warning text on failure, or after the bullet in the status line
    // on success.
    const auto [ok, message] = db_.refresh_album_local(record.id);
    if (!ok) {
      Modal::warning(parent, QStringLiteral("Không thể cập nhật"), message);
      return;
    }
    // The caches are cleared before the reload, so the rebuilt grid does not draw from pixmaps
    // cached earlier.
    clear_pixmap_caches();
    hooks_.force_reload_albums();
    hooks_.show_status_message(QStringLiteral("Đã cập nhật album • %1").arg(message), 3000);
  } catch (const std::exception &e) {
    Modal::warning(parent, QStringLiteral("Lỗi cập nhật"),
                   QStringLiteral("Không thể cập nhật album:\n%1").arg(error_text(e)));
  }
}

void CardMenu::change_album_source(const AlbumRecord &record, QWidget *parent) {
  const QString folder = Modal::choose_folder(parent, QStringLiteral("Chọn thư mục ảnh gốc mới"));
  if (folder.isEmpty()) return;

  QStringList photos;
  try {
    photos = list_valid_photo_paths(folder);
  } catch (const FolderListError &e) {
    Modal::warning(parent, QStringLiteral("Không đọc được thư mục"),
                   QStringLiteral("Không thể đọc thư mục đã chọn, album chưa được thay đổi.\n%1").arg(error_text(e)));
    return;
  }
  if (photos.isEmpty()) {
    Modal::warning(parent, QStringLiteral("Không có ảnh"), QStringLiteral("Thư mục này không có ảnh hợp lệ."));
    return;
  }
  try {
    // The first valid path becomes the cover and the count is the number of paths; for example, 40
    // valid photos store 40, which the status line then repeats.
    db_.update_album_source(record.id, folder, photos.first(), photos.size());
  } catch (const std::exception &e) {
    Modal::warning(parent, QStringLiteral("Lỗi cập nhật"),
                   QStringLiteral("Không thể lưu thư mục nguồn mới:\n%1").arg(error_text(e)));
    return;
  }
  clear_pixmap_caches();
  hooks_.force_reload_albums();
  hooks_.show_status_message(QStringLiteral("Đã đổi thư mục nguồn • %1 ảnh").arg(photos.size()), 3500);
}

void CardMenu::delete_album(const AlbumRecord &record, const std::function<void(std::int64_t)> &remove) {
  ConfirmDialog dialog(QStringLiteral("Xóa album"),
                       QStringLiteral("Bạn có chắc muốn xóa '%1' không?").arg(record.name.value_or(QString())));
  if (Modal::exec(dialog) != QDialog::Accepted) return;
  // The callback gets the id only after the user confirmed; an empty callback does nothing.
  if (remove) remove(record.id);
}

void CardMenu::delete_album_by_id(std::int64_t album_id) {
  std::optional<QString> public_id;
  try {
    public_id = db_.get_public_id(album_id);
  } catch (const std::exception &e) {
    // When the public id cannot be read, nothing is deleted, yet album_deleted is still emitted.
    hooks_.show_status_message(QStringLiteral("Không thể xóa album: %1").arg(error_text(e)), 5000);
    Q_EMIT album_deleted(album_id);
    return;
  }
  // The gallery first, off the GUI thread; the local deletion follows its
  // answer, or an overall deadline: a failure there is printed and the
  // album may stay published.
  auto finished = std::make_shared<bool>(false);
  const auto delete_locally = [this, album_id, finished] {
    if (*finished) return;
    *finished = true;
    try {
      db_.delete_album(album_id);
    } catch (const std::exception &e) {
      hooks_.show_status_message(QStringLiteral("Không thể xóa album khỏi máy: %1").arg(error_text(e)), 5000);
      Q_EMIT album_deleted(album_id);
      return;
    }
    const std::optional<int> filter = hooks_.active_album_filter();
    // The grid reloads 10 ms later with the filter active now and no keyword.
    QTimer::singleShot(10, this, [this, filter] { hooks_.load_albums(filter, QString()); });
    Q_EMIT album_deleted(album_id);
  };
  const auto print_failure = [](const QString &error) {
    std::printf("Lỗi xóa album trên web: %s\n", qPrintable(error));
    std::fflush(stdout);
  };
  // An album with no public id, or an empty one, skips the gallery and is deleted locally at once.
  if (!public_id || public_id->isEmpty()) {
    delete_locally();
    return;
  }
  std::optional<BackendClient> backend;
  try {
    backend.emplace(hooks_.backend());
  } catch (const std::exception &e) {
    print_failure(error_text(e));
    delete_locally();
    return;
  }
  // The status text lasts exactly as long as the deadline.
  hooks_.show_status_message(QStringLiteral("Đang xóa album trên web…"), DELETE_DEADLINE_MS);
  run_in_background<bool>(
      this, [client = *backend, id = *public_id]() mutable { return client.delete_album_remote(id); },
      [delete_locally, print_failure, finished](BackgroundResult<bool> result) {
        // When the deadline has already fired, its message was printed, so a late failure is not
        // printed again; delete_locally then returns at its own check.
        if (!result.ok() && !*finished) print_failure(result.error);
        delete_locally();
      });
  QTimer::singleShot(DELETE_DEADLINE_MS, this, [delete_locally, print_failure, finished] {
    if (*finished) return;
    // The integer division gives whole seconds; a deadline of 15000 ms would read 15 s.
    print_failure(QStringLiteral("the gallery did not answer within %1 s").arg(DELETE_DEADLINE_MS / 1000));
    delete_locally();
  });
}

}  // namespace kestrin::ui
