#pragma once

#include "core/upload/upload_changes.h"
#include "ui/shell/window_state.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cstdint>

namespace kestrin::ui {

// Finds the albums changed since their upload (one stat per recorded photo)
// on a thread of its own, so a large album never holds the window, and keeps
// the answer in WindowState::changed_albums for the album cards and the
// automatic Drive sync. GUI thread only, but for the look itself.
class UploadChangeWatch final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UploadChangeWatch)

 public:
  UploadChangeWatch(QString catalog_file, WindowState &state, QObject *parent = nullptr);
  // Stops a look under way and waits for it.
  ~UploadChangeWatch() override;

  // Starts a look, unless one is under way: then another follows it.
  void check();
  // The album's record was just written: it counts as unchanged until the
  // next look, which starts now, and a look under way no longer counts.
  void album_recorded(qint64 album_id);
  // Stops and waits for the look under way (the catalog is about to go).
  void stop();
  bool busy() const { return running_; }

 Q_SIGNALS:
  // A look ended and WindowState::changed_albums holds its answer; `grew`
  // when an album was found changed that was not before.
  void checked(bool grew);

 private:
  void start();
  void on_result(quint64 generation, const QHash<std::int64_t, AlbumChange> &result, const QString &error);

  QString catalog_file_;
  WindowState &state_;
  QThreadPool pool_;
  std::atomic_bool cancel_{false};
  bool running_ = false;
  bool again_ = false;
  bool stopped_ = false;
  // Moves with every record written: a look started before it is out of date.
  quint64 generation_ = 0;
};

}  // namespace kestrin::ui
