// The OXU component installer: one window; its only argument is --version.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "installer/window.h"

int main(int argc, char* argv[]) {
  // The one word it takes, for administrators and packages.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("oxu-installer " OXU_VERSION "\n", stdout);
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("OXU Installer"));
  installer::Window window;
  QApplication::setWindowIcon(window.windowIcon());
  window.show();
  return QApplication::exec();
}
