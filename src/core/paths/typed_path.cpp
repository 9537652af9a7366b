/*
 * Recovers how the file system spells an absolute typed path whose parts may differ from the disk
 * only in Unicode composition, walking down from the root one part at a time. Empty paths, paths
 * that exist as typed, and relative paths come back untouched.
 */
#include "core/paths/typed_path.h"

#include <QDir>
#include <QFileInfo>

namespace kestrin {

QString existing_spelling(const QString &path) {
  if (path.isEmpty() || QFileInfo::exists(path)) return path;
  const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
  if (QDir::isRelativePath(clean)) return path;
  // The root ("/" or "C:/"), then one part at a time.
  QStringList parts = clean.split(QLatin1Char('/'));
  // For "/home/x" the split gives "", "home", "x", so the root becomes "/"; for "C:/a" it becomes
  // "C:/".
  QString found = parts.takeFirst() + QLatin1Char('/');
  for (const QString &part : std::as_const(parts)) {
    if (part.isEmpty()) continue;
    const QString as_typed = QDir(found).filePath(part);
    if (QFileInfo::exists(as_typed)) {
      found = as_typed;
      continue;
    }
    // A folder is listed only when the typed part is missing there; the first entry, in listing
    // order, whose NFC form equals the part's NFC form is taken.
    const QString wanted = part.normalized(QString::NormalizationForm_C);
    QString match;
    for (const QString &entry :
         QDir(found).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      if (entry.normalized(QString::NormalizationForm_C) == wanted) {
        match = entry;
        break;
      }
    }
    if (match.isEmpty()) return path;
    found = QDir(found).filePath(match);
  }
  return found;
}

}  // namespace kestrin
