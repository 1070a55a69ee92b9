// The main of the application's Qt test programs: GoogleTest on the GUI
// thread of a QApplication, on the offscreen platform unless told another,
// ended as the program ends.
#include <gtest/gtest.h>

#include <QApplication>

#include "app-base/process_end.h"

namespace {

QtMessageHandler qtHandler = nullptr;

// The offscreen platform's notes that it has no window manager to ask,
// printed at every window shown: dropped, so that a failing program's
// output is its failures.
void dropOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const bool offscreenNote =
      text.startsWith("This plugin does not support") ||
      text.contains("No such signal QPlatformNativeInterface::systemTrayWindowChanged");
  if (type == QtWarningMsg && offscreenNote) return;
  qtHandler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests fork from a process that has Qt's threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qtHandler = qInstallMessageHandler(dropOffscreenNotes);
  int code = 0;
  {
    QApplication app(argc, argv);
    code = RUN_ALL_TESTS();
  }
  app_base::endProcess(code);
}
