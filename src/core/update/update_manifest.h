#pragma once

#include <QString>
#include <QStringList>

#include <string_view>

namespace kestrin {

// The manifest that names the newest version; missing members take their
// defaults (an empty text, no changes, not forced).
struct UpdateManifest {
  QString version;
  QString download_url;
  QStringList changelog;
  bool force_update = false;
};

// Reads a manifest body. Throws std::runtime_error when the body is not a JSON
// object or a member has the wrong type.
UpdateManifest parse_update_manifest(std::string_view body);

// Fetches and reads the manifest at `url`, waiting at most about 8 s for the
// connection and for each piece of the answer. Throws on any failure,
// including an unsuccessful status.
UpdateManifest fetch_update_manifest(const QString &url);

}  // namespace kestrin
