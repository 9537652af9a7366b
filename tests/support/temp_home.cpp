/*
 * Points HOME and the three XDG folders into a temporary directory for as long as a TempHome
 * lives, and puts the earlier values back in its destructor; write_file creates any missing parent
 * folders before writing.
 */
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrin::test {

// The old values are read in the initializer list, before the body overwrites them; dir_ is
// declared first, so its folder already exists here.
TempHome::TempHome()
    : old_home_(qgetenv("HOME")),
      old_data_(qgetenv("XDG_DATA_HOME")),
      old_config_(qgetenv("XDG_CONFIG_HOME")),
      old_cache_(qgetenv("XDG_CACHE_HOME")) {
  qputenv("HOME", QFile::encodeName(dir_.path()));
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.path() + QStringLiteral("/.local/share")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path() + QStringLiteral("/.config")));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_.path() + QStringLiteral("/.cache")));
}

TempHome::~TempHome() {
  qputenv("HOME", old_home_);
  qputenv("XDG_DATA_HOME", old_data_);
  qputenv("XDG_CONFIG_HOME", old_config_);
  qputenv("XDG_CACHE_HOME", old_cache_);
}

QString TempHome::data_dir() const { return dir_.path() + QStringLiteral("/.local/share/Kestrin"); }

QString write_file(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // If the file cannot be opened, nothing is written, but the path is still returned.
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  return path;
}

}  // namespace kestrin::test
