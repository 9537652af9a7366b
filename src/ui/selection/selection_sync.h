#pragma once

#include "core/catalog/db_manager.h"
#include "core/cloud/backend_client.h"
#include "core/selection/selection_names.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

namespace kestrin::ui {

class UploadPage;
class UploadTaskCard;

// What the selection sync asks of the rest of the window.
struct SelectionHooks {
  // A backend client built from the deployment's settings; may throw when a
  // setting is missing.
  std::function<BackendClient()> backend;
  // Writes one line to standard output (the default when empty).
  std::function<void(const QString &)> print;
  // Runs between copied files so the window stays alive; processes the
  // pending events (the default when empty).
  std::function<void()> process_events;
};

// Keeps each album's "Ảnh Khách Chọn" folder in step with the photos the
// client likes in the gallery, and reports every album's work on a history
// card of the upload page. Runs on the GUI thread, one pass at a time.
class SelectionSync final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SelectionSync)

 public:
  static inline const QString CARD_TITLE = QStringLiteral("Tự lọc ảnh khách chọn");

  SelectionSync(DBManager &db, UploadPage *page, SelectionHooks hooks, QObject *parent = nullptr);

  // One pass over every album whose likes are allowed. Returns at once when a
  // pass is already running (a timer tick while copying processes events).
  void auto_filter_selected_photos();
  void remove_unselected_by_urls(const QString &folder_path, const QSet<QString> &removed_urls,
                                 const selection::NameMap &names);
  void copy_selected_by_urls(const QString &folder_path, const QSet<QString> &added_urls,
                             const selection::NameMap &names);

  bool pass_running() const { return running_; }

  // public_id -> the selected links as of the end of the album's last
  // completed processing. In memory only; entries are never dropped.
  QHash<QString, QSet<QString>> _last_selected_urls;
  // Album key -> the card its results go to. A card the page has removed is
  // never used again.
  QHash<QString, QPointer<UploadTaskCard>> filter_tasks;

 private:
  // The album's card: the stored one while the page still shows it,
  // otherwise a new one at the top of the page.
  UploadTaskCard *album_card(const QString &folder_path);
  // Sets a card's progress and status unless the page has removed it since.
  void report(const QPointer<UploadTaskCard> &card, int progress, const QString &status) const;
  void print(const QString &line) const;

  DBManager &db_;
  QPointer<UploadPage> page_;
  SelectionHooks hooks_;
  bool running_ = false;
};

}  // namespace kestrin::ui
