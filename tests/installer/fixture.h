// Shared pieces of the installer window tests: a fresh folder per test with
// the window's program directory in it, descriptor files, clicks on list
// items and a catcher for modal message boxes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QList>
#include <QMessageBox>
#include <QRect>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "installer/window.h"
#include "tests/support/sandbox.h"

class QListWidget;

namespace installer_test {

// A fresh temporary folder (see oxu_test::Sandbox): drive C: is
// <root>/drives/c:, the environment's TEMP is <root>/tmp, the engine state
// is reset, and the program directory, where the window lists descriptors
// at load, is <root>/prog.
class Folder {
 public:
  Folder() = default;
  oxu_test::Sandbox& sandbox() { return sandbox_; }
  std::filesystem::path program_dir() const { return sandbox_.root() / "prog"; }
  std::filesystem::path root() const { return sandbox_.root(); }
  // The native path of an engine path on drive C:.
  std::filesystem::path C(const std::string& rest = "") const { return sandbox_.C(rest); }

  // Writes a databank: every line followed by CR LF.
  static void WriteDatabank(const std::filesystem::path& file, const QStringList& lines);
  static std::string Read(const std::filesystem::path& file) { return oxu_test::Sandbox::Read(file); }
  // A descriptor in the program directory.
  void AddDescriptor(const QString& name, const QStringList& lines) const;

  // Creates the window (which runs its load step) and shows it.
  std::unique_ptr<installer::Window> OpenWindow() const;

 private:
  oxu_test::Sandbox sandbox_;
};

// The control named `name` of the window, or nullptr.
template <typename T>
T* Control(const QWidget& window, const char* name) {
  return window.findChild<T*>(QString::fromLatin1(name));
}

QStringList Items(const QListWidget& list);
QStringList SelectedItems(const QListWidget& list);

// A mouse click on the item with `text`, as the user makes it; false when
// the list has no such item.
bool ClickItem(QListWidget& list, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Watches for modal message boxes while it lives: each one that opens is
// recorded and closed with its `answer` button (OK unless set; a box without
// it is rejected), so a handler that shows one returns at once. The box of
// the check before an installation is answered "Install anyway", or
// "Cancel" when `cancel_checks` is set.
class MessageBoxCatcher : public QObject {
 public:
  struct Box {
    QMessageBox::Icon icon;
    QString title, text, informative, detailed;
    QMessageBox::StandardButtons buttons;
    QRect geometry;   // the box's frame, on the screen
    QRect available;  // the available area of the box's screen
  };
  QMessageBox::StandardButton answer = QMessageBox::Ok;
  MessageBoxCatcher();
  const QList<Box>& boxes() const { return boxes_; }
  void clear() { boxes_.clear(); }
  bool cancel_checks = false;

 private:
  void Look();
  QTimer timer_;
  QList<Box> boxes_;
};

}  // namespace installer_test
