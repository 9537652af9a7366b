#include "core/selection/selection_names.h"

#include <QDir>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace kestrin::selection {

namespace {

// ICU's root-locale mapping: one character may become several (İ -> i̇), and
// a final capital sigma becomes ς. QString::toLower does the first but not
// the second, and names must compare the same however they were cased.
QString full_lower(const QString &text) {
  static_assert(sizeof(UChar) == sizeof(char16_t));
  const auto *src = reinterpret_cast<const UChar *>(text.utf16());
  const auto len = static_cast<int32_t>(text.size());
  QString out(text.size(), Qt::Uninitialized);
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed =
      u_strToLower(reinterpret_cast<UChar *>(out.data()), static_cast<int32_t>(out.size()), src, len, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(needed);
    status = U_ZERO_ERROR;
    needed =
        u_strToLower(reinterpret_cast<UChar *>(out.data()), static_cast<int32_t>(out.size()), src, len, "", &status);
  }
  if (U_FAILURE(status)) return text.toLower();
  out.resize(needed);
  return out;
}

QString clean(const QString &folder) {
  return QDir::cleanPath(folder);
}

}  // namespace

QString base_name(const QString &file_name) {
  qsizetype start = 0;
  while (start < file_name.size() && file_name[start] == QLatin1Char('.')) ++start;
  const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot >= start ? file_name.left(dot) : file_name;
  return full_lower(stem);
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
  const QString path = clean(album_folder);
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString selection_folder(const QString &album_folder) {
  return clean(album_folder) + QLatin1Char('/') + SELECTION_FOLDER_NAME;
}

QString search_root(const QString &album_folder) {
  const QString path = clean(album_folder);
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  return path.left(slash);
}

}  // namespace kestrin::selection
