/*
 * Turns file names, photo links and album folder paths into the keys the selection code compares.
 * Names are optionally NFC-normalised, stripped of their last extension and fully lower-cased, so
 * sibling files of one photo meet under one key. Links are reduced to a Drive file id where one
 * can be read. Folder paths give the album key, the selection sub-folder and the search root.
 * NameMap sends both insert and name_of through key_of, so a lookup always uses the same tagged
 * key that was stored.
 */
#include "core/selection/selection_names.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace kestrin::selection {

namespace {

// ICU's root-locale mapping: one character may become several (İ -> i̇), and
// a final capital sigma becomes ς. QString::toLower does the first but not
// the second, and names must compare the same however they were cased.
QString full_lower(const QString &text) {
  // The cast below hands QString's UTF-16 buffer straight to ICU, which is sound only while both
  // code units have the same size.
  static_assert(sizeof(UChar) == sizeof(char16_t));
  const auto *src = reinterpret_cast<const UChar *>(text.utf16());
  const auto len = static_cast<int32_t>(text.size());
  // First try with room for the input's length. Lower-casing can lengthen the text: İ becomes two
  // code units. In that case ICU reports U_BUFFER_OVERFLOW_ERROR along with the length it needs.
  QString out(text.size(), Qt::Uninitialized);
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed =
      u_strToLower(reinterpret_cast<UChar *>(out.data()), static_cast<int32_t>(out.size()), src, len, "", &status);
  // ICU calls do nothing when handed a failure status, so the status is reset before the second
  // call into the exactly sized buffer.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(needed);
    status = U_ZERO_ERROR;
    needed =
        u_strToLower(reinterpret_cast<UChar *>(out.data()), static_cast<int32_t>(out.size()), src, len, "", &status);
  }
  // On any other ICU failure Qt's own lower-casing is used, which lacks the final-sigma rule.
  if (U_FAILURE(status)) return text.toLower();
  // Trims the buffer when the result came out shorter than the input.
  out.resize(needed);
  return out;
}

bool is_drive_letter(const QString &text) {
  // Only an ASCII letter followed by a colon counts, so "C:" qualifies and a non-ASCII letter with
  // a colon does not.
  return text.size() == 2 && text[1] == QLatin1Char(':') && text[0].isLetter() && text[0].unicode() < 0x80;
}

}  // namespace

QString comparable_name(const QString &name, NameForm form) {
  return form == NameForm::Nfc ? name.normalized(QString::NormalizationForm_C) : name;
}

QString base_name(const QString &file_name, NameForm form) {
  const QString name = comparable_name(file_name, form);
  qsizetype start = 0;
  while (start < name.size() && name[start] == QLatin1Char('.')) ++start;
  // The stem is cut only when the last dot comes after the leading dots. ".xmp" gives start 1 and
  // dot 0, so it is kept whole. "a.b.jpg" gives dot 3, so the stem is "a.b".
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot >= start ? name.left(dot) : name;
  return full_lower(stem);
}

QString drive_file_id(const QString &link) {
  const QUrl url(link, QUrl::StrictMode);
  // Relative text, or text that is invalid in strict mode, has no host and yields no id.
  if (!url.isValid() || url.host().isEmpty()) return {};
  const QString path = url.path();
  // The path must match exactly; the host is not checked beyond being present.
  if (path != QLatin1String("/uc") && path != QLatin1String("/thumbnail")) return {};
  // Empty when the id item is absent, which makes key_of fall back to the whole link.
  return QUrlQuery(url).queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
}

NameMap::NameMap(std::initializer_list<std::pair<QString, QString>> link_names) {
  for (const auto &[link, name] : link_names) insert(link, name);
}

QString NameMap::key_of(const QString &link) {
  // Tagged, so a plain text never meets a Drive id of the same letters.
  const QString id = drive_file_id(link);
  return id.isEmpty() ? QStringLiteral("link:") + link : QStringLiteral("id:") + id;
}

void NameMap::insert(const QString &link, const QString &file_name) {
  // QHash::insert replaces the value of an existing key.
  names_.insert(key_of(link), file_name);
}

std::optional<QString> NameMap::name_of(const QString &link) const {
  const auto it = names_.constFind(key_of(link));
  if (it == names_.constEnd()) return std::nullopt;
  return *it;
}

NameMap build_name_map(const std::vector<AlbumFileRow> &rows) {
  NameMap names;
  for (const AlbumFileRow &row : rows) {
    if (row.photo_url.isEmpty() || row.file_name.isEmpty()) continue;
    names.insert(row.photo_url, row.file_name);
  }
  return names;
}

QString album_key(const QString &album_folder) {
  const QString path = QDir::cleanPath(album_folder);
  // cleanPath drops a trailing slash, so "/a/Album/" gives "Album". A path with no slash gives
  // lastIndexOf -1, and mid(0) returns it whole.
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString selection_folder(const QString &album_folder) {
  const QString path = QDir::cleanPath(album_folder);
  // After cleanPath only a root such as "/" or "C:/" keeps its trailing slash, and this avoids
  // doubling it.
  return path.endsWith(QLatin1Char('/')) ? path + SELECTION_FOLDER_NAME
                                         : path + QLatin1Char('/') + SELECTION_FOLDER_NAME;
}

QString search_root(const QString &album_folder) {
  const QString path = QDir::cleanPath(album_folder);
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // "Album" has no parent part and gives "."; "/Album" gives "/".
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  const QString parent = path.left(slash);
  // "C:" alone names the drive's current folder, not its top.
  return is_drive_letter(parent) ? parent + QLatin1Char('/') : parent;
}

}  // namespace kestrin::selection
