#pragma once

#include "core/catalog/album_record.h"
#include "core/catalog/db_manager.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/drive_service.h"
#include "ui/shell/window_state.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class QAction;
class QMenu;
class QWidget;

namespace kestrin::ui {

class AlbumCard;
class WebResyncJob;

// What the card menu asks of the rest of the window.
struct CardMenuHooks {
  // A backend client from the deployment's settings; may throw.
  std::function<BackendClient()> backend;
  // Where Drive is and how the re-sync's own thread gets its credential;
  // may throw when a setting is missing.
  std::function<DriveConfig()> drive_config;
  // Shows an action under way on the album's card; an empty text ends it.
  std::function<void(std::int64_t aid, const QString &text)> set_album_busy;
  std::function<void(const QString &text, int timeout)> show_status_message;
  // The re-sync published the album: its picks are polled from now on.
  std::function<void(std::int64_t aid)> album_published;
  std::function<void()> force_reload_albums;
  std::function<void(std::optional<int> status, const QString &keyword)> load_albums;
  // The status filter of the active album tab (none, 0 or 1).
  std::function<std::optional<int>()> active_album_filter;
  // Runs the menu at a global position and returns the chosen action; tests
  // answer it without a modal loop.
  std::function<QAction *(QMenu &, const QPoint &)> exec_menu;
};

// A card's right-click menu and its actions, and the deletion of an album.
// Every action works on the card's snapshot of its record, never on the card
// itself: an action that rebuilds the grid removes (deferred) the very card
// it was started from.
class CardMenu final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CardMenu)

 public:
  static inline const QString COPY_LINK = QStringLiteral("🔗  Sao chép Link");
  static inline const QString SYNC_WEB = QStringLiteral("🔄  Đồng bộ lại web");
  static inline const QString REFRESH = QStringLiteral("🔄  Cập nhật lại album");
  static inline const QString CHANGE_SOURCE = QStringLiteral("📁  Đổi thư mục nguồn");
  static inline const QString DELETE_ALBUM = QStringLiteral("🗑️  Xóa album");

  // On the album's card while its web re-sync runs.
  static inline const QString RESYNC_BUSY_TEXT = QStringLiteral("Đang đồng bộ lại web...");

  CardMenu(DBManager &db, WindowState &state, CardMenuHooks hooks, QObject *parent = nullptr);
  // Waits a bounded time for re-syncs still running (see WebResyncJob).
  ~CardMenu() override;

  void set_menu_runner(std::function<QAction *(QMenu &, const QPoint &)> runner) {
    hooks_.exec_menu = std::move(runner);
  }
  void set_drive_config(decltype(CardMenuHooks::drive_config) drive_config) {
    hooks_.drive_config = std::move(drive_config);
  }

  // Longest wait for the gallery's answer before the menu shows without the
  // web entries, and before a deletion goes on locally.
  static constexpr int EXISTS_DEADLINE_MS = 5000;
  static constexpr int DELETE_DEADLINE_MS = 15000;

  // The card's context menu: the two web entries only for albums the backend
  // knows (asked off the GUI thread, a failure or no answer in time counting
  // as no), then the three local ones. The menu shows once the answer is in.
  void contextMenuEvent(AlbumCard &card, const QPoint &global_pos);

  void copy_album_link(const AlbumRecord &record);
  // Starts the re-sync on its own thread and returns; the card shows it busy
  // and the result comes as a message box when it ends.
  void sync_album_web(const AlbumRecord &record, QWidget *parent);
  // Re-syncs still running.
  int resyncs_running() const;
  void refresh_album(const AlbumRecord &record, QWidget *parent);
  void change_album_source(const AlbumRecord &record, QWidget *parent);
  void delete_album(const AlbumRecord &record, const std::function<void(std::int64_t)> &remove);
  // Removes the album from the gallery off the GUI thread (a failure is
  // printed and ignored), then from the catalog, then reloads the active tab
  // without a keyword.
  void delete_album_by_id(std::int64_t album_id);

 Q_SIGNALS:
  // A menu has run and its chosen action has been handled (or none chosen).
  void menu_done();
  // The album's deletion has ended, whatever became of it.
  void album_deleted(std::int64_t album_id);

 private:
  void show_menu(const AlbumRecord &record, const std::function<void(std::int64_t)> &remove,
                 const QPointer<QWidget> &window, const QPoint &global_pos, bool published);

  DBManager &db_;
  WindowState &state_;
  CardMenuHooks hooks_;
  QList<QPointer<WebResyncJob>> resyncs_;
  int menu_request_ = 0;
};

}  // namespace kestrin::ui
