// A typed path found as the disk spells it, whichever way its Vietnamese
// letters are composed.
#include "core/paths/typed_path.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// Composed and decomposed forms of the same Vietnamese text differ in code units, so a plain
// string comparison sees two names where the disk shows one.
QString nfc(const QString &s) {
  return s.normalized(QString::NormalizationForm_C);
}
QString nfd(const QString &s) {
  return s.normalized(QString::NormalizationForm_D);
}

// existing_spelling is expected to give the disk's spelling of every part when the whole path
// exists. It drops "." and a trailing slash. If any part is missing, the typed path comes back
// unchanged, including a client part that does exist on disk in the other form. Relative and empty
// input also come back as given.
TEST(ExistingSpelling, FindsEachPartInTheFormOnDisk) {
  QTemporaryDir root;
  const QString client = QStringLiteral("Khách Hàng Lê");
  const QString shoot = QStringLiteral("Ảnh cưới Đà Lạt");
  // On disk: the client folder composed, the shoot below it decomposed.
  ASSERT_TRUE(QDir(root.path()).mkpath(nfc(client) + QLatin1Char('/') + nfd(shoot)));
  const QString on_disk = root.path() + QLatin1Char('/') + nfc(client) + QLatin1Char('/') + nfd(shoot);
  const struct {
    const char *name;
    QString typed;
    QString found;
  } cases[] = {
      {"both parts typed decomposed", root.path() + "/" + nfd(client) + "/" + nfd(shoot), on_disk},
      {"both parts typed composed", root.path() + "/" + nfc(client) + "/" + nfc(shoot), on_disk},
      {"as on disk", on_disk, on_disk},
      {"with a trailing slash and a dot", root.path() + "/./" + nfd(client) + "/" + nfc(shoot) + "/", on_disk},
      {"a part that is not there", root.path() + "/" + nfd(client) + "/Ảnh khác",
       root.path() + "/" + nfd(client) + "/Ảnh khác"},
      {"relative: left to the caller", nfd(client), nfd(client)},
      {"empty", QString(), QString()},
  };
  // The streamed case name tells which row failed, since all rows share this line.
  for (const auto &c : cases) EXPECT_EQ(existing_spelling(c.typed), c.found) << c.name;
}

}  // namespace
