#pragma once

#include "core/catalog/db_manager.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// Reading album folders for the dashboard: the photo names of a new album,
// the recount before every grid load, and the album date of a new album.
namespace kestrin {

// Entries of `folder` whose name ends with one of PHOTO_EXTS, in the order
// the file system lists them (not sorted). Throws FolderListError.
QStringList list_photo_names(const QString &folder);

// The recount of one album: the PHOTO_EXTS entries of its folder (0 when the
// path is empty or missing) and status 1 when its final folder holds one.
// Nothing when either folder exists but cannot be listed: such an album
// keeps what the catalog holds until it can be read again.
std::optional<AlbumCount> recount_album(const AlbumFolders &folders);

// Recounts every album and writes the results in one commit.
void refresh_final_status(DBManager &db);

// The raw EXIF date text of a photo ("DateTime" of the main directory before
// "DateTimeOriginal" of the Exif directory), or nothing.
std::optional<QString> get_exif_date(const QString &path);

// A new album's date as dd/MM/yyyy: from the EXIF text when it has one (its
// part before the first space read as yyyy:mm:dd), today when that text does
// not parse, the cover file's modification date when there is no EXIF date.
QString album_date_text(const std::optional<QString> &exif_date, const QDate &today, const QDate &file_modified);

// album_date_text for the photo at `cover`, with today's local date and the
// file's local modification date.
QString album_date_for_cover(const QString &cover);

}  // namespace kestrin
