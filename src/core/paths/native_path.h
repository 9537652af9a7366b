#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>

namespace kestrin {

// The bytes of a path as a C library (SQLite, the image library, POSIX
// calls) must receive it. On Windows those libraries take UTF-8, while
// QFile::encodeName gives the ANSI code page and would mangle a Vietnamese
// user or folder name; elsewhere the file system's own encoding, which on
// Linux gives back the very bytes of a name Qt listed.
QByteArray native_path_bytes(const QString &path);

// The rule itself, for any platform (a name of app_paths.h), so it can be
// checked on every machine.
QByteArray native_path_bytes_for(const QString &platform, const QString &path);

// The path for std::filesystem: wide on Windows, native bytes elsewhere.
std::filesystem::path native_fs_path(const QString &path);

// Whether a name read from the file system comes back as the same bytes
// when handed to native_path_bytes. On Linux a name that is not valid UTF-8
// (old camera cards, Latin-1 file names) does not: Qt reads it with
// replacement characters, and no file carries that name.
bool round_trips(const QByteArray &native_name);

}  // namespace kestrin
