/*
 * Fetches the update manifest over HTTP, reads its JSON into an UpdateManifest, and works out the
 * manifest's address from deployment settings. fetch_update_manifest bounds the request by time
 * and size, turns an abort into a time-out, and passes a successful body to parse_update_manifest,
 * which can also be called on its own. Missing or null members keep their defaults, and unknown
 * members are ignored.
 */
#include "core/update/update_manifest.h"

#include "core/config/deployment_settings.h"
#include "core/net/http_client.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

namespace kestrin {

namespace {

// A manifest is a few lines; anything much larger is not one.
constexpr std::size_t MAX_MANIFEST_BYTES = 1024 * 1024;
// Serves as the connection time-out, the stall time-out and the overall deadline for the whole
// answer.
constexpr auto CHECK_TIMEOUT = std::chrono::seconds(8);

std::runtime_error wrong_type(const char *member, const char *expected) {
  return std::runtime_error(std::string("manifest member \"") + member + "\" is not " + expected);
}

// A missing or null member gives an empty text, the same as an empty string, while any other
// non-string type throws.
QString text_member(const nlohmann::json &object, const char *member) {
  const auto it = object.find(member);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw wrong_type(member, "a text");
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

UpdateManifest parse_update_manifest(std::string_view body) {
  // Parses without exceptions; a syntax error yields a discarded value, which is reported with
  // this module's own message.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) throw std::runtime_error("the version manifest is not valid JSON");
  if (!json.is_object()) throw std::runtime_error("the version manifest is not a JSON object");

  UpdateManifest manifest;
  manifest.version = text_member(json, "version");
  manifest.download_url = text_member(json, "download_url");
  manifest.linux_deb_url = text_member(json, "linux_deb_url");
  manifest.linux_appimage_url = text_member(json, "linux_appimage_url");
  if (const auto it = json.find("changelog"); it != json.end() && !it->is_null()) {
    if (!it->is_array()) throw wrong_type("changelog", "an array of texts");
    // A single non-string entry refuses the whole manifest instead of being skipped.
    for (const auto &line : *it) {
      if (!line.is_string()) throw wrong_type("changelog", "an array of texts");
      manifest.changelog << QString::fromStdString(line.get<std::string>());
    }
  }
  if (const auto it = json.find("force_update"); it != json.end() && !it->is_null()) {
    if (!it->is_boolean()) throw wrong_type("force_update", "true or false");
    manifest.force_update = it->get<bool>();
  }
  return manifest;
}

UpdateManifest fetch_update_manifest(const QString &url) {
  HttpRequest request;
  request.url = url.toStdString();
  request.timeouts.connect = CHECK_TIMEOUT;
  request.timeouts.stall = CHECK_TIMEOUT;
  request.max_body = MAX_MANIFEST_BYTES;
  // Also bound the whole answer, so a server trickling bytes cannot hold the
  // check open far beyond its time-out.
  const auto deadline = std::chrono::steady_clock::now() + CHECK_TIMEOUT;
  // Returns false once the deadline passes; an Aborted error is then re-thrown below as TimedOut,
  // so a trickled answer reads as a time-out.
  request.progress = [deadline](std::uint64_t, std::uint64_t) { return std::chrono::steady_clock::now() < deadline; };
  HttpResponse response;
  try {
    response = http_request(request);
  } catch (const HttpError &e) {
    if (e.kind() == HttpError::Kind::Aborted)
      throw HttpError(HttpError::Kind::TimedOut, "HTTP GET " + request.url + " timed out");
    // Any other HTTP error passes through unchanged.
    throw;
  }
  // Only 2xx bodies are parsed, so an error page is never read as a manifest.
  if (response.status < 200 || response.status >= 300) throw status_error(request, response);
  return parse_update_manifest(response.body);
}

std::optional<QString> version_url_of(const DeploymentSettings &settings) {
  // A VERSION_URL that is set but blank counts as unset and falls back to WEB_BASE_URL.
  if (std::optional<QString> url = settings.value(DeploymentSettings::VERSION_URL); url && !url->trimmed().isEmpty()) {
    return url->trimmed();
  }
  const std::optional<QString> web = settings.value(DeploymentSettings::WEB_BASE_URL);
  if (!web) return std::nullopt;
  const QUrl base(web->trimmed(), QUrl::StrictMode);
  if (!base.isValid() || base.host().isEmpty()) return std::nullopt;
  QUrl url;
  url.setScheme(base.scheme());
  url.setHost(base.host());
  url.setPort(base.port());
  url.setPath(QStringLiteral("/version.json"));
  return url.toString(QUrl::FullyEncoded);
}

}  // namespace kestrin
