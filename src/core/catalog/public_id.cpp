#include "core/catalog/public_id.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <array>

namespace kestrin {

QString generate_album_public_id() {
  // QRandomGenerator::system() reads the operating system's source directly
  // (getrandom, /dev/urandom, RtlGenRandom), never a seeded generator.
  std::array<quint32, 3> words{};
  QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(words.data()), static_cast<qsizetype>(sizeof(words))).toHex());
}

}  // namespace kestrin
