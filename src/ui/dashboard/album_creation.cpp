/*
 * Runs the add-album flow: choose a folder, list its photos, ask for a name, then write one
 * catalog row through DBManager. Each step that fails or is cancelled returns false before the
 * next one runs, so no album is stored unless every step passed.
 */
#include "ui/dashboard/album_creation.h"

#include "core/catalog/db_manager.h"
#include "core/catalog/public_id.h"
#include "core/photos/album_scan.h"
#include "core/photos/folder_listing.h"
#include "ui/dashboard/name_dialog.h"
#include "ui/shell/confirm_dialog.h"
#include "ui/shell/modal.h"

#include <QDir>
#include <QPushButton>

#include <exception>

namespace kestrin::ui {

bool add_logic(QWidget *parent, DBManager &db) {
  const QString folder = Modal::choose_folder(parent, QStringLiteral("Chọn thư mục chứa ảnh"));
  if (folder.isEmpty()) return false;

  QStringList photos;
  try {
    photos = list_photo_names(folder);
  } catch (const FolderListError &e) {
    Modal::warning(parent, QStringLiteral("Không đọc được thư mục"),
                   QStringLiteral("Không thể đọc thư mục đã chọn, album chưa được tạo.\n%1")
                       .arg(QString::fromUtf8(e.what())));
    return false;
  }

  if (photos.isEmpty()) {
    ConfirmDialog dialog(QStringLiteral("Không tìm thấy ảnh"),
                         QStringLiteral("Thư mục này không có file JPG/JPEG/PNG hợp lệ."));
    // The two-button confirm dialog is reused as a one-button notice.
    dialog.yes_btn->setText(QStringLiteral("OK"));
    dialog.no_btn->hide();
    Modal::exec(dialog);
    return false;
  }

  NameDialog prompt;
  if (Modal::exec(prompt) != QDialog::Accepted) return false;
  // A name of only spaces counts as a cancel and shows no message.
  const QString name = prompt.get_value().trimmed();
  if (name.isEmpty()) return false;

  try {
    // The cover is the first listed name joined to the folder, and the count is the number of
    // names listed; for example, 12 photos gives 12.
    const QString cover = QDir(folder).filePath(photos.first());
    db.create_album(name, folder, cover, photos.size(), album_date_for_cover(cover), generate_album_public_id());
  } catch (const std::exception &e) {
    Modal::critical(parent, QStringLiteral("Lỗi tạo album"),
                    QStringLiteral("Không thể lưu album mới.\n%1").arg(QString::fromUtf8(e.what())));
    return false;
  }
  return true;
}

}  // namespace kestrin::ui
