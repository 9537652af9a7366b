/*
 * Makes the random PKCE verifier and state strings, and the verifier's S256 challenge, all as
 * unpadded base64url.
 */
#include "core/cloud/oauth_pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>
#include <cstring>

namespace kestrin {

namespace {

// Draws 64 random bytes and keeps the first `bytes` of them, so callers ask for at most 64. 32
// bytes give 43 characters and 24 give 32.
QString random_base64url(qsizetype bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  std::array<quint32, 16> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  std::memcpy(raw.data(), words.data(), static_cast<size_t>(bytes));
  return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

QString make_pkce_verifier() {
  return random_base64url(32);
}

QString pkce_challenge(const QString &verifier) {
  const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString make_oauth_state() {
  return random_base64url(24);
}

}  // namespace kestrin
