#pragma once

#include "core/cloud/backend_client.h"

#include <QHash>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace kestrin::selection {

// The sub-folder of every album folder that holds the client's chosen files.
inline const QString SELECTION_FOLDER_NAME = QStringLiteral("Ảnh Khách Chọn");
// Inside it, where removed files go when the system has no trash.
inline const QString REMOVED_FOLDER_NAME = QStringLiteral("Đã bỏ chọn");

// How names read from a folder compare. HFS+ disks hand names back
// decomposed (NFD) whatever form was written, so on macOS names compare
// after NFC normalisation; elsewhere an NFC and an NFD name are two files.
enum class NameForm { AsStored, Nfc };
#if defined(Q_OS_MACOS)
inline constexpr NameForm NATIVE_NAME_FORM = NameForm::Nfc;
#else
inline constexpr NameForm NATIVE_NAME_FORM = NameForm::AsStored;
#endif

// A name as it compares under `form`.
QString comparable_name(const QString &name, NameForm form = NATIVE_NAME_FORM);

// The name without its last extension (the text from the last dot on, where
// dots at the very start never begin one), lower-cased with the full Unicode
// mapping: IMG_0012.JPG and img_0012.cr2 share img_0012, a.b.jpg gives a.b,
// .xmp stays .xmp. Under NameForm::Nfc the name is normalised first.
QString base_name(const QString &file_name, NameForm form = NATIVE_NAME_FORM);

// The Drive file id of a photo link in either form the gallery holds (the
// download link ".../uc?id=…&export=download" and the thumbnail link
// ".../thumbnail?id=…&sz=w4000"); empty for any other text.
QString drive_file_id(const QString &link);

// Photo link -> file name, from the album's file rows. A link is looked up by
// its Drive file id, so a like in one form finds the row published in the
// other; a text that is no Drive link is looked up as it is.
class NameMap {
 public:
  NameMap() = default;
  NameMap(std::initializer_list<std::pair<QString, QString>> link_names);

  // A later insert of the same photo wins.
  void insert(const QString &link, const QString &file_name);
  std::optional<QString> name_of(const QString &link) const;
  bool empty() const { return names_.isEmpty(); }
  bool operator==(const NameMap &other) const { return names_ == other.names_; }

 private:
  static QString key_of(const QString &link);
  QHash<QString, QString> names_;
};

// From the album's file rows: rows without a link or a name are left out,
// and of two rows of the same photo the later one wins.
NameMap build_name_map(const std::vector<AlbumFileRow> &rows);

// The album folder's own name; albums whose folders share a name share it.
QString album_key(const QString &album_folder);
// The album folder joined with SELECTION_FOLDER_NAME.
QString selection_folder(const QString &album_folder);
// Where the chosen photos and their siblings are looked for: the album
// folder's parent. A drive's top folder stays one ("C:/Album" gives "C:/",
// never the drive-relative "C:").
QString search_root(const QString &album_folder);

}  // namespace kestrin::selection
