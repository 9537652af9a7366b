#include "core/selection/album_sync.h"

#include "core/paths/native_path.h"

#include <QDateTime>
#include <QFileInfo>

#include <exception>
#include <utility>

namespace kestrin::selection {

namespace {

QStringList sorted(const QSet<QString> &links) {
  QStringList list(links.begin(), links.end());
  list.sort();
  return list;
}

// A few names, then an ellipsis: the card has one line for them.
QString some_names(const QStringList &names) {
  constexpr qsizetype SHOWN = 3;
  QString text = names.mid(0, SHOWN).join(QStringLiteral(", "));
  if (names.size() > SHOWN) text += QStringLiteral(", …");
  return text;
}

}  // namespace

QString copy_failure_reason(FsErrorKind kind) {
  switch (kind) {
    case FsErrorKind::NoSpace:
      return QStringLiteral("Thiếu dung lượng");
    case FsErrorKind::Denied:
      return QStringLiteral("Không có quyền truy cập");
    case FsErrorKind::ReadOnly:
      return QStringLiteral("Ổ đĩa chỉ cho đọc");
    case FsErrorKind::Missing:
      return QStringLiteral("Không còn file gốc");
    case FsErrorKind::NotRegular:
      return QStringLiteral("Không phải file thường");
    case FsErrorKind::Link:
      return QStringLiteral("Không chép qua liên kết");
    case FsErrorKind::Exists:
    case FsErrorKind::Other:
      break;
  }
  return QStringLiteral("Lỗi copy");
}

AlbumSync::AlbumSync(AlbumJob job, AlbumSyncTools tools, std::function<void(const CardUpdate &)> report)
    : job_(std::move(job)), tools_(std::move(tools)), report_(std::move(report)) {}

void AlbumSync::report(bool get_card, std::optional<int> progress, std::optional<QString> status,
                       std::optional<bool> failed) {
  if (report_) report_(CardUpdate{get_card, progress, std::move(status), failed});
}

void AlbumSync::load_records() {
  if (tools_.catalog_file.isEmpty()) return;
  store_.emplace(tools_.catalog_file);
  records_ = store_->get_selection_copies(job_.album_id);
}

void AlbumSync::save_records() {
  if (!store_) return;
  if (!made_.empty() || !forget_.isEmpty()) {
    try {
      store_->update_selection_copies(job_.album_id, made_, forget_);
    } catch (const std::exception &e) {
      // Unrecorded copies are only ever kept, never taken out.
      out_.printed << QStringLiteral("Lỗi auto lọc ảnh khách chọn: ") + QString::fromUtf8(e.what());
    }
  }
  // Closed before the outcome is handed on: whoever waits for the albums in
  // work (the end of the program, a sign-out that deletes the catalog) finds
  // no connection of ours left open.
  store_.reset();
}

AlbumOutcome AlbumSync::run(BackendClient &backend) {
  out_ = {};
  remove_notes_.clear();
  made_.clear();
  forget_.clear();
  try {
    if (cancelled()) {
      out_.kind = AlbumOutcome::Kind::Cancelled;
      return out_;
    }
    if (job_.public_id.isEmpty() || job_.folder.isEmpty() || !QFileInfo::exists(job_.folder)) {
      out_.kind = AlbumOutcome::Kind::Skipped;
      return out_;
    }
    const QStringList selected_list = backend.get_selected_photos(job_.public_id);
    const std::vector<AlbumFileRow> rows = backend.get_album_files(job_.public_id);
    const QSet<QString> selected(selected_list.begin(), selected_list.end());
    const QSet<QString> previous = job_.previous.value_or(QSet<QString>());
    // Maintenance or an album made anew on the backend can answer, once, an
    // empty selection or one that keeps none of the picks: emptying the
    // folder on that word alone would lose the photographer's working set.
    if (!previous.isEmpty() && !previous.intersects(selected) && !job_.empty_pending) {
      out_.kind = AlbumOutcome::Kind::Waiting;
      return out_;
    }
    const QSet<QString> added = (selected - previous) | (job_.retry & selected);
    const QSet<QString> removed = previous - selected;
    out_.selected = selected;
    const NameMap names = build_name_map(rows);
    // Every pass looks at the album's recorded copies: one stat of each
    // still-selected copy's source tells a photo exported again since.
    load_records();
    const std::vector<SelectionCopy> replaced = replaced_sources(selected, names);
    if (added.isEmpty() && removed.isEmpty() && replaced.empty()) {
      out_.kind = AlbumOutcome::Kind::Unchanged;
      store_.reset();
      return out_;
    }
    std::unique_lock<std::mutex> lock;
    if (tools_.file_work != nullptr) lock = std::unique_lock<std::mutex>(*tools_.file_work);
    if (cancelled()) {
      out_.kind = AlbumOutcome::Kind::Cancelled;
      store_.reset();
      return out_;
    }
    if (!removed.isEmpty()) remove_unselected_by_urls(removed, selected, names);
    QSet<QString> to_copy = added;
    if (!replaced.empty()) to_copy |= replace_changed_copies(replaced, selected, names);
    if (!to_copy.isEmpty()) out_.retry = copy_selected_by_urls(to_copy, names);
    out_.kind = cancelled() ? AlbumOutcome::Kind::Cancelled : AlbumOutcome::Kind::Done;
    if (job_.previous) out_.new_picks = static_cast<int>((selected - previous).size());
  } catch (const std::exception &e) {
    out_.kind = AlbumOutcome::Kind::Failed;
    out_.error = QString::fromUtf8(e.what());
  } catch (...) {
    out_.kind = AlbumOutcome::Kind::Failed;
    out_.error = QStringLiteral("unknown error");
  }
  save_records();
  return out_;
}

void AlbumSync::remove_unselected_by_urls(const QSet<QString> &removed_urls, const QSet<QString> &selected_urls,
                                          const NameMap &names) {
  const NameForm form = tools_.remove.form;
  // A base name stays while any selected link still maps to it: the final
  // of a photo whose original is still liked, or a case twin.
  QSet<QString> kept_bases;
  for (const QString &link : selected_urls) {
    if (const auto name = names.name_of(link)) kept_bases.insert(base_name(*name, form));
  }
  QSet<QString> bases;
  for (const QString &link : removed_urls) {
    const auto name = names.name_of(link);
    if (name && !kept_bases.contains(base_name(*name, form))) bases.insert(base_name(*name, form));
  }
  if (bases.isEmpty()) return;

  const RemoveOutcome result = remove_unselected(job_.folder, bases, records_, tools_.remove);
  forget_ << result.forget;
  for (const RemoveFailure &failure : result.failures) {
    out_.printed << QStringLiteral("Không xóa được ảnh bỏ chọn: %1 %2").arg(failure.path, failure.error);
  }
  QStringList lines;
  if (result.removed > 0) {
    lines << QStringLiteral("Đã xóa %1 ảnh khách bỏ chọn").arg(result.removed);
    if (result.to_trash > 0) lines << QStringLiteral("Đã chuyển vào Thùng rác");
    if (result.to_trash < result.removed) {
      lines << QStringLiteral("Đã chuyển vào thư mục \"%1\"").arg(REMOVED_FOLDER_NAME);
    }
  }
  if (!result.kept.isEmpty()) {
    lines << QStringLiteral("Giữ lại %1 file đã sửa hoặc thêm tay: %2")
                 .arg(result.kept.size())
                 .arg(some_names(result.kept));
  }
  if (!result.failures.empty()) lines << QStringLiteral("Không xóa được %1 file").arg(result.failures.size());
  // When nothing was taken out and nothing is worth saying, no card.
  if (lines.isEmpty()) return;
  remove_notes_ = lines;
  report(true, 100, lines.join(QLatin1Char('\n')));
}

std::vector<SelectionCopy> AlbumSync::replaced_sources(const QSet<QString> &selected_urls, const NameMap &names) const {
  const NameForm form = tools_.remove.form;
  QSet<QString> bases;
  for (const QString &link : selected_urls) {
    if (const auto name = names.name_of(link)) bases.insert(base_name(*name, form));
  }
  std::vector<SelectionCopy> replaced;
  for (const SelectionCopy &record : records_) {
    if (record.source_path.isEmpty() || !bases.contains(base_name(record.file_name, form))) continue;
    // A source that is gone leaves its copy as it is.
    const std::optional<FileStamp> now = file_stamp_at(record.source_path);
    if (now && *now != FileStamp{record.source_size, record.source_mtime_ns}) replaced.push_back(record);
  }
  return replaced;
}

QSet<QString> AlbumSync::replace_changed_copies(const std::vector<SelectionCopy> &replaced,
                                                const QSet<QString> &selected_urls, const NameMap &names) {
  const NameForm form = tools_.remove.form;
  const RemoveOutcome result = take_out_copies(job_.folder, replaced, tools_.remove);
  // A copy changed since it was made is the photographer's from now on: no
  // later pass takes it out, nor says it again.
  forget_ << result.forget << result.kept;
  for (const RemoveFailure &failure : result.failures) {
    out_.printed << QStringLiteral("Không xóa được ảnh cũ: %1 %2").arg(failure.path, failure.error);
  }

  // The new version of each copy taken out, from the very file the old one
  // was made from (an original and its final may share a name).
  const SelectionCopier copier(job_.folder, tools_.copy_fault);
  const QString when = tools_.now_utc ? tools_.now_utc() : QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  QSet<QString> bases;
  int copied = 0;
  for (const SelectionCopy &record : replaced) {
    if (!result.taken_out.contains(record.file_name)) continue;
    bases.insert(base_name(record.file_name, form));
    const CopyMatch match{native_fs_path(record.source_path), native_fs_path(record.file_name)};
    const CopyOutcome copy = copier.copy(match);
    if (copy.result == CopyOutcome::Result::Copied) {
      ++copied;
      made_.push_back({record.file_name, copy.copy.size, copy.copy.mtime_ns, record.source_path, copy.source.size,
                       copy.source.mtime_ns, when});
    } else if (copy.result == CopyOutcome::Result::Failed) {
      // The copy step below tries again, and says why it could not.
      out_.printed << QStringLiteral("Không copy được: %1 %2").arg(record.source_path, copy.error.text);
    }
  }

  QStringList lines;
  if (copied > 0) lines << QStringLiteral("Đã thay %1 file bằng bản mới").arg(copied);
  if (result.to_trash > 0) lines << QStringLiteral("Đã chuyển vào Thùng rác");
  if (result.to_trash < result.removed) {
    lines << QStringLiteral("Đã chuyển vào thư mục \"%1\"").arg(REMOVED_FOLDER_NAME);
  }
  if (!result.kept.isEmpty()) {
    lines << QStringLiteral("Giữ lại %1 file đã sửa hoặc thêm tay: %2")
                 .arg(result.kept.size())
                 .arg(some_names(result.kept));
  }
  if (!result.failures.empty()) lines << QStringLiteral("Không xóa được %1 file").arg(result.failures.size());
  remove_notes_ << lines;

  // The links of the photos replaced go through the copy step as well, so a
  // same-named sibling added since arrives too (the others are there).
  QSet<QString> links;
  for (const QString &link : selected_urls) {
    const auto name = names.name_of(link);
    if (name && bases.contains(base_name(*name, form))) links.insert(link);
  }
  if (links.isEmpty() && !lines.isEmpty()) report(true, 100, remove_notes_.join(QLatin1Char('\n')));
  return links;
}

QSet<QString> AlbumSync::copy_selected_by_urls(const QSet<QString> &added_urls, const NameMap &names) {
  const NameForm form = tools_.remove.form;
  const SelectionCopier copier(job_.folder, tools_.copy_fault);
  // Made before the search, so the album shows a card even when nothing is found.
  report(true, std::nullopt, std::nullopt);
  const std::vector<CopyMatch> matches = find_copy_matches(job_.folder, sorted(added_urls), names, form);
  const auto total = static_cast<qsizetype>(matches.size());
  if (total == 0) {
    report(false, 100,
           (QStringList{QStringLiteral("Không tìm thấy file trùng tên")} + remove_notes_).join(QLatin1Char('\n')),
           false);
    return {};
  }
  qsizetype copied = 0;
  QStringList reasons;  // in the order first met
  QHash<QString, int> failed_per_reason;
  QSet<QString> failed_bases;
  const QString when = tools_.now_utc ? tools_.now_utc() : QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  const Clock &clock = tools_.clock != nullptr ? *tools_.clock : system_clock();
  std::optional<Clock::TimePoint> last_report;
  qsizetype done = 0;
  for (const CopyMatch &match : matches) {
    if (cancelled()) return {};
    const CopyOutcome result = copier.copy(match);
    switch (result.result) {
      case CopyOutcome::Result::Copied:
        ++copied;
        // A name that does not read back as text cannot be found again by
        // its record: without one, the file is never removed.
        if (name_round_trips(match.name)) {
          made_.push_back({match.file_name(), result.copy.size, result.copy.mtime_ns, match.source_path(),
                           result.source.size, result.source.mtime_ns, when});
        }
        break;
      case CopyOutcome::Result::Existed:
        ++copied;
        break;
      case CopyOutcome::Result::Failed: {
        out_.printed << QStringLiteral("Không copy được: %1 %2").arg(match.source_path(), result.error.text);
        const QString reason = copy_failure_reason(result.error.kind);
        if (!failed_per_reason.contains(reason)) reasons << reason;
        ++failed_per_reason[reason];
        failed_bases.insert(base_name(match.file_name(), form));
        break;
      }
    }
    ++done;
    const Clock::TimePoint now = clock.now();
    if (last_report && done < total && now - *last_report < PROGRESS_EVERY) continue;
    last_report = now;
    const int progress = static_cast<int>(static_cast<double>(copied) / static_cast<double>(total) * 100.0);
    report(false, progress, QStringLiteral("Đã copy %1/%2 file").arg(copied).arg(total));
  }
  QStringList lines{QStringLiteral("Hoàn tất • %1 file").arg(copied)};
  for (const QString &reason : reasons) {
    lines << QStringLiteral("%1: %2 file chưa copy").arg(reason).arg(failed_per_reason.value(reason));
  }
  lines << remove_notes_;
  report(false, 100, lines.join(QLatin1Char('\n')), !reasons.isEmpty());

  // Links whose files are not all there are copied again by the next pass.
  QSet<QString> retry;
  for (const QString &link : added_urls) {
    const auto name = names.name_of(link);
    if (name && failed_bases.contains(base_name(*name, form))) retry.insert(link);
  }
  return retry;
}

}  // namespace kestrin::selection
