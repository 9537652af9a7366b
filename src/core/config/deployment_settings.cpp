/*
 * Gathers the deployment settings from kestrin.ini files and KESTRIN_ environment variables into
 * one name-to-value map. Lookups are answered from that map, with built-in Google endpoints as a
 * fallback. load() reads the real files and environment; load_from does the merging and accepts
 * any files and any map.
 */
#include "core/config/deployment_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>

namespace kestrin {

namespace {

// Only the Google endpoints have built-in values: value() and require() fall back to them, while
// given() does not.
const QHash<QString, QString> &google_defaults() {
  static const QHash<QString, QString> defaults = {
      {DeploymentSettings::GOOGLE_AUTH_URI, QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")},
      {DeploymentSettings::GOOGLE_TOKEN_URI, QStringLiteral("https://oauth2.googleapis.com/token")},
      {DeploymentSettings::GOOGLE_USERINFO_URI, QStringLiteral("https://www.googleapis.com/oauth2/v2/userinfo")},
      {DeploymentSettings::GOOGLE_DRIVE_API, QStringLiteral("https://www.googleapis.com/drive/v3")},
      {DeploymentSettings::GOOGLE_DRIVE_UPLOAD_API, QStringLiteral("https://www.googleapis.com/upload/drive/v3")},
  };
  return defaults;
}

const QString ENV_PREFIX = QStringLiteral("KESTRIN_");

}  // namespace

MissingSettingError::MissingSettingError(const QString &name)
    : std::runtime_error(QStringLiteral("Thiếu cấu hình %1: hãy đặt %1 trong kestrin.ini hoặc biến môi trường KESTRIN_%1.")
                             .arg(name)
                             .toStdString()),
      name_(name) {}

QStringList DeploymentSettings::known_names() {
  return {API_BASE_URL,        WEB_BASE_URL,     APP_API_SECRET,          VERSION_URL,
          CLIENT_SECRET_B64,   DRIVE_WEB_HOST,   GOOGLE_AUTH_URI,         GOOGLE_TOKEN_URI,
          GOOGLE_USERINFO_URI, GOOGLE_DRIVE_API, GOOGLE_DRIVE_UPLOAD_API, UPDATE_PUBLIC_KEY,
          UPDATE_SIGNER};
}

bool DeploymentSettings::is_secret(const QString &name) {
  return name == APP_API_SECRET || name == CLIENT_SECRET_B64;
}

QStringList DeploymentSettings::default_ini_files() {
  QStringList files;
  // Without an application object there is no executable directory, so only the user's file is
  // looked at.
  const QString exe_dir = QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath() : QString();
  if (!exe_dir.isEmpty()) files << exe_dir + QStringLiteral("/kestrin.ini");
  const QString user_dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // The user's file comes after the one beside the executable, so its values win.
  if (!user_dir.isEmpty()) files << user_dir + QStringLiteral("/Kestrin/kestrin.ini");
  return files;
}

DeploymentSettings DeploymentSettings::load() {
  QHash<QString, QString> env;
  const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
  for (const QString &key : system.keys()) env.insert(key, system.value(key));
  return load_from(default_ini_files(), env);
}

DeploymentSettings DeploymentSettings::load_from(const QStringList &ini_files, const QHash<QString, QString> &env) {
  DeploymentSettings settings;
  const QStringList names = known_names();
  for (const QString &file : ini_files) {
    if (!QFileInfo(file).isFile()) continue;
    const QSettings ini(file, QSettings::IniFormat);
    for (const QString &name : names) {
      // Accept the names at top level or under a [kestrin] section.
      for (const QString &key : {name, QStringLiteral("kestrin/") + name}) {
        const QString value = ini.value(key).toString().trimmed();
        if (!value.isEmpty()) settings.values_.insert(name, value);
      }
    }
  }
  // The environment is applied last, so KESTRIN_<name> overrides every ini file; its values are
  // trimmed and blank variables are ignored.
  for (const QString &name : names) {
    const auto it = env.constFind(ENV_PREFIX + name);
    if (it != env.constEnd() && !it->trimmed().isEmpty()) settings.values_.insert(name, it->trimmed());
  }
  return settings;
}

std::optional<QString> DeploymentSettings::value(const QString &name) const {
  const auto it = values_.constFind(name);
  if (it != values_.constEnd() && !it->isEmpty()) return *it;
  const auto def = google_defaults().constFind(name);
  if (def != google_defaults().constEnd()) return *def;
  return std::nullopt;
}

std::optional<QString> DeploymentSettings::given(const QString &name) const {
  const auto it = values_.constFind(name);
  if (it != values_.constEnd() && !it->isEmpty()) return *it;
  return std::nullopt;
}

// Throws MissingSettingError naming the setting when there is neither a given value nor a Google
// default for it.
QString DeploymentSettings::require(const QString &name) const {
  auto v = value(name);
  if (!v) throw MissingSettingError(name);
  return *v;
}

bool DeploymentSettings::is_configured() const {
  // Only these six names count, so Google endpoints or update keys on their own do not make the
  // deployment configured.
  for (const QString &name : {API_BASE_URL, WEB_BASE_URL, APP_API_SECRET, VERSION_URL, CLIENT_SECRET_B64, DRIVE_WEB_HOST}) {
    if (values_.contains(name)) return true;
  }
  return false;
}

}  // namespace kestrin
