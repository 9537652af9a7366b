#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace kestrin {

// A deployment setting that is needed and not supplied. The text names the
// setting and where it may be given; it never carries a value.
class MissingSettingError : public std::runtime_error {
 public:
  explicit MissingSettingError(const QString &name);
  const QString &name() const { return name_; }

 private:
  QString name_;
};

// The deployment's settings: the backend, the gallery, the update manifest,
// Google's client secret and, for tests and the sandbox, Google's endpoints.
// Sources, later ones winning: "kestrin.ini" beside the executable, the
// per-user "kestrin.ini", then KESTRIN_<NAME> environment variables.
class DeploymentSettings final {
 public:
  // Names of the settings. The first six have no built-in value.
  static inline const QString API_BASE_URL = QStringLiteral("API_BASE_URL");
  static inline const QString WEB_BASE_URL = QStringLiteral("WEB_BASE_URL");
  static inline const QString APP_API_SECRET = QStringLiteral("APP_API_SECRET");
  static inline const QString VERSION_URL = QStringLiteral("VERSION_URL");
  static inline const QString CLIENT_SECRET_B64 = QStringLiteral("CLIENT_SECRET_B64");
  static inline const QString DRIVE_WEB_HOST = QStringLiteral("DRIVE_WEB_HOST");
  // Who may sign an installer; no built-in value, and without one no
  // installer is started. Linux: the release public key (Base64 of the raw
  // Ed25519 key). Windows: the publisher's certificate name; macOS: the Team ID.
  static inline const QString UPDATE_PUBLIC_KEY = QStringLiteral("UPDATE_PUBLIC_KEY");
  static inline const QString UPDATE_SIGNER = QStringLiteral("UPDATE_SIGNER");
  // Google's endpoints default to Google's public addresses.
  static inline const QString GOOGLE_AUTH_URI = QStringLiteral("GOOGLE_AUTH_URI");
  static inline const QString GOOGLE_TOKEN_URI = QStringLiteral("GOOGLE_TOKEN_URI");
  static inline const QString GOOGLE_USERINFO_URI = QStringLiteral("GOOGLE_USERINFO_URI");
  static inline const QString GOOGLE_DRIVE_API = QStringLiteral("GOOGLE_DRIVE_API");
  static inline const QString GOOGLE_DRIVE_UPLOAD_API = QStringLiteral("GOOGLE_DRIVE_UPLOAD_API");

  static QStringList known_names();
  static bool is_secret(const QString &name);

  DeploymentSettings() = default;

  // Reads the two INI files (either may be absent) and the environment.
  static DeploymentSettings load();
  // Same, from explicit places; used by load() and by tests.
  static DeploymentSettings load_from(const QStringList &ini_files, const QHash<QString, QString> &env);

  // The value, or the built-in default for Google's endpoints; nothing when unset.
  std::optional<QString> value(const QString &name) const;
  // The value as the files or the environment give it, without a built-in
  // default; nothing when unset.
  std::optional<QString> given(const QString &name) const;
  // The value; throws MissingSettingError when it is unset or empty.
  QString require(const QString &name) const;
  bool has(const QString &name) const { return value(name).has_value(); }

  // True when any of the six deployment settings came from a file or the
  // environment: the sandbox then leaves the emulator off.
  bool is_configured() const;

  // The two INI files load() reads, in order.
  static QStringList default_ini_files();

  void set(const QString &name, const QString &value) { values_.insert(name, value); }

 private:
  QHash<QString, QString> values_;
};

}  // namespace kestrin
