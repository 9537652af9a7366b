/*
 * Converts paths between Qt text and the forms that C libraries and std::filesystem take, and
 * gives the key by which file names are compared. Each rule has a _for twin that takes a platform
 * name, while the unsuffixed functions choose by compile-time macros, so the two must agree.
 * round_trips and same_file_name are built on native_path_bytes and file_name_key.
 */
#include "core/paths/native_path.h"

#include "core/paths/app_paths.h"

#include <QFile>

#include <algorithm>

namespace kestrin {

QByteArray native_path_bytes_for(const QString &platform, const QString &path) {
  if (platform == QLatin1String(PLATFORM_WINDOWS)) return path.toUtf8();
  return QFile::encodeName(path);
}

QByteArray native_path_bytes(const QString &path) {
#if defined(Q_OS_WIN)
  return path.toUtf8();
#else
  return QFile::encodeName(path);
#endif
}

std::u16string native_wide_path(const QString &path) {
  return path.toStdU16String();
}

std::filesystem::path native_fs_path(const QString &path) {
#if defined(Q_OS_WIN)
  const std::u16string wide = native_wide_path(path);
  // On Windows wchar_t is UTF-16, so copying code unit by code unit carries the text over
  // unchanged.
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString qstring_from_fs_path(const std::filesystem::path &path) {
#if defined(Q_OS_WIN)
  return QString::fromStdWString(path.native());
#else
  // On POSIX, native() is the byte string, so decodeName reverses the encodeName used by
  // native_fs_path.
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

bool round_trips(const QByteArray &native_name) {
  // Plain ASCII always does; the folder recount asks this for every entry.
  if (std::all_of(native_name.begin(), native_name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return true;
  // One decode followed by one encode; any byte difference means the decoded name cannot open this
  // entry again.
  return native_path_bytes(QFile::decodeName(native_name)) == native_name;
}

QString file_name_key_for(const QString &platform, const QString &name) {
  if (platform == QLatin1String(PLATFORM_MACOS)) return name.normalized(QString::NormalizationForm_C);
  return name;
}

QString file_name_key(const QString &name) {
#if defined(Q_OS_MACOS)
  return name.normalized(QString::NormalizationForm_C);
#else
  return name;
#endif
}

// On macOS a composed é and an e followed by a combining acute compare equal; on other platforms
// the same pair differs.
bool same_file_name(const QString &a, const QString &b) {
  return file_name_key(a) == file_name_key(b);
}

}  // namespace kestrin
