#pragma once

#include "core/catalog/db_manager.h"
#include "core/photos/folder_listing.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Reading album folders for the dashboard: the photo names of a new album,
// the recount before every grid load, and the album date of a new album.
namespace kestrin {

// Entries of `folder` whose name ends with one of PHOTO_EXTS, in the order
// the file system lists them (not sorted). Throws FolderListError.
QStringList list_photo_names(const QString &folder);

// Photo counts of folders already listed, each kept with the folder's stamp
// so that a recount lists again only folders whose entries may have changed.
// A count is kept only when the folder's times lie more than
// the racy window (2 s) before the listing: a change within the file system's time
// granularity of a listing could leave the stamp as it was, so such a folder
// is listed again every time until its times are old enough.
class RecountCache final {
 public:
  static constexpr std::int64_t RACY_WINDOW_NS = 2'000'000'000;

  explicit RecountCache(std::int64_t racy_window_ns = RACY_WINDOW_NS) : racy_window_ns_(racy_window_ns) {}

  // The PHOTO_EXTS entries of a folder, 0 when it is missing, from the cache
  // when its stamp is unchanged. Throws FolderListError.
  qsizetype photo_count(const QString &folder);
  // Folders listed so far.
  qsizetype listings() const { return listings_; }

 private:
  struct Entry {
    FolderStamp stamp;
    qsizetype count = 0;
  };
  qsizetype count_photos(const QString &folder);

  std::int64_t racy_window_ns_;
  QHash<QString, Entry> entries_;
  qsizetype listings_ = 0;
};

// The recount of one album: the PHOTO_EXTS entries of its folder (0 when the
// path is empty or missing) and status 1 when its final folder holds one.
// Nothing when either folder exists but cannot be listed: such an album
// keeps what the catalog holds until it can be read again. With a cache,
// folders whose stamp did not change are not listed again.
std::optional<AlbumCount> recount_album(const AlbumFolders &folders, RecountCache *cache = nullptr);

// Recounts every album and writes, in one commit, the albums whose count or
// status differ from the catalog's; nothing at all when none does.
void refresh_final_status(DBManager &db, RecountCache *cache = nullptr);

// The raw EXIF date text of a photo ("DateTime" of the main directory before
// "DateTimeOriginal" of the Exif directory), or nothing.
std::optional<QString> get_exif_date(const QString &path);

// A new album's date as dd/MM/yyyy: from the EXIF text when it has one (its
// part before the first space read as yyyy:mm:dd), today when that text does
// not parse, the cover file's modification date when there is no EXIF date.
QString album_date_text(const std::optional<QString> &exif_date, const QDate &today, const QDate &file_modified);

// album_date_text for the photo at `cover`, with today's local date and the
// file's local modification date (today when that cannot be read), so the
// result is always dd/MM/yyyy.
QString album_date_for_cover(const QString &cover);

}  // namespace kestrin
