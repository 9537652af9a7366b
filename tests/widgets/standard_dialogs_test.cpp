// Qt's own dialogs as the user meets them: the folder chooser (where it
// opens, a name typed in decomposed form, its texts), the standard message
// box and the tray menu, in Vietnamese and in the dark look.
#include "core/catalog/db_manager.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "ui/dashboard/album_creation.h"
#include "ui/shell/folder_chooser.h"
#include "ui/shell/main_window.h"
#include "ui/shell/modal.h"
#include "ui/shell/theme.h"
#include "ui/shell/tray_controller.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace kestrin;
using namespace kestrin::ui;

namespace {

// "Ảnh cưới" as a keyboard in decomposed mode sends it: base letters, then
// their combining marks.
const QString COMPOSED = QStringLiteral("Ảnh cưới");
const QString DECOMPOSED = COMPOSED.normalized(QString::NormalizationForm_D);

// How dark a widget draws at a point: its grey level, 0 to 255.
int grey_at(QWidget &widget, QPoint at) {
  return qGray(widget.grab().toImage().pixel(at));
}

TEST(FolderChooserTest, OpensInPicturesOrElseHome) {
  // test_main points HOME at a fresh folder; Pictures is made here.
  const QString home = QDir::homePath();
  QString started;
  Modal::Hooks hooks;
  hooks.choose_folder = [&started](const QString &, const QString &start_dir) {
    started = start_dir;
    return QString();  // cancelled
  };
  Modal::set_hooks(hooks);
  QTemporaryDir data;
  DBManager db(data.path());
  QDir(home).rmdir(QStringLiteral("Pictures"));
  EXPECT_FALSE(add_logic(nullptr, db));
  EXPECT_EQ(started, home);
  ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("Pictures")));
  EXPECT_FALSE(add_logic(nullptr, db));
  EXPECT_EQ(started, QDir(home).filePath(QStringLiteral("Pictures")));
  Modal::clear_hooks();
}

// Answers any warning box the chooser opens, keeping its text, so a name the
// chooser refuses fails the test instead of leaving it in a modal loop.
class WarningAnswer {
 public:
  WarningAnswer() {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        text = box->text();
        box->accept();
      }
    });
    poll_.start(20);
  }
  QString text;

 private:
  QTimer poll_;
};

TEST(FolderChooserTest, ANameTypedInEitherFormTakesTheFolderAsTheDiskSpellsIt) {
  QTemporaryDir root;
  const struct {
    const char *name;
    QString on_disk;
    QString typed;
  } cases[] = {
      {"composed on disk, typed decomposed", COMPOSED, DECOMPOSED},
      {"decomposed on disk, typed composed", DECOMPOSED, COMPOSED},
      {"typed as on disk", COMPOSED, COMPOSED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WarningAnswer warning;
    QTemporaryDir start(root.filePath(QStringLiteral("start-XXXXXX")));
    ASSERT_TRUE(QDir(start.path()).mkdir(c.on_disk));
    FolderChooser chooser(nullptr, QStringLiteral("Chọn thư mục chứa ảnh"), start.path());
    auto *name = chooser.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr) << "Qt's own dialog";
    chooser.show();
    name->setText(c.typed);
    chooser.accept();
    EXPECT_EQ(chooser.result(), QDialog::Accepted) << warning.text.toStdString();
    EXPECT_EQ(chooser.chosen(), QDir(start.path()).filePath(c.on_disk));
  }
  // A name that is not there in any form is still refused by the dialog:
  // its warning box, in Vietnamese, and the dialog stays open.
  WarningAnswer warning;
  QTemporaryDir start(root.filePath(QStringLiteral("start-XXXXXX")));
  FolderChooser chooser(nullptr, QStringLiteral("Chọn thư mục chứa ảnh"), start.path());
  chooser.show();
  chooser.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(DECOMPOSED);
  chooser.accept();
  EXPECT_TRUE(warning.text.contains(QStringLiteral("Không tìm thấy thư mục."))) << warning.text.toStdString();
  EXPECT_TRUE(chooser.isVisible());
}

TEST(FolderChooserTest, SpeaksVietnameseAndIsDarkUnderTheMainWindowsStyle) {
  QTemporaryDir start;
  ASSERT_TRUE(QDir(start.path()).mkdir(COMPOSED));
  // Opened from the main window, whose style sheet keeps Qt's widgets on the
  // application's light palette unless the chooser styles them itself.
  QWidget window;
  window.setStyleSheet(STYLE);
  FolderChooser chooser(&window, QStringLiteral("Chọn thư mục chứa ảnh"), start.path());
  chooser.resize(700, 450);
  chooser.show();
  QStringList labels;
  for (const QLabel *label : chooser.findChildren<QLabel *>()) labels << label->text();
  EXPECT_TRUE(labels.contains(QStringLiteral("Tìm trong:"))) << labels.join(u'|').toStdString();
  EXPECT_TRUE(labels.contains(QStringLiteral("Thư mục:"))) << labels.join(u'|').toStdString();
  auto *buttons = chooser.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
  ASSERT_NE(buttons, nullptr);
  QStringList texts;
  for (const QAbstractButton *b : buttons->buttons()) texts << b->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("&Chọn"))) << texts.join(u'|').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Hủy"))) << texts.join(u'|').toStdString();
  // The folder's kind in the list, once the model has read the folder.
  auto *list = chooser.findChild<QTreeView *>(QStringLiteral("treeView"));
  ASSERT_NE(list, nullptr);
  const QModelIndex root = list->rootIndex();
  QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount(root) == 1, test::PATIENCE_MS);
  EXPECT_EQ(list->model()->index(0, 2, root).data().toString(), QStringLiteral("Thư mục"));

  EXPECT_LT(grey_at(chooser, QPoint(5, chooser.height() - 5)), 64) << "the dialog's ground";
  QWidget *view = list->viewport();
  EXPECT_LT(grey_at(*view, QPoint(view->width() - 5, view->height() - 5)), 64) << "the folder list";
  auto *name = chooser.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  EXPECT_LT(grey_at(*name, QPoint(name->width() / 2, name->height() / 2)), 64) << "the name field";
  EXPECT_GT(qGray(name->palette().color(QPalette::Text).rgb()), 192) << "light text";
}

// A standard box, shown for real (no test answer installed), whatever its parent.
TEST(MessageBoxTest, StandardButtonsInVietnameseOnTheDarkSurface) {
  Modal::clear_hooks();
  QStringList buttons;
  int ground = -1;
  int text = -1;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    answer.stop();
    for (QAbstractButton *b : box->buttons()) buttons << b->text();
    ground = grey_at(*box, QPoint(3, 3));
    text =
        qGray(box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->palette().color(QPalette::WindowText).rgb());
    box->button(QMessageBox::No)->click();
  });
  answer.start(20);
  EXPECT_EQ(Modal::question(nullptr, QStringLiteral("Xóa?"), QStringLiteral("Bạn có chắc không?")), QMessageBox::No);
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{QStringLiteral("&Có"), QStringLiteral("&Không")}));
  EXPECT_LT(ground, 64);
  EXPECT_GT(text, 192);
}

TEST(TrayMenuTest, IsDarkLikeTheCardMenu) {
  QTemporaryDir data;
  TrayHooks hooks;
  hooks.tray_available = [] { return true; };
  hooks.show_message = [](const QString &, const QString &, QSystemTrayIcon::MessageIcon, int) {};
  MainWindow w(data.path(), hooks);
  QMenu *menu = w.tray->contextMenu();
  ASSERT_NE(menu, nullptr);
  menu->ensurePolished();
  menu->adjustSize();
  // Right of the first entry's text: the menu's own ground.
  EXPECT_LT(grey_at(*menu, QPoint(menu->width() - 12, menu->height() / 4)), 64);
}

}  // namespace
