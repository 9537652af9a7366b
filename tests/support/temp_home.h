#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kestrin::test {

// Points HOME (and the XDG folders) at a fresh temporary folder for the life
// of the object and restores them afterwards.
class TempHome final {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome &) = delete;
  TempHome &operator=(const TempHome &) = delete;

  QString path() const { return dir_.path(); }
  // The data folder under this HOME (not created).
  QString data_dir() const;

 private:
  QTemporaryDir dir_;
  QByteArray old_home_, old_data_, old_config_, old_cache_;
};

// Writes bytes to a file, creating parent folders; returns the path.
QString write_file(const QString &path, const QByteArray &bytes = QByteArray("x"));

}  // namespace kestrin::test
