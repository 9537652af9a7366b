#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace kestrin {

// The platform names the data folder rules are keyed by.
inline constexpr const char *PLATFORM_WINDOWS = "Windows";
inline constexpr const char *PLATFORM_MACOS = "Darwin";
inline constexpr const char *PLATFORM_LINUX = "Linux";

QString current_platform_name();

// The per-user data folder for a platform, without creating it. Pure, so every
// platform's rule can be checked on any machine.
QString app_dir_for(const QString &platform, const QProcessEnvironment &env, const QString &home);

// The data folder of the running platform; created (with parents) when missing.
// Throws std::runtime_error naming the folder when it cannot be created.
QString get_app_dir();

// Resources are compiled into the executable through resources/images.qrc, so
// the installed program finds them inside itself: the base is the resource root
// ":" and "./images/logo.png" becomes ":/images/logo.png". Nothing is looked up
// on disk, which keeps a moved or packaged program whole.
QString resource_path(const QString &relative_path);

// How a path is handed to the desktop: the program and its arguments, the path
// always one argument of its own and never seen by a shell.
struct OpenCommand {
  QString program;
  QStringList arguments;
  bool wait = true;
};
OpenCommand open_command_for(const QString &platform, const QString &path);

// Opens a file or folder the way a double-click in the file manager would.
void open_path(const QString &path);

}  // namespace kestrin
