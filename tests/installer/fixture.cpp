/*
 * Implements the shared test helpers. Folder writes CR LF databank files into the sandbox's
 * program directory and opens a shown Window. The list helpers read items or click one through the
 * viewport as a user would. MessageBoxCatcher polls with a zero-interval timer for the active
 * modal QMessageBox, records it and closes it, so the call that opened the box returns. A catcher
 * must therefore exist before the action that opens a box.
 */
#include "tests/installer/fixture.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace installer_test {

void Folder::WriteDatabank(const std::filesystem::path& file, const QStringList& lines) {
  std::string bytes;
  // Every line, the last one included, gets CR LF, so {"A=1","B=2"} becomes "A=1\r\nB=2\r\n".
  for (const QString& line : lines) bytes += line.toStdString() + "\r\n";
  oxu_test::Sandbox::Write(file, bytes);
}

void Folder::AddDescriptor(const QString& name, const QStringList& lines) const {
  WriteDatabank(program_dir() / name.toStdString(), lines);
}

std::unique_ptr<installer::Window> Folder::OpenWindow() const {
  auto window = std::make_unique<installer::Window>();
  window->show();
  // If the window is never exposed the result is nullptr, so callers QVERIFY it before use.
  if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
  return window;
}

QStringList Items(const QListWidget& list) {
  QStringList texts;
  for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text();
  return texts;
}

QStringList SelectedItems(const QListWidget& list) {
  QStringList texts;
  for (int i = 0; i < list.count(); ++i)
    if (list.item(i)->isSelected()) texts << list.item(i)->text();
  return texts;
}

bool ClickItem(QListWidget& list, const QString& text, Qt::KeyboardModifiers modifiers) {
  const QList<QListWidgetItem*> found = list.findItems(text, Qt::MatchExactly);
  if (found.isEmpty()) return false;
  // Scrolling first keeps visualItemRect inside the viewport, so the click at its centre lands on
  // the item and goes through Qt's normal selection handling, modifiers included.
  list.scrollToItem(found.first());
  const QRect rect = list.visualItemRect(found.first());
  QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, rect.center());
  return true;
}

MessageBoxCatcher::MessageBoxCatcher() {
  // Fires whenever an event loop runs, including the modal loop of a box.
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &MessageBoxCatcher::Look);
  timer_.start();
}

void MessageBoxCatcher::Look() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  // Nothing is recorded while no box is modal, or when the modal widget is not a visible
  // QMessageBox.
  if (!box || !box->isVisible()) return;
  const QScreen* screen = box->screen();
  boxes_.append({box->icon(), box->windowTitle(), box->text(), box->informativeText(), box->detailedText(),
                 box->standardButtons(), box->frameGeometry(), screen ? screen->availableGeometry() : QRect()});
  QAbstractButton* anyway = nullptr;
  for (QAbstractButton* button : box->buttons())
    if (button->text() == QStringLiteral("Install anyway")) anyway = button;
  // The button is chosen in this order: "Install anyway" unless cancel_checks is set, then
  // `answer`, then OK, and otherwise the box is rejected.
  if (anyway && !cancel_checks)
    anyway->click();
  else if (QAbstractButton* button = box->button(answer))
    button->click();
  else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
    ok->click();
  else
    box->reject();
}

}  // namespace installer_test
