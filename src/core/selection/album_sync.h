#pragma once

#include "core/catalog/db_manager.h"
#include "core/catalog/selection_copies.h"
#include "core/clock/clock.h"
#include "core/cloud/backend_client.h"
#include "core/selection/selection_files.h"
#include "core/selection/selection_names.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrin::selection {

// What a pass knows of one album when it hands it to a worker.
struct AlbumJob {
  std::int64_t album_id = 0;
  QString name;  // the album's title, for the tray message
  QString folder;
  QString public_id;
  // The selected links as of the end of the album's last completed
  // processing; none while the album has not been seen since the start.
  std::optional<QSet<QString>> previous;
  // Still-selected links whose files were not all copied: copied again.
  QSet<QString> retry;
  // The last answer would have removed every pick (an empty selection, or
  // one that keeps none of them) and waits to be confirmed.
  bool empty_pending = false;
};

// One change of the album's history card, in the order they happen.
struct CardUpdate {
  // The first update of a step: the album's card is got (made anew when the
  // progress page has removed it); the step's later updates go to that card
  // only. Neither value set: the card is only got (the copy step gets it
  // before searching).
  bool get_card = false;
  std::optional<int> progress;
  std::optional<QString> status;
  std::optional<bool> failed;  // the card's failed look: files that should be there are not
};

struct AlbumOutcome {
  enum class Kind {
    Skipped,    // no folder: nothing asked, nothing changed
    Unchanged,  // asked; nothing to do
    Waiting,    // the answer would remove every pick: acted on when the next pass confirms it
    Done,       // the remove and copy steps ran
    Failed,     // a backend or file-system failure; the entry stays as it was
    Cancelled,  // the program is ending
  };
  Kind kind = Kind::Failed;
  QSet<QString> selected;  // Unchanged, Done: the album's new entry
  QSet<QString> retry;     // Unchanged, Done: links to copy again next pass
  int new_picks = 0;       // Done: links selected since the album was last seen
  QStringList printed;     // lines for standard output
  QString error;           // Failed
};

// What the album work uses of the world besides the backend.
struct AlbumSyncTools {
  // The catalog file, where the album's copies are recorded (through a
  // connection of the worker's own).
  QString catalog_file;
  CopyFault copy_fault;  // tests: a copy that fails on command
  RemoveTools remove;
  // Set when the program ends: the work stops between files.
  const std::atomic_bool *cancel = nullptr;
  // Taken for an album's file work, so albums copy one at a time while
  // others wait on the network (and two albums of one folder never mix).
  std::mutex *file_work = nullptr;
  // The time a copy is recorded with.
  std::function<QString()> now_utc;
  // Paces the card's progress; the system clock when null.
  Clock *clock = nullptr;
};

// One album's processing: runs on a worker thread and touches no widget.
// Card changes go to `report` as they happen.
class AlbumSync final {
 public:
  // The copy step's progress goes to the card at most this often (and after
  // its first and last file): the window shows it, rather than working
  // through an update per file.
  static constexpr std::chrono::milliseconds PROGRESS_EVERY{100};

  AlbumSync(AlbumJob job, AlbumSyncTools tools, std::function<void(const CardUpdate &)> report);

  // Asks the backend for the selection and the file rows, works out what
  // changed and runs the steps. Never throws.
  AlbumOutcome run(BackendClient &backend);

  // The remove step: files of the removed links' base names that no selected
  // link still maps to.
  void remove_unselected_by_urls(const QSet<QString> &removed_urls, const QSet<QString> &selected_urls,
                                 const NameMap &names);
  // The copies of still-selected links whose source has changed since they
  // were made (one stat per record).
  std::vector<SelectionCopy> replaced_sources(const QSet<QString> &selected_urls, const NameMap &names) const;
  // The replace step: each such copy still as made goes to the trash and the
  // new version is copied in its place; a copy changed since is left (and
  // said). Returns the links to run the copy step for, so new same-named
  // siblings arrive too.
  QSet<QString> replace_changed_copies(const std::vector<SelectionCopy> &replaced, const QSet<QString> &selected_urls,
                                       const NameMap &names);
  // The copy step; returns the links whose files were not all copied.
  QSet<QString> copy_selected_by_urls(const QSet<QString> &added_urls, const NameMap &names);

 private:
  bool cancelled() const { return tools_.cancel != nullptr && tools_.cancel->load(); }
  void report(bool get_card, std::optional<int> progress, std::optional<QString> status,
              std::optional<bool> failed = {});

  // Reads the album's records before its file work and writes what it
  // changed after it, failure or not: a copy made is a copy recorded.
  void load_records();
  void save_records();

  AlbumJob job_;
  AlbumSyncTools tools_;
  std::function<void(const CardUpdate &)> report_;
  AlbumOutcome out_;
  std::optional<SelectionCopyStore> store_;
  std::vector<SelectionCopy> records_;
  std::vector<SelectionCopy> made_;
  QStringList forget_;
  // Lines of the remove step that the copy step's final status keeps.
  QStringList remove_notes_;
};

// The Vietnamese reason a copy failed, as the card groups failures.
QString copy_failure_reason(FsErrorKind kind);

}  // namespace kestrin::selection
