#include "ui/selection/selection_sync.h"

#include "core/selection/selection_files.h"
#include "ui/upload/upload_page.h"
#include "ui/upload/upload_task_card.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>

#include <cstdio>
#include <optional>

namespace kestrin::ui {

namespace {

QStringList sorted(const QSet<QString> &links) {
  QStringList list(links.begin(), links.end());
  list.sort();
  return list;
}

}  // namespace

SelectionSync::SelectionSync(DBManager &db, UploadPage *page, SelectionHooks hooks, QObject *parent)
    : QObject(parent), db_(db), page_(page), hooks_(std::move(hooks)) {}

void SelectionSync::print(const QString &line) const {
  if (hooks_.print) {
    hooks_.print(line);
    return;
  }
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

void SelectionSync::auto_filter_selected_photos() {
  if (running_) return;
  running_ = true;
  const auto done = qScopeGuard([this] { running_ = false; });
  try {
    std::optional<BackendClient> backend;
    for (const SelectionAlbum &album : db_.get_selection_albums()) {
      const QString public_id = album.public_id.value_or(QString());
      const QString folder = album.path.value_or(QString());
      if (public_id.isEmpty() || folder.isEmpty() || !QFileInfo::exists(folder)) continue;
      if (!backend) backend.emplace(hooks_.backend());

      const QStringList selected_list = backend->get_selected_photos(public_id);
      const std::vector<AlbumFileRow> rows = backend->get_album_files(public_id);
      const QSet<QString> selected(selected_list.begin(), selected_list.end());
      const QSet<QString> previous = _last_selected_urls.value(public_id);
      const QSet<QString> added = selected - previous;
      const QSet<QString> removed = previous - selected;
      if (added.isEmpty() && removed.isEmpty()) continue;

      const selection::NameMap names = selection::build_name_map(rows);
      if (!removed.isEmpty()) remove_unselected_by_urls(folder, removed, names);
      if (!added.isEmpty()) copy_selected_by_urls(folder, added, names);
      _last_selected_urls.insert(public_id, selected);
    }
  } catch (const std::exception &e) {
    // The album keeps its previous links, so the next pass works the same
    // differences out again; the albums after it wait for that pass.
    print(QStringLiteral("Lỗi auto lọc ảnh khách chọn: ") + QString::fromUtf8(e.what()));
  }
}

UploadTaskCard *SelectionSync::album_card(const QString &folder_path) {
  const QString key = selection::album_key(folder_path);
  UploadTaskCard *card = filter_tasks.value(key);
  if (card != nullptr && page_ && page_->has_card(card)) return card;
  if (!page_) return nullptr;
  card = page_->add_history_task(CARD_TITLE, key);
  filter_tasks.insert(key, card);
  return card;
}

void SelectionSync::report(const QPointer<UploadTaskCard> &card, int progress, const QString &status) const {
  // Events run between files: "Dọn Dẹp" may have removed the card meanwhile.
  if (card.isNull() || !page_ || !page_->has_card(card.data())) return;
  card->progress->setValue(progress);
  card->lbl_status->setText(status);
}

void SelectionSync::remove_unselected_by_urls(const QString &folder_path, const QSet<QString> &removed_urls,
                                              const selection::NameMap &names) {
  const selection::RemoveResult result = selection::remove_unselected(folder_path, sorted(removed_urls), names);
  for (const selection::RemoveFailure &failure : result.failures) {
    print(QStringLiteral("Không xóa được ảnh bỏ chọn: %1 %2").arg(failure.path, failure.error));
  }
  if (result.deleted == 0) return;
  report(album_card(folder_path), 100, QStringLiteral("Đã xóa %1 ảnh khách bỏ chọn").arg(result.deleted));
}

void SelectionSync::copy_selected_by_urls(const QString &folder_path, const QSet<QString> &added_urls,
                                          const selection::NameMap &names) {
  selection::SelectionCopier copier(folder_path);
  // Made before the search, so the album shows a card even when nothing is found.
  const QPointer<UploadTaskCard> card = album_card(folder_path);
  const std::vector<selection::CopyMatch> matches =
      selection::find_copy_matches(folder_path, sorted(added_urls), names);
  const auto total = static_cast<qsizetype>(matches.size());
  if (total == 0) {
    report(card, 100, QStringLiteral("Không tìm thấy file trùng tên"));
    return;
  }
  qsizetype copied = 0;
  for (const selection::CopyMatch &match : matches) {
    if (const auto error = copier.copy(match)) {
      print(QStringLiteral("Không copy được: %1 %2").arg(match.source_path(), *error));
    } else {
      ++copied;
    }
    const int progress = static_cast<int>(static_cast<double>(copied) / static_cast<double>(total) * 100.0);
    report(card, progress, QStringLiteral("Đã copy %1/%2 file").arg(copied).arg(total));
    if (hooks_.process_events) {
      hooks_.process_events();
    } else {
      QCoreApplication::processEvents();
    }
  }
  report(card, 100, QStringLiteral("Hoàn tất • %1 file").arg(copied));
}

}  // namespace kestrin::ui
