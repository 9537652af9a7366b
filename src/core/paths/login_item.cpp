/*
 * Builds and manages the file that starts the program at log-in: a freedesktop autostart entry on
 * Linux or a LaunchAgent property list on macOS, and none on Windows. Where the file goes and what
 * it holds are pure functions of the platform name, the environment and the program path; only
 * write_login_item and remove_login_item touch the disk. A caller takes login_start_program, turns
 * it into bytes with login_item_contents, and writes them to the path from login_item_path_for.
 */
#include "core/paths/login_item.h"

#include "core/paths/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace kestrin {

namespace {

bool has_control_characters(const QString &text) {
  // Control characters here are everything below U+0020 plus DEL; a newline in the program path
  // would otherwise end the Exec= line early.
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// One argument of an Exec line: quoted, with the characters the quoting rule
// names escaped, then the string rule's own escape of the backslash, and "%"
// doubled so it is no field code.
QString desktop_exec_argument(const QString &argument) {
  // The quoting rule's backslashes are added first, and then every backslash is doubled, including
  // those just added. Example: a\b becomes a\\b, then a\\\\b; "50%" becomes "\"50%%\"" once
  // wrapped in quotes.
  QString quoted;
  for (const QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
    }
    quoted += c;
  }
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString xml_escaped(const QString &text) {
  // toHtmlEscaped covers &, <, > and the double quote; the apostrophe is added so the text can sit
  // in any XML context.
  return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&apos;"));
}

}  // namespace

QString login_item_path_for(const QString &platform, const QProcessEnvironment &env, const QString &home) {
  if (platform == QLatin1String(PLATFORM_WINDOWS)) return {};
  if (platform == QLatin1String(PLATFORM_MACOS)) {
    return QDir::cleanPath(home + QStringLiteral("/Library/LaunchAgents/") + LAUNCH_AGENT_LABEL +
                           QStringLiteral(".plist"));
  }
  // XDG: a relative value is to be ignored.
  const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME"));
  // An unset, empty or relative XDG_CONFIG_HOME all fall back to home/.config.
  const QString base = QDir::isAbsolutePath(config) ? config : home + QStringLiteral("/.config");
  return QDir::cleanPath(base + QStringLiteral("/autostart/kestrin.desktop"));
}

QByteArray login_item_contents(const QString &platform, const QString &program) {
  // The check comes before the platform branch, so both file formats refuse the same programs.
  if (program.isEmpty() || has_control_characters(program)) {
    throw std::invalid_argument("đường dẫn chương trình không dùng được cho mục tự khởi động");
  }
  if (platform == QLatin1String(PLATFORM_MACOS)) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n"
               "<dict>\n"
               "  <key>Label</key>\n"
               "  <string>%1</string>\n"
               "  <key>ProgramArguments</key>\n"
               "  <array>\n"
               "    <string>%2</string>\n"
               "  </array>\n"
               "  <key>RunAtLoad</key>\n"
               "  <true/>\n"
               "</dict>\n"
               "</plist>\n")
        .arg(LAUNCH_AGENT_LABEL, xml_escaped(program))
        .toUtf8();
  }
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Kestrin\n"
             "Comment=Kestrin chạy nền khi đăng nhập\n"
             "Exec=%1\n"
             "Icon=kestrin\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(desktop_exec_argument(program))
      .toUtf8();
}

void write_login_item(const QString &path, const QByteArray &contents) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) {
    throw std::runtime_error("không tạo được thư mục " + QDir::toNativeSeparators(folder).toStdString());
  }
  // Written whole or not at all.
  QSaveFile file(path);
  // If the open, the full write or the commit fails, the call throws with QSaveFile's reason; an
  // uncommitted QSaveFile is discarded, so any earlier entry stays as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit()) {
    throw std::runtime_error("không ghi được " + QDir::toNativeSeparators(path).toStdString() + " (" +
                             file.errorString().toStdString() + ")");
  }
}

void remove_login_item(const QString &path) {
  const QFileInfo info(path);
  // A dangling symbolic link reports exists() as false, so the isSymLink test keeps it from being
  // skipped; QFile::remove deletes the link itself, not its target.
  if (!info.exists() && !info.isSymLink()) return;
  QFile file(path);
  if (!file.remove()) {
    throw std::runtime_error("không xóa được " + QDir::toNativeSeparators(path).toStdString() + " (" +
                             file.errorString().toStdString() + ")");
  }
}

QString login_start_program() {
  const QString appimage = qEnvironmentVariable("APPIMAGE");
  // A non-empty APPIMAGE wins; otherwise the running executable's own path is used.
  return appimage.isEmpty() ? QCoreApplication::applicationFilePath() : appimage;
}

QString login_start_description(const QString &platform) {
  QString how;
  if (platform == QLatin1String(PLATFORM_WINDOWS)) {
    how = QStringLiteral("lối tắt Kestrin.lnk trong thư mục Startup của Windows");
  } else if (platform == QLatin1String(PLATFORM_MACOS)) {
    how = QStringLiteral("mục LaunchAgent ~/Library/LaunchAgents/%1.plist").arg(LAUNCH_AGENT_LABEL);
  } else {
    how = QStringLiteral("mục tự khởi động ~/.config/autostart/kestrin.desktop");
  }
  // The platform-specific location from above fills the single %1 of the shared sentence.
  return QStringLiteral(
             "Khi bật: Kestrin tự mở (ẩn trong khay hệ thống) mỗi khi bạn đăng nhập máy, nhờ %1; "
             "đóng cửa sổ thì Kestrin vẫn chạy nền và tự đồng bộ.\nKhi tắt: mục đó được gỡ bỏ và đóng cửa sổ "
             "là thoát Kestrin.")
      .arg(how);
}

}  // namespace kestrin
