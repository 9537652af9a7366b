/*
 * Works out where the program keeps its per-user data and how to hand a path to the desktop's
 * opener. Each platform rule is a pure function of a platform name, so any rule can be run on any
 * machine. current_platform_name fixes that name at compile time. get_app_dir feeds it to
 * app_dir_for and creates the folder, and open_path feeds it to open_command_for and starts the
 * program, either detached or waited on as the command says.
 */
#include "core/paths/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

#include <stdexcept>

namespace kestrin {

QString current_platform_name() {
#if defined(Q_OS_WIN)
  return QString::fromLatin1(PLATFORM_WINDOWS);
#elif defined(Q_OS_MACOS)
  return QString::fromLatin1(PLATFORM_MACOS);
#else
  return QString::fromLatin1(PLATFORM_LINUX);
#endif
}

// Example: with platform "Linux" and home /home/an, the result is /home/an/.local/share/Kestrin;
// cleanPath then drops doubled separators and . or .. parts from the joined path.
QString app_dir_for(const QString &platform, const QProcessEnvironment &env, const QString &home) {
  QString base;
  if (platform == QLatin1String(PLATFORM_WINDOWS)) {
    // An empty value counts as unset: it would put the catalog in the working folder.
    const QString local = env.value(QStringLiteral("LOCALAPPDATA"));
    base = local.isEmpty() ? home + QStringLiteral("/AppData/Local") : local;
  } else if (platform == QLatin1String(PLATFORM_MACOS)) {
    base = home + QStringLiteral("/Library/Application Support");
  } else {
    base = home + QStringLiteral("/.local/share");
  }
  return QDir::cleanPath(base + QStringLiteral("/Kestrin"));
}

QString get_app_dir() {
  const QString dir = app_dir_for(current_platform_name(), QProcessEnvironment::systemEnvironment(),
                                  QDir::homePath());
  const QFileInfo info(dir);
  if (info.isDir()) return dir;
  // A path that exists but is not a folder, such as a file in its place, is refused rather than
  // handed to mkpath; the same exists test picks which reason the message gives.
  if (info.exists() || !QDir().mkpath(dir)) {
    throw std::runtime_error(
        QStringLiteral("không tạo được thư mục dữ liệu %1 (%2)")
            .arg(QDir::toNativeSeparators(dir),
                 info.exists() ? QStringLiteral("một tệp đang nằm ở chỗ đó") : QStringLiteral("không có quyền ghi"))
            .toStdString());
  }
  return dir;
}

// "./" prefixes are stripped before "/" ones. For example, "././/images/x.png" loses both "./" and
// then the "/", giving ":/images/x.png".
QString resource_path(const QString &relative_path) {
  QString rel = relative_path;
  while (rel.startsWith(QLatin1String("./"))) rel.remove(0, 2);
  while (rel.startsWith(QLatin1Char('/'))) rel.remove(0, 1);
  return QStringLiteral(":/") + rel;
}

OpenCommand open_command_for(const QString &platform, const QString &path) {
  if (platform == QLatin1String(PLATFORM_WINDOWS)) {
    // The shell's default open action returns at once; explorer takes the path as one argument.
    return {QStringLiteral("explorer.exe"), {QDir::toNativeSeparators(path)}, false};
  }
  if (platform == QLatin1String(PLATFORM_MACOS)) return {QStringLiteral("open"), {path}, true};
  return {QStringLiteral("xdg-open"), {path}, true};
}

void open_path(const QString &path) {
  const OpenCommand cmd = open_command_for(current_platform_name(), path);
  // Only the explorer command is started detached; the other openers run in this process and block
  // the caller until they exit, with no timeout.
  if (!cmd.wait) {
    QProcess::startDetached(cmd.program, cmd.arguments);
    return;
  }
  QProcess process;
  process.start(cmd.program, cmd.arguments);
  // The opener's own exit status is not ours to judge: a rejected path gives no message.
  if (process.waitForStarted()) process.waitForFinished(-1);
}

}  // namespace kestrin
