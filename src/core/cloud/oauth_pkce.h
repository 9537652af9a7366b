#pragma once

#include <QString>

namespace kestrin {

// PKCE (RFC 7636, method S256) and the anti-forgery `state` of the sign-in.

// 43 characters of base64url from 32 bytes of the system's strong random source.
QString make_pkce_verifier();
// base64url(SHA-256(verifier)) without padding.
QString pkce_challenge(const QString &verifier);
// A fresh random `state` value, 32 characters of base64url.
QString make_oauth_state();

}  // namespace kestrin
