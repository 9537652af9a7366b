#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <string>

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

// The wide path native_fs_path gives on Windows (where wchar_t is UTF-16),
// for any platform so the rule can be checked on every machine: the text's
// own UTF-16 code units, unchanged (no normalisation: two names that differ
// only in composed and decomposed accents are two files there). Never a
// narrow string, which Windows reads in the ANSI code page.
std::u16string native_wide_path(const QString &path);

// The reverse of native_fs_path, for a path std::filesystem handed back (a
// listed entry, a temporary folder). Never path::string(): on Windows that
// is the ANSI code page, and it throws for a name outside it.
QString qstring_from_fs_path(const std::filesystem::path &path);

// Whether a name read from the file system comes back as the same bytes
// when handed to native_path_bytes. On Linux a name that is not valid UTF-8
// (old camera cards, Latin-1 file names) does not: Qt reads it with
// replacement characters, and no file carries that name.
bool round_trips(const QByteArray &native_name);

// The form in which a file or folder name read from disk is compared with a
// name from elsewhere (the catalog, the backend, Drive). macOS hands back
// decomposed (NFD) names from HFS+ disks, and APFS keeps whichever form was
// written, while the same name typed or sent by a server is composed: there
// both are brought to NFC. On Linux and Windows a composed and a decomposed
// name are two files, so the name is kept exactly as it is.
QString file_name_key_for(const QString &platform, const QString &name);
QString file_name_key(const QString &name);

// Whether two names lead to the same entry by the rule above.
bool same_file_name(const QString &a, const QString &b);

}  // namespace kestrin
