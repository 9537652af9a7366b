#pragma once

#include <QFrame>

namespace kestrin::ui {

// The dashed tile in front of "Tất cả album" that starts album creation on a
// press of any mouse button.
class AddAlbumTile final : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AddAlbumTile)

 public:
  explicit AddAlbumTile(QWidget *parent = nullptr);

 Q_SIGNALS:
  void pressed();

 protected:
  void mousePressEvent(QMouseEvent *event) override;
};

}  // namespace kestrin::ui
