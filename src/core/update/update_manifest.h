#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

namespace kestrin {

class DeploymentSettings;

// The manifest that names the newest version; missing members take their
// defaults (an empty text, no changes, not forced).
// `download_url` is the installer of the running platform; a deployment
// offering both Linux forms may name them apart.
struct UpdateManifest {
  QString version;
  QString download_url;
  QStringList changelog;
  bool force_update = false;
  QString linux_deb_url;
  QString linux_appimage_url;
};

// Reads a manifest body. Throws std::runtime_error when the body is not a JSON
// object or a member has the wrong type.
UpdateManifest parse_update_manifest(std::string_view body);

// Fetches and reads the manifest at `url`, waiting at most about 8 s for the
// connection and for each piece of the answer. Throws on any failure,
// including an unsuccessful status.
UpdateManifest fetch_update_manifest(const QString &url);

// VERSION_URL, or when it is not set "/version.json" on the host of
// WEB_BASE_URL; nothing when neither is set.
std::optional<QString> version_url_of(const DeploymentSettings &settings);

}  // namespace kestrin
