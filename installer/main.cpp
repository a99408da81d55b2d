// The OXU component installer: one window, no command line.
#include <QApplication>

#include "installer/window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("OXU Installer"));
  installer::Window window;
  QApplication::setWindowIcon(window.windowIcon());
  window.show();
  return QApplication::exec();
}
