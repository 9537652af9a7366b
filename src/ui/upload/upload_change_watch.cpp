/*
 * Runs albums_changed_since_upload on a one-thread pool and copies its answer into
 * WindowState::changed_albums on the GUI thread. check starts a look, or marks that another should
 * follow one already under way. start posts the task, and the task hands its answer back to
 * on_result through a queued call. album_recorded bumps generation_, and an answer from a look
 * that began before that bump is thrown away and the look started again. stop sets both flags and
 * waits for the pool, so no task outlives the object.
 */
#include "ui/upload/upload_change_watch.h"

#include <QMetaObject>

#include <cstdio>
#include <exception>
#include <utility>

namespace kestrin::ui {

UploadChangeWatch::UploadChangeWatch(QString catalog_file, WindowState &state, QObject *parent)
    : QObject(parent), catalog_file_(std::move(catalog_file)), state_(state) {
  // At most one look runs at a time, so two answers never race to replace changed_albums.
  pool_.setMaxThreadCount(1);
}

UploadChangeWatch::~UploadChangeWatch() {
  stop();
}

void UploadChangeWatch::stop() {
  stopped_ = true;
  cancel_ = true;
  pool_.waitForDone();
}

void UploadChangeWatch::check() {
  if (stopped_) return;
  if (running_) {
    again_ = true;
    return;
  }
  start();
}

void UploadChangeWatch::album_recorded(qint64 album_id) {
  ++generation_;
  if (state_.changed_albums.remove(album_id) > 0) Q_EMIT checked(false);
  check();
}

void UploadChangeWatch::start() {
  running_ = true;
  again_ = false;
  // Captured by value: on_result compares it with generation_ as it stands when the answer
  // arrives.
  const quint64 generation = generation_;
  pool_.start([this, generation, file = catalog_file_] {
    QHash<std::int64_t, AlbumChange> result;
    QString error;
    try {
      result = albums_changed_since_upload(file, &cancel_);
    } catch (const std::exception &e) {
      error = QString::fromUtf8(e.what());
    } catch (...) {
      error = QStringLiteral("unknown error");
    }
    // Queued to the GUI thread; the destructor waits for this task, so the
    // object is alive while the call is posted.
    QMetaObject::invokeMethod(
        this, [this, generation, result = std::move(result), error] { on_result(generation, result, error); },
        Qt::QueuedConnection);
  });
}

void UploadChangeWatch::on_result(quint64 generation, const QHash<std::int64_t, AlbumChange> &result,
                                  const QString &error) {
  running_ = false;
  if (stopped_) return;
  if (generation != generation_) {
    // A record was written meanwhile: this answer may say an album just
    // uploaded is still changed.
    start();
    return;
  }
  if (!error.isEmpty()) {
    std::printf("Lỗi kiểm tra ảnh đã đổi: %s\n", error.toUtf8().constData());
    std::fflush(stdout);
  } else {
    QHash<qint64, AlbumChange> now;
    bool grew = false;
    for (auto it = result.constBegin(); it != result.constEnd(); ++it) {
      const AlbumChange before = state_.changed_albums.value(it.key());
      // grew is set only when a flag turns on. An album going from originals only to originals
      // plus finals counts; one losing a flag or dropping out of the map does not.
      if ((it->originals && !before.originals) || (it->finals && !before.finals)) grew = true;
      now.insert(it.key(), *it);
    }
    // checked is emitted only when the map differs, so a look that finds the same albums stays
    // silent.
    if (now != state_.changed_albums) {
      state_.changed_albums = std::move(now);
      Q_EMIT checked(grew);
    }
  }
  // again_ was set by check while this look ran; the follow-up starts only after this answer is
  // applied.
  if (again_) start();
}

}  // namespace kestrin::ui
