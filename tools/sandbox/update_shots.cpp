// Screenshots of the update offer, an ordinary one with a long list of
// changes and a forced one, taken from the X server's window.
//   QT_QPA_PLATFORM=xcb kestrin-update-shots OUT_DIR   (under Xvfb)
#include "shot_support.h"
#include "ui/shell/theme.h"
#include "ui/update/update_dialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>

#include <cstdio>

using kestrin::shots::settle;

namespace {

// Shows and raises the dialog, lets it paint, then grabs only its own native window by id and
// hides it again, so each picture holds one dialog alone; each written path is printed to stdout.
void shoot(kestrin::ui::UpdateDialog &dialog, const QString &file) {
  dialog.show();
  dialog.raise();
  // The 600 ms of event processing lets the show and raise reach the X server and the dialog
  // finish painting before the grab.
  settle(600);
  dialog.screen()->grabWindow(dialog.winId()).save(file);
  dialog.hide();
  std::printf("%s\n", qPrintable(file));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrin-update-shots OUT_DIR\n");
    return 2;
  }
  // False keeps whatever platform the environment names, so under Xvfb the dialogs get real X
  // windows to grab.
  const kestrin::shots::ShotApp app(argc, argv, /*offscreen=*/false);
  const QString out = kestrin::shots::out_folder(argv[1]);

  // Eight changes, the first of them long, so the shot shows how the dialog lays out a long list.
  kestrin::ui::UpdateDialog offer(
      QStringLiteral("1.0.2"), QStringLiteral("1.1.0"),
      {QStringLiteral("Tải ảnh lên Google Drive nhanh hơn khi album có hàng nghìn ảnh gốc và ảnh đã chỉnh sửa"),
       QStringLiteral("Sửa lỗi thẻ album không cập nhật số ảnh"),
       QStringLiteral("Ảnh khách chọn được đồng bộ mỗi 20 giây"), QStringLiteral("Thêm tìm kiếm theo tên khách hàng"),
       QStringLiteral("Giảm bộ nhớ khi xem album lớn"), QStringLiteral("Sửa lỗi watermark"),
       QStringLiteral("Cải thiện đăng nhập Google"), QStringLiteral("Cập nhật biểu tượng")});
  shoot(offer, out + QStringLiteral("/update-offer.png"));

  // Apart from the versions and its single change, this dialog differs from the first only by the
  // trailing true.
  kestrin::ui::UpdateDialog forced(QStringLiteral("1.0.2"), QStringLiteral("1.0.3"),
                                   {QStringLiteral("Bản vá bảo mật bắt buộc cho kết nối tới máy chủ thư viện ảnh")},
                                   true);
  shoot(forced, out + QStringLiteral("/update-offer-forced.png"));
  return 0;
}
