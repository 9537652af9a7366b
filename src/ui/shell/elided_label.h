#pragma once

#include <QLabel>
#include <QString>

class QFontMetrics;

namespace kestrin::ui {

// `text` cut at its end with "…" to fit `width` pixels. Only a prefix is
// measured (no character is narrower than a pixel in practice), so a
// megabyte of text costs what a short one does.
QString elide_end(const QString &text, const QFontMetrics &metrics, int width);

// A one-line label that shows its text cut at the end with "…" when it does
// not fit. text() stays the whole text; the size hints only measure what can
// show, so a long text neither widens the window nor costs a full layout.
class ElidedLabel final : public QLabel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ElidedLabel)

 public:
  explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // What the label shows at its present width.
  QString shown_text() const;

 protected:
  void paintEvent(QPaintEvent *event) override;
};

}  // namespace kestrin::ui
