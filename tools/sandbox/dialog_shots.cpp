// Screenshots of Qt's own windows as the program shows them: the folder
// chooser of album creation, the warning it gives for a folder that is not
// there, and standard message boxes (the tray menu is shot by
// kestrin-settings-shots, scripts/settings-screenshots). Run under an X
// server with HOME pointing at a throw-away folder: the chooser opens in its
// Pictures folder, made here with a few album folders. These are windows of
// their own, so the whole screen is captured.
//   HOME=$(mktemp -d) xvfb-run -a -s "-screen 0 1600x1000x24" kestrin-dialog-shots OUT_DIR
#include "shot_support.h"
#include "ui/shell/main_window.h"
#include "ui/shell/modal.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <functional>

using kestrin::shots::settle;

namespace {

QString g_out;

void grab_screen(const char *name) {
  const QString file = g_out + QLatin1Char('/') + QLatin1String(name);
  QApplication::primaryScreen()->grabWindow(0).save(file);
  std::printf("%s\n", qPrintable(file));
}

// Once the modal window of class `kind` that `run` opens is up and painted:
// the screen, then `close` on it.
void shoot_modal(const char *name, const char *kind, const std::function<void()> &run,
                 const std::function<void(QWidget &)> &close) {
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget *modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || !modal->inherits(kind)) return;
    poll.stop();
    settle(500);
    grab_screen(name);
    close(*modal);
  });
  poll.start(50);
  run();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrin-dialog-shots OUT_DIR\n");
    return 2;
  }
  const kestrin::shots::ShotApp app(argc, argv, /*offscreen=*/false);
  g_out = kestrin::shots::out_folder(argv[1]);

  // A photographer's Pictures folder, one shoot named in decomposed form.
  const QString pictures = QDir::home().filePath(QStringLiteral("Pictures"));
  for (const QString &name : {QStringLiteral("Ảnh cưới Đà Lạt"), QStringLiteral("Kỷ yếu 12A1"),
                              QStringLiteral("Chụp ảnh gia đình").normalized(QString::NormalizationForm_D)}) {
    QDir(pictures).mkpath(name);
  }

  kestrin::ui::MainWindow w;
  w.showNormal();
  w.move(0, 0);
  w.resize(1600, 1000);
  settle(600);

  // The chooser, then the warning it gives for a name that is in no form on disk.
  shoot_modal(
      "folder-chooser.png", "QFileDialog",
      [&w] { kestrin::ui::Modal::choose_folder(&w, QStringLiteral("Chọn thư mục chứa ảnh")); },
      [](QWidget &chooser) {
        chooser.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Ảnh cưới Huế"));
        shoot_modal(
            "folder-chooser-not-found.png", "QMessageBox", [&chooser] { static_cast<QDialog &>(chooser).accept(); },
            [](QWidget &box) { box.close(); });
        chooser.close();
      });
  shoot_modal(
      "message-box-information.png", "QMessageBox",
      [&w] {
        kestrin::ui::Modal::information(&w, QStringLiteral("Thành công"),
                                        QStringLiteral("Đã cập nhật watermark cho tất cả album của bạn."));
      },
      [](QWidget &box) { box.close(); });
  // Without the main window above it, as boxes from the tray come.
  shoot_modal(
      "message-box-question.png", "QMessageBox",
      [] {
        kestrin::ui::Modal::question(nullptr, QStringLiteral("Xóa album"),
                                     QStringLiteral("Bạn có chắc muốn xóa album này không?"));
      },
      [](QWidget &box) { box.close(); });

  return 0;
}
