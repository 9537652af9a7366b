// Google's OAuth 2.0 endpoints for installed applications: the consent page,
// the token endpoint (code exchange with PKCE, refresh) and userinfo.
#include "emulator_impl.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace kestrin::emulator {

namespace {

// JSON error body of the form {"error","error_description"} with the given status, as the token
// endpoint reports it.
void oauth_error(httplib::Response &res, int status, const std::string &error, const std::string &description) {
  send_json(res, nlohmann::ordered_json{{"error", error}, {"error_description", description}}, status);
}

// Errors on the browser-facing consent flow are an HTML 400 page and never a redirect; both
// strings are HTML-escaped.
void error_page(httplib::Response &res, const std::string &error, const std::string &detail) {
  res.status = 400;
  res.set_content("<!doctype html><html><body><h1>Error 400: " + html_escape(error) + "</h1><p>" +
                      html_escape(detail) + "</p></body></html>",
                  "text/html; charset=UTF-8");
}

bool is_loopback_redirect(const std::string &uri) {
  for (const char *prefix : {"http://127.0.0.1", "http://[::1]", "http://localhost"}) {
    const std::string p = prefix;
    if (uri.compare(0, p.size(), p) == 0 && (uri.size() == p.size() || uri[p.size()] == ':' || uri[p.size()] == '/')) {
      return true;
    }
  }
  return false;
}

std::string with_query(const std::string &uri, const std::string &query) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

// PKCE S256 transform: SHA-256 of the verifier, base64url-encoded, which the token endpoint
// compares with the stored code_challenge.
std::string s256(const std::string &verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

}  // namespace

// Exact match of one space-separated token. With scopes "openid email", "email" matches and "mail"
// does not.
bool has_scope(const std::string &scopes, const std::string &wanted) {
  std::size_t start = 0;
  while (start < scopes.size()) {
    std::size_t end = scopes.find(' ', start);
    if (end == std::string::npos) end = scopes.size();
    if (scopes.compare(start, end - start, wanted) == 0) return true;
    start = end + 1;
  }
  return false;
}

void CloudEmulator::Impl::add_oauth_routes() {
  // Where the browser lands after a decision: a code, or access_denied.
  auto decide = [this](const AuthRequest &request, bool allow, httplib::Response &res) {
    std::string query;
    if (allow) {
      const std::string code = "4/emu-" + random_text(40);
      codes[code] = AuthCode{request, Clock::now() + std::chrono::minutes(10), false};
      if (!request.state.empty()) query = "state=" + url_encode(request.state) + "&";
      query += "code=" + url_encode(code) + "&scope=" + url_encode(request.scope);
    } else {
      query = "error=access_denied";
      if (!request.state.empty()) query += "&state=" + url_encode(request.state);
    }
    res.status = 302;
    res.set_header("Location", with_query(request.redirect_uri, query));
  };

  // Checks run in order: client, loopback redirect, response_type and scope, then challenge
  // method. Allow and Deny modes answer at once. Ask mode parks the request under a random id and
  // renders a form that posts that id back.
  route("GET", "/o/oauth2/v2/auth", [this, decide](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    AuthRequest request;
    request.client_id = req.get_param_value("client_id");
    request.redirect_uri = req.get_param_value("redirect_uri");
    request.state = req.get_param_value("state");
    request.scope = req.get_param_value("scope");
    request.challenge = req.get_param_value("code_challenge");
    request.challenge_method = req.get_param_value("code_challenge_method");
    request.offline = req.get_param_value("access_type") == "offline";
    if (clients.count(request.client_id) == 0) {
      error_page(res, "invalid_client", "The OAuth client was not found.");
      return;
    }
    if (!is_loopback_redirect(request.redirect_uri)) {
      error_page(res, "redirect_uri_mismatch", "The redirect URI is not a loopback address.");
      return;
    }
    if (req.get_param_value("response_type") != "code" || request.scope.empty()) {
      error_page(res, "invalid_request", "response_type must be code and scope must be given.");
      return;
    }
    // An empty method passes here. The token endpoint then hashes the verifier, because only
    // "plain" is compared verbatim there.
    if (!request.challenge.empty() && request.challenge_method != "S256" && request.challenge_method != "plain" &&
        !request.challenge_method.empty()) {
      error_page(res, "invalid_request", "Unsupported code_challenge_method.");
      return;
    }
    if (consent != Consent::Ask) {
      decide(request, consent == Consent::Allow, res);
      return;
    }
    const std::string id = random_text(24);
    // Entries stay until their form is posted; an unanswered page stays stored.
    consent_pages[id] = request;
    std::string scopes_html;
    std::size_t start = 0;
    // Splits the scope on spaces so each scope is shown as its own list item, escaped.
    while (start < request.scope.size()) {
      std::size_t end = request.scope.find(' ', start);
      if (end == std::string::npos) end = request.scope.size();
      scopes_html += "<li>" + html_escape(request.scope.substr(start, end - start)) + "</li>";
      start = end + 1;
    }
    res.set_content(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in - Google Accounts (emulator)</title>"
        "</head><body><h1>Kestrin wants to access your Google Account</h1><p>" +
            html_escape(email) + "</p><ul>" + scopes_html +
            "</ul><form method=\"post\" action=\"/o/oauth2/v2/auth/consent\">"
            "<input type=\"hidden\" name=\"request\" value=\"" + id + "\">"
            "<button name=\"decision\" value=\"deny\" id=\"deny\">Deny</button> "
            "<button name=\"decision\" value=\"allow\" id=\"allow\">Allow</button></form></body></html>",
        "text/html; charset=UTF-8");
  });

  // One-shot: the parked request is erased before the decision, so resubmitting the same form gets
  // the "expired" page. Any decision other than "allow" counts as a denial.
  route("POST", "/o/oauth2/v2/auth/consent", [this, decide](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    const auto it = consent_pages.find(req.get_param_value("request"));
    if (it == consent_pages.end()) {
      error_page(res, "invalid_request", "This consent page has expired.");
      return;
    }
    const AuthRequest request = it->second;
    consent_pages.erase(it);
    decide(request, req.get_param_value("decision") == "allow", res);
  });

  // Client credentials come from the form fields, but a Basic Authorization header that decodes
  // and holds a colon overrides both.
  route("POST", "/token", [this](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    std::string client_id = req.get_param_value("client_id");
    std::string client_secret = req.get_param_value("client_secret");
    const std::string basic = req.get_header_value("Authorization");
    if (basic.rfind("Basic ", 0) == 0) {
      // client_secret_basic: base64(id:secret)
      const std::string encoded = basic.substr(6);
      std::string decoded(encoded.size(), '\0');
      // EVP_DecodeBlock counts the padding as output: "id:s" (4 bytes) encodes to 8 characters
      // ending in "==" and decodes to 6 bytes. The two trailing NULs are stripped below.
      const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
                                    reinterpret_cast<const unsigned char *>(encoded.data()),
                                    static_cast<int>(encoded.size()));
      if (n > 0) {
        decoded.resize(static_cast<std::size_t>(n));
        while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
        // The first colon splits the pair, so a secret may itself contain colons.
        const std::size_t colon = decoded.find(':');
        if (colon != std::string::npos) {
          client_id = decoded.substr(0, colon);
          client_secret = decoded.substr(colon + 1);
        }
      }
    }
    const auto client = clients.find(client_id);
    if (client == clients.end() || client->second != client_secret) {
      oauth_error(res, 401, "invalid_client", "Unauthorized");
      return;
    }
    const std::string grant_type = req.get_param_value("grant_type");
    nlohmann::ordered_json answer;
    if (grant_type == "authorization_code") {
      const auto code = codes.find(req.get_param_value("code"));
      // A code must exist, be unused and unexpired, and have been issued to this same client.
      if (code == codes.end() || code->second.used || code->second.expiry < Clock::now() ||
          code->second.request.client_id != client_id) {
        oauth_error(res, 400, "invalid_grant", "Malformed auth code.");
        return;
      }
      // The code is marked used before the redirect and PKCE checks, so a failed exchange also
      // uses it up.
      code->second.used = true;  // a code is good for one exchange only
      const AuthRequest &request = code->second.request;
      if (req.get_param_value("redirect_uri") != request.redirect_uri) {
        oauth_error(res, 400, "redirect_uri_mismatch", "Bad Request");
        return;
      }
      // The verifier is checked only when the auth request carried a challenge. Without one, any
      // verifier or none is accepted.
      if (!request.challenge.empty()) {
        const std::string verifier = req.get_param_value("code_verifier");
        if (verifier.empty()) {
          oauth_error(res, 400, "invalid_grant", "Missing code verifier.");
          return;
        }
        const std::string expected = request.challenge_method == "plain" ? verifier : s256(verifier);
        if (expected != request.challenge) {
          oauth_error(res, 400, "invalid_grant", "Invalid code verifier.");
          return;
        }
      }
      const std::string access = "ya29.emu-" + random_text(40);
      // Each issued token goes into memory and is also journaled through persist_token_locked.
      access_tokens[access] = AccessToken{request.scope, email, Clock::now() + access_lifetime, false};
      persist_token_locked(access);
      answer["access_token"] = access;
      answer["expires_in"] = access_lifetime.count();
      // A refresh token is issued only for access_type=offline. refresh_order keeps the issue
      // order, which the snapshot writes out.
      if (request.offline) {
        const std::string refresh = "1//emu-" + random_text(40);
        grants[refresh] = Grant{client_id, request.scope, email, false};
        refresh_order.push_back(refresh);
        persist_token_locked(refresh);
        answer["refresh_token"] = refresh;
      }
      answer["scope"] = request.scope;
      answer["token_type"] = "Bearer";
    } else if (grant_type == "refresh_token") {
      // The grant must exist, not be revoked and belong to this client. No new refresh token is
      // issued, so the same one keeps working.
      const auto grant = grants.find(req.get_param_value("refresh_token"));
      if (grant == grants.end() || grant->second.revoked || grant->second.client_id != client_id) {
        oauth_error(res, 400, "invalid_grant", "Token has been expired or revoked.");
        return;
      }
      const std::string access = "ya29.emu-" + random_text(40);
      access_tokens[access] = AccessToken{grant->second.scope, grant->second.email, Clock::now() + access_lifetime, false};
      persist_token_locked(access);
      answer["access_token"] = access;
      answer["expires_in"] = access_lifetime.count();
      answer["scope"] = grant->second.scope;
      answer["token_type"] = "Bearer";
    } else {
      oauth_error(res, 400, "unsupported_grant_type", "Invalid grant_type: " + grant_type);
      return;
    }
    // Applies only to successful answers; error responses return earlier without it.
    res.set_header("Cache-Control", "no-store");
    send_json(res, answer);
  });

  route("GET", "/oauth2/v2/userinfo", [this](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    // When check_bearer returns null, this handler adds nothing to the response.
    const AccessToken *token = check_bearer(req, res);
    if (token == nullptr) return;
    nlohmann::ordered_json answer{{"id", "108000000000000000001"}};
    // Google tells the address only to a token with the email scope.
    if (has_scope(token->scope, "https://www.googleapis.com/auth/userinfo.email") || has_scope(token->scope, "email")) {
      answer["email"] = token->email;
      answer["verified_email"] = true;
    }
    answer["picture"] = base_url() + "/avatar.png";
    send_json(res, answer);
  });
}

}  // namespace kestrin::emulator
