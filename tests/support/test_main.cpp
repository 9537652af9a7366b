// One main for every test binary: a private HOME and data folder, so a test
// never touches the catalog or keyring entry of the person running it, and
// the Qt application object the tested code expects.
#include "core/photos/thumbnail.h"
#include "core/net/http_client.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#if KESTRIN_TEST_GUI_APP
#include "ui/shell/qt_texts.h"

#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char **argv) {
  kestrin::init_http();
  kestrin::test::TempHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApp app(argc, argv);
  kestrin::init_image_library(argv[0]);
#if KESTRIN_TEST_GUI_APP
  // As the program does: Qt's own dialogs and buttons speak Vietnamese.
  kestrin::ui::install_qt_texts();
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
