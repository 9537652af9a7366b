#pragma once

#include "core/catalog/album_record.h"
#include "core/photos/sendable_photos.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

struct sqlite3;

namespace kestrin {

// The catalog cannot be opened: the text names the file and the cause.
class CatalogOpenError : public std::runtime_error {
 public:
  CatalogOpenError(const QString &path, const QString &cause);
  const QString &path() const { return path_; }
  const QString &cause() const { return cause_; }

 private:
  QString path_;
  QString cause_;
};

inline constexpr const char *CATALOG_FILE_NAME = "studio_pro.db";

// What the grid's recount reads and writes.
struct AlbumFolders {
  std::int64_t id = 0;
  std::optional<QString> path;
  std::optional<QString> final_path;
  // What the catalog holds now, so unchanged rows need no write.
  std::optional<std::int64_t> count = std::nullopt;
  std::optional<std::int64_t> paid = std::nullopt;
};
struct AlbumCount {
  std::int64_t id = 0;
  std::int64_t count = 0;
  std::int64_t paid = 0;
};

// An album taking part in the client-selection sync.
struct SelectionAlbum {
  std::int64_t id = 0;
  std::optional<QString> name;
  std::optional<QString> path;
  std::optional<QString> public_id;
  // A publish succeeded: recorded, or (for albums published before that was
  // recorded) one of its Drive flags is set.
  bool published = false;
};

// One file the client-selection sync copied into an album's selection
// folder, as it was made: what tells the copy from what it may have become
// since (retouched in place, replaced by hand), and its source at the time.
struct SelectionCopy {
  QString file_name;  // its name in the selection folder
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // modification time, nanoseconds since 1970 UTC
  QString source_path;
  std::int64_t source_size = 0;
  std::int64_t source_mtime_ns = 0;
  QString copied_at;  // UTC, ISO 8601
  bool operator==(const SelectionCopy &) const = default;
};

struct DriveFolderIds {
  std::optional<QString> album_folder_id;
  std::optional<QString> original_folder_id;
  std::optional<QString> final_folder_id;
  bool operator==(const DriveFolderIds &) const = default;
};

// The next album the automatic Drive sync hands to the upload queue.
struct DriveSyncCandidate {
  std::int64_t id = 0;
  std::optional<QString> name;
  std::optional<QString> path;
  std::optional<QString> final_path;
  std::optional<QString> public_id;
  DriveFolderIds folders;
  // Why it is a candidate: its Drive flags say it is not fully uploaded
  // (`pending`), an upload of it was under way when the program last
  // stopped, or photos of it could not be sent.
  bool pending = false;
  bool originals_uploaded = false;
  bool upload_unfinished = false;
  QString unsendable;  // the stored list (JSON text), empty for none
  // A photo of it changed since its last upload (found off the GUI thread
  // and handed in by the sync; never read from the catalog).
  bool changed_since_upload = false;
};

// What the catalog keeps about an album's uploads beyond its Drive flags.
struct AlbumUploadState {
  // An upload was queued or running and has not ended: true after the
  // program was killed in the middle of one.
  bool upload_unfinished = false;
  // The photos the last upload could not send (JSON text), empty for none.
  QString unsendable;
};

// The one connection to the catalog file `studio_pro.db`. Every SQL statement
// of the application lives here, each bound to parameters. Writes commit
// before they return. Used on the GUI thread only.
class DBManager final {
 public:
  // How long a statement waits for another connection's lock.
  static constexpr int BUSY_TIMEOUT_MS = 5000;
  static constexpr int RECOUNT_BUSY_TIMEOUT_MS = 100;

  // Opens or creates the catalog in `folder` (the data folder by default) and
  // brings its shape up to date. Throws CatalogOpenError.
  explicit DBManager(const QString &folder = QString());
  ~DBManager();
  DBManager(const DBManager &) = delete;
  DBManager &operator=(const DBManager &) = delete;

  const QString &file_path() const { return path_; }
  // The journal mode SQLite answered at the open: "wal", or what it kept
  // where the write-ahead log cannot be had (a network file system).
  const QString &journal_mode() const { return journal_mode_; }
  // The catalog's shape version (`PRAGMA user_version`) after the open.
  int schema_version();
  static constexpr int SCHEMA_VERSION = 1;
  // Closes the connection for good (the file can then be deleted, also on
  // Windows); every later operation throws CatalogClosedError.
  void close();
  bool is_open() const { return db_ != nullptr; }

  // --- the catalog's own operations
  std::vector<AlbumRecord> get_all(std::optional<int> status = std::nullopt, const QString &keyword = QString());
  void update_download(std::int64_t album_id, int value);
  std::pair<bool, QString> refresh_album_local(std::int64_t album_id);
  std::pair<std::int64_t, std::int64_t> get_settings(std::int64_t album_id);
  void delete_album(std::int64_t album_id);
  std::optional<QString> get_app_setting(const QString &key, const std::optional<QString> &default_value = std::nullopt);
  void set_app_setting(const QString &key, const QString &value);

  // --- statements the other areas issue
  // Grid recount: every album's folders, then all new counts in one commit.
  std::vector<AlbumFolders> read_album_folders();
  // Writes the recounted rows in one commit. Waits at most
  // RECOUNT_BUSY_TIMEOUT_MS for another program's write lock; throws
  // CatalogError when the write fails.
  void write_album_counts(const std::vector<AlbumCount> &counts);
  // Change of an album's source folder.
  void update_album_source(std::int64_t album_id, const QString &path, const QString &thumb, std::int64_t count);
  std::optional<QString> get_public_id(std::int64_t album_id);
  // Album creation: the row, then its permissions row (1, 1). Returns the id.
  std::int64_t create_album(const QString &name, const QString &path, const QString &thumb, std::int64_t count,
                            const QString &created_at, const QString &public_id);
  void update_likes(std::int64_t album_id, int value);
  void set_final_folder(std::int64_t album_id, const QString &final_path, int paid);
  std::vector<SelectionAlbum> get_selection_albums();
  // A publish of the album succeeded at `when` (UTC, ISO 8601).
  void mark_album_published(std::int64_t album_id, const QString &when);
  void set_drive_folder_ids(std::int64_t album_id, const DriveFolderIds &ids);
  DriveFolderIds get_drive_folder_ids(std::int64_t album_id);
  // True when another album's row holds the same non-empty Drive album folder
  // id: a folder found by name once served two albums of one name, and such
  // an id cannot tell whose folder it is.
  bool drive_album_folder_shared(std::int64_t album_id, const QString &folder_id);
  std::optional<DriveSyncCandidate> next_album_to_sync();
  void mark_drive_uploaded(std::int64_t album_id, int original_uploaded, int final_uploaded, const QString &last_sync);
  // Every album the automatic Drive sync may take, those whose upload was
  // cut short first, then newest first.
  std::vector<DriveSyncCandidate> albums_to_sync();
  void set_upload_unfinished(std::int64_t album_id, bool unfinished);
  void set_unsendable_photos(std::int64_t album_id, const QString &unsendable);
  // Albums with anything stored beyond their flags.
  QHash<std::int64_t, AlbumUploadState> album_upload_states();
  // What an upload left on Drive as it was locally, in one commit: each
  // photo replaces its own row (same folder and name), the album's other
  // rows stay. Nothing is recorded for an album no longer in the catalog.
  void record_sent_photos(std::int64_t album_id, const std::vector<SentPhoto> &photos);
  std::vector<SentPhoto> sent_photos(std::int64_t album_id);
  // The album as the automatic Drive sync reads its candidates, whatever its
  // flags say; none when there is no such album.
  std::optional<DriveSyncCandidate> drive_sync_candidate(std::int64_t album_id);

 private:
  struct MigrationStep {
    int version;
    void (*apply)(sqlite3 *db);
  };
  static const std::vector<MigrationStep> &migration_steps();

  void open(const QString &folder);
  void use_write_ahead_log();
  void migrate();
  void create_base_shape();

  QString path_;
  QString journal_mode_;
  sqlite3 *db_ = nullptr;
};

}  // namespace kestrin
