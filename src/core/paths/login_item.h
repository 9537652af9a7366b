#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

namespace kestrin {

// Starting the program at the user's log-in on Linux and macOS: a
// freedesktop autostart entry, or a LaunchAgent. (Windows uses a shortcut in
// the Startup folder, made through the shell's COM objects.) Pure functions
// for any platform, so each rule can be checked on any machine.

inline const QString LAUNCH_AGENT_LABEL = QStringLiteral("com.kestrin.Kestrin");

// "~/.config/autostart/kestrin.desktop" (XDG_CONFIG_HOME when set) on Linux,
// "~/Library/LaunchAgents/com.kestrin.Kestrin.plist" on macOS; empty on Windows.
QString login_item_path_for(const QString &platform, const QProcessEnvironment &env, const QString &home);

// The file's text for starting `program` with no arguments. Throws
// std::invalid_argument for a path no such file can name (control characters).
QByteArray login_item_contents(const QString &platform, const QString &program);

// Writes the file (replacing an earlier one) or removes it (nothing to do
// when there is none). Throw std::runtime_error with the reason.
void write_login_item(const QString &path, const QByteArray &contents);
void remove_login_item(const QString &path);

// The program a log-in starts: the AppImage itself when running as one.
QString login_start_program();

// What the background switch does on that platform, for its tooltip.
QString login_start_description(const QString &platform);

}  // namespace kestrin
