#include "core/selection/selection_files.h"

#include "core/paths/native_path.h"

#include <QFile>
#include <QHash>

#include <utility>

namespace kestrin::selection {

namespace {

// Deeper trees are pathological (or a loop of bind mounts); each level holds
// one open folder.
constexpr std::size_t MAX_WALK_DEPTH = 128;

void walk_folder(const OpenFolder &folder, std::size_t depth, const QString &skip, NameForm form,
                 const std::function<void(const NativePath &, const NativePath &)> &on_file) {
  std::vector<FolderEntry> entries;
  if (!folder.list(entries, nullptr)) return;
  std::vector<const FolderEntry *> sub_folders;
  for (const FolderEntry &entry : entries) {
    if (entry.kind == EntryKind::File) {
      on_file(folder.path(), entry.name);
    } else if (entry.kind == EntryKind::Folder) {
      sub_folders.push_back(&entry);
    }
  }
  if (depth + 1 >= MAX_WALK_DEPTH) return;
  for (const FolderEntry *entry : sub_folders) {
    // A selection folder is never searched, nor anything below it. The name
    // has no "/", so a path contains it only within one of its names.
    if (comparable_name(display_path(entry->name), form).contains(skip)) continue;
    // Opened inside this folder and never through a link.
    if (const auto sub = folder.sub_folder(entry->name, false, nullptr))
      walk_folder(*sub, depth + 1, skip, form, on_file);
  }
}

// The first name from `name`, "stem (2).ext", "stem (3).ext", … that
// `has_entry` does not know.
template <typename Taken>
std::optional<NativePath> free_name(const NativePath &name, const Taken &has_entry) {
  if (!has_entry(name)) return name;
  const NativePath stem = name.stem();
  const NativePath ext = name.extension();
  for (int n = 2; n < 1000; ++n) {
    NativePath candidate = stem;
    candidate += native_fs_path(QStringLiteral(" (%1)").arg(n));
    candidate += ext;
    if (!has_entry(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

void walk_files(const QString &root,
                const std::function<void(const NativePath &folder, const NativePath &name)> &on_file, NameForm form) {
  const QString skip = comparable_name(SELECTION_FOLDER_NAME, form);
  if (comparable_name(root, form).contains(skip)) return;
  // The root is opened as given (it may sit behind a link); every folder
  // below it only when it is itself no link.
  const auto top = OpenFolder::open(native_fs_path(root), true, nullptr);
  if (top) walk_folder(*top, 0, skip, form, on_file);
}

std::vector<CopyMatch> find_copy_matches(const QString &album_folder, const QStringList &links, const NameMap &names,
                                         NameForm form) {
  // Base name -> the positions of the links looking for it. Several links may
  // share a base name; each gets its own matches, as separate searches would.
  QHash<QString, std::vector<qsizetype>> wanted;
  for (qsizetype i = 0; i < links.size(); ++i) {
    if (const auto name = names.name_of(links[i])) wanted[base_name(*name, form)].push_back(i);
  }
  if (wanted.isEmpty()) return {};

  std::vector<std::vector<CopyMatch>> per_link(static_cast<std::size_t>(links.size()));
  walk_files(
      search_root(album_folder),
      [&](const NativePath &folder, const NativePath &name) {
        const auto hit = wanted.constFind(base_name(display_path(name), form));
        if (hit == wanted.constEnd()) return;
        const CopyMatch match{folder / name, name};
        for (const qsizetype i : *hit) per_link[static_cast<std::size_t>(i)].push_back(match);
      },
      form);

  std::vector<CopyMatch> matches;
  for (auto &found : per_link) {
    for (auto &m : found) matches.push_back(std::move(m));
  }
  return matches;
}

SelectionCopier::SelectionCopier(const QString &album_folder, CopyFault fault)
    : folder_path_(selection_folder(album_folder)), fault_(std::move(fault)) {
  // Held open for the whole step: every copy is made inside this very
  // folder, and a selection folder that is a link is not written through.
  if (auto album = OpenFolder::open(native_fs_path(album_folder), true, &open_error_)) {
    folder_ = album->sub_folder(native_fs_path(SELECTION_FOLDER_NAME), true, &open_error_);
  }
}

CopyOutcome SelectionCopier::copy(const CopyMatch &match) const {
  if (!folder_) {
    CopyOutcome failed;
    failed.error = open_error_;
    failed.error.text = QStringLiteral("%1: %2").arg(folder_path_, open_error_.text);
    return failed;
  }
  return folder_->copy_in(match.source, match.name, fault_);
}

namespace {

// Takes the file `name` out of the selection folder `folder`: into the
// system's trash, or where there is none into REMOVED_FOLDER_NAME (made on
// first use), never replacing anything there. Counted in `out`.
bool take_out(const OpenFolder &folder, std::optional<OpenFolder> &removed_folder, const NativePath &name,
              const RemoveTools &tools, RemoveOutcome &out) {
  const QString path = display_path(folder.path() / name);
  const bool trashed = tools.move_to_trash ? tools.move_to_trash(path) : QFile::moveToTrash(path);
  if (trashed) {
    ++out.removed;
    ++out.to_trash;
    return true;
  }
  // No trash here (or it refused the file): a sub-folder of our own.
  FsError error;
  if (!removed_folder) removed_folder = folder.sub_folder(native_fs_path(REMOVED_FOLDER_NAME), true, &error);
  std::optional<NativePath> target;
  if (removed_folder) {
    target = free_name(name, [&](const NativePath &n) { return removed_folder->has_entry(n); });
    if (!target) error = {FsErrorKind::Exists, QStringLiteral("no free name in %1").arg(REMOVED_FOLDER_NAME)};
  }
  if (target && folder.move_entry(name, *removed_folder, *target, &error)) {
    ++out.removed;
    return true;
  }
  out.failures.push_back({path, error.text});
  return false;
}

// The selection folder of `album_folder`, opened without following a link;
// none when it (or the album folder) is missing or is a link. Throws
// SelectionFsError for any other failure.
std::optional<OpenFolder> open_selection_folder(const QString &album_folder) {
  FsError error;
  const auto album = OpenFolder::open(native_fs_path(album_folder), true, &error);
  if (!album) {
    if (error.kind == FsErrorKind::Missing) return std::nullopt;
    throw SelectionFsError(QStringLiteral("%1: %2").arg(album_folder, error.text).toStdString());
  }
  auto folder = album->sub_folder(native_fs_path(SELECTION_FOLDER_NAME), false, &error);
  if (!folder) {
    if (error.kind == FsErrorKind::Missing || error.kind == FsErrorKind::Link) return std::nullopt;
    throw SelectionFsError(QStringLiteral("%1: %2").arg(selection_folder(album_folder), error.text).toStdString());
  }
  return folder;
}

}  // namespace

std::optional<FileStamp> file_stamp_at(const QString &path) {
  const NativePath native = native_fs_path(path);
  // The folder may be reached through a link, as the walk's root may; the
  // file itself is never one.
  const auto folder = OpenFolder::open(native.parent_path(), true, nullptr);
  if (!folder) return std::nullopt;
  return folder->file_stamp(native.filename());
}

RemoveOutcome take_out_copies(const QString &album_folder, const std::vector<SelectionCopy> &copies,
                              const RemoveTools &tools) {
  RemoveOutcome out;
  if (copies.empty()) return out;
  const auto folder = open_selection_folder(album_folder);
  if (!folder) {
    for (const SelectionCopy &copy : copies) out.forget << copy.file_name;
    return out;
  }
  std::optional<OpenFolder> removed_folder;
  for (const SelectionCopy &copy : copies) {
    const NativePath name = native_fs_path(copy.file_name);
    const std::optional<FileStamp> now = folder->file_stamp(name);
    if (!now) {
      // Gone, or no regular file any more: the record describes nothing.
      out.forget << copy.file_name;
      continue;
    }
    if (*now != FileStamp{copy.size, copy.mtime_ns}) {
      out.kept << copy.file_name;
      continue;
    }
    if (take_out(*folder, removed_folder, name, tools, out)) {
      out.forget << copy.file_name;
      out.taken_out << copy.file_name;
    }
  }
  return out;
}

RemoveOutcome remove_unselected(const QString &album_folder, const QSet<QString> &bases,
                                const std::vector<SelectionCopy> &records, const RemoveTools &tools) {
  RemoveOutcome out;
  if (bases.isEmpty()) return out;
  const QString folder_path = selection_folder(album_folder);
  // Opened without following a link: a selection folder that points
  // elsewhere is left alone, like a missing one.
  const auto folder = open_selection_folder(album_folder);
  if (!folder) return out;
  FsError error;
  std::vector<FolderEntry> entries;
  if (!folder->list(entries, &error)) {
    throw SelectionFsError(QStringLiteral("%1: %2").arg(folder_path, error.text).toStdString());
  }

  QHash<QString, const SelectionCopy *> recorded;
  for (const SelectionCopy &record : records) recorded.insert(comparable_name(record.file_name, tools.form), &record);

  QSet<QString> seen;
  std::optional<OpenFolder> removed_folder;
  for (const FolderEntry &entry : entries) {
    const QString name = display_path(entry.name);
    if (entry.kind != EntryKind::File || !bases.contains(base_name(name, tools.form))) continue;
    const QString key = comparable_name(name, tools.form);
    seen.insert(key);
    const SelectionCopy *record = name_round_trips(entry.name) ? recorded.value(key) : nullptr;
    const std::optional<FileStamp> now = folder->file_stamp(entry.name);
    if (record == nullptr || !now || *now != FileStamp{record->size, record->mtime_ns}) {
      // Retouched in place, put here by hand, or copied before copies were
      // recorded: the photographer's own, left alone.
      out.kept << name;
      continue;
    }
    if (take_out(*folder, removed_folder, entry.name, tools, out)) out.forget << record->file_name;
  }
  // Records of a removed base name whose file is gone describe nothing now.
  for (const SelectionCopy &record : records) {
    const QString key = comparable_name(record.file_name, tools.form);
    if (!seen.contains(key) && bases.contains(base_name(record.file_name, tools.form))) out.forget << record.file_name;
  }
  return out;
}

}  // namespace kestrin::selection
