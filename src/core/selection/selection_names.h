#pragma once

#include "core/cloud/backend_client.h"

#include <QHash>
#include <QString>

#include <vector>

namespace kestrin::selection {

// The sub-folder of every album folder that holds the client's chosen files.
inline const QString SELECTION_FOLDER_NAME = QStringLiteral("Ảnh Khách Chọn");

// Photo link -> file name.
using NameMap = QHash<QString, QString>;

// The name without its last extension (the text from the last dot on, where
// dots at the very start never begin one), lower-cased with the full Unicode
// mapping: IMG_0012.JPG and img_0012.cr2 share img_0012, a.b.jpg gives a.b,
// .xmp stays .xmp.
QString base_name(const QString &file_name);

// From the album's file rows: rows without a link or a name are left out,
// and of two rows with the same link the later one wins.
NameMap build_name_map(const std::vector<AlbumFileRow> &rows);

// The album folder's own name; albums whose folders share a name share it.
QString album_key(const QString &album_folder);
// The album folder joined with SELECTION_FOLDER_NAME.
QString selection_folder(const QString &album_folder);
// Where the chosen photos and their siblings are looked for: the album
// folder's parent.
QString search_root(const QString &album_folder);

}  // namespace kestrin::selection
