#include "ui/shell/elided_label.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace kestrin::ui {

namespace {

constexpr QChar ELLIPSIS(0x2026);
// The widest a label asks to be: wider than any screen.
constexpr int MAX_HINT_WIDTH = 8192;

}  // namespace

QString elide_end(const QString &text, const QFontMetrics &metrics, int width) {
  const qsizetype limit = std::max(width, 0) + 16;
  if (text.size() <= limit) return metrics.elidedText(text, Qt::ElideRight, width);
  QString prefix = text.left(limit);
  if (prefix.back().isHighSurrogate()) prefix.chop(1);
  // The rest is cut in any case, so the ellipsis is always shown.
  prefix.append(ELLIPSIS);
  return metrics.elidedText(prefix, Qt::ElideRight, width);
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

QSize ElidedLabel::sizeHint() const {
  ensurePolished();
  const QFontMetrics metrics = fontMetrics();
  const QString shown = elide_end(text(), metrics, MAX_HINT_WIDTH);
  const QMargins m = contentsMargins();
  // Rounded up: the whole-pixel advance may fall short of the text's real
  // width, and the text would then be cut at its own hint.
  const int advance = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(shown)));
  return QSize(advance + m.left() + m.right() + 2 * margin(),
               metrics.height() + m.top() + m.bottom() + 2 * margin());
}

QSize ElidedLabel::minimumSizeHint() const {
  // As narrow as an ellipsis: the layout may squeeze a long title.
  ensurePolished();
  const QFontMetrics metrics = fontMetrics();
  const QMargins m = contentsMargins();
  return QSize(metrics.horizontalAdvance(ELLIPSIS) + m.left() + m.right() + 2 * margin(),
               metrics.height() + m.top() + m.bottom() + 2 * margin());
}

QString ElidedLabel::shown_text() const {
  return elide_end(text(), fontMetrics(), contentsRect().width() - 2 * margin());
}

void ElidedLabel::paintEvent(QPaintEvent *event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown_text(),
                        foregroundRole());
}

}  // namespace kestrin::ui
