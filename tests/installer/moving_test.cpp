// Moving components between "Available:" and "To be installed:" with
// "Add >>" and "<< Remove", and the enabled state of "Install now".
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "installer/window.h"
#include "tests/installer/fixture.h"

using installer_test::ClickItem;
using installer_test::Folder;
using installer_test::Items;
using installer_test::SelectedItems;

namespace {

// Selects the items named by `clicks` in `list` as the user would: "Name"
// is a plain click, "+Name" a Ctrl click, ">Name" a Shift click.
bool Select(QListWidget& list, const QStringList& clicks) {
  for (const QString& click : clicks) {
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString name = click;
    if (click.startsWith('+')) modifiers = Qt::ControlModifier;
    if (click.startsWith('>')) modifiers = Qt::ShiftModifier;
    if (modifiers != Qt::NoModifier) name = click.mid(1);
    // Stops at the first name not found, so the caller's QVERIFY fails rather than going on with a
    // partial selection.
    if (!ClickItem(list, name, modifiers)) return false;
  }
  return true;
}

// Moves `names` to "To be installed:" before the step under test.
void Preinstall(installer::Window& window, const QStringList& names) {
  const installer::Window::Controls& c = window.controls();
  for (const QString& name : names)
    for (QListWidgetItem* item : c.CD->findItems(name, Qt::MatchExactly)) item->setSelected(true);
  // Add is pressed only when there is something to move, since an Add with nothing selected still
  // updates the Install now state.
  if (!names.isEmpty()) c.Add->click();
}

}  // namespace

// Each data row follows the same steps. It loads `components` into "Available:" and moves
// `preinstalled` to "To be installed:". It then selects `clicks` in the list that `button` takes
// from, presses the button, and checks both lists, that no selection remains, and whether Install
// now is enabled.
class MovingTest : public QObject {
  Q_OBJECT

 private slots:
  void move_data();
  void move();
  void installNowFollowsToBeInstalled();
};

void MovingTest::move_data() {
  QTest::addColumn<QStringList>("components");
  QTest::addColumn<QStringList>("preinstalled");
  QTest::addColumn<QString>("button");
  QTest::addColumn<QStringList>("clicks");
  QTest::addColumn<QStringList>("available");
  QTest::addColumn<QStringList>("toBeInstalled");
  QTest::addColumn<bool>("installNowEnabled");

  // In case-insensitive order (Alpha, beta, Core, delta, Extras), which is how both sorted lists
  // show them.
  const QStringList five = {"Alpha.Component", "beta.Component", "Core.Component", "delta.Component",
                            "Extras.Component"};
  QTest::newRow("three selected with Ctrl move at once")
      << five << QStringList{} << "Add"
      << QStringList{"beta.Component", "+delta.Component", "+Extras.Component"}
      << QStringList{"Alpha.Component", "Core.Component"}
      << QStringList{"beta.Component", "delta.Component", "Extras.Component"} << true;
  // With beta and delta already chosen, adding Alpha, Core and Extras interleaves them, so all
  // five appear in sorted order.
  QTest::newRow("moved items join their sorted places")
      << five << QStringList{"beta.Component", "delta.Component"} << "Add"
      << QStringList{"Alpha.Component", "+Core.Component", "+Extras.Component"} << QStringList{}
      << QStringList{"Alpha.Component", "beta.Component", "Core.Component", "delta.Component", "Extras.Component"}
      << true;
  // A plain click on beta, then a Shift click on delta, selects the range beta to delta, so Core
  // between them moves as well.
  QTest::newRow("a Shift range moves")
      << five << QStringList{} << "Add" << QStringList{"beta.Component", ">delta.Component"}
      << QStringList{"Alpha.Component", "Extras.Component"}
      << QStringList{"beta.Component", "Core.Component", "delta.Component"} << true;
  QTest::newRow("remove several back into their places")
      << five << QStringList{"Alpha.Component", "Core.Component", "Extras.Component"} << "Remove"
      << QStringList{"Alpha.Component", "+Extras.Component"}
      << QStringList{"Alpha.Component", "beta.Component", "delta.Component", "Extras.Component"}
      << QStringList{"Core.Component"} << true;
  // Removing the only chosen item empties "To be installed:", turns Install now off and returns
  // all five components to "Available:".
  QTest::newRow("removing the last item disables Install now")
      << five << QStringList{"Core.Component"} << "Remove" << QStringList{"Core.Component"} << five << QStringList{}
      << false;
  // Install now starts enabled, yet an Add that moves nothing disables it, since its state then
  // follows the empty "To be installed:" list.
  QTest::newRow("Add with nothing selected at start disables Install now")
      << five << QStringList{} << "Add" << QStringList{} << five << QStringList{} << false;
  QTest::newRow("Remove with nothing selected keeps Install now enabled while items remain")
      << five << QStringList{"beta.Component"} << "Remove" << QStringList{}
      << QStringList{"Alpha.Component", "Core.Component", "delta.Component", "Extras.Component"}
      << QStringList{"beta.Component"} << true;
  // Even with no components at all, Add only leaves Install now disabled.
  QTest::newRow("Add on an empty Available: list")
      << QStringList{} << QStringList{} << "Add" << QStringList{} << QStringList{} << QStringList{} << false;
}

void MovingTest::move() {
  QFETCH(QStringList, components);
  QFETCH(QStringList, preinstalled);
  QFETCH(QString, button);
  QFETCH(QStringList, clicks);
  QFETCH(QStringList, available);
  QFETCH(QStringList, toBeInstalled);
  QFETCH(bool, installNowEnabled);

  Folder folder;
  for (const QString& name : components) folder.AddDescriptor(name, {"Describtion=About " + name});
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();
  Preinstall(*window, preinstalled);
  // Confirms the setup first, so a later failure cannot come from Preinstall.
  QCOMPARE(Items(*c.Installed), preinstalled);

  // Add takes from "Available:" (CD), and Remove takes from "To be installed:" (Installed).
  QListWidget* from = button == QLatin1String("Add") ? c.CD : c.Installed;
  QVERIFY(Select(*from, clicks));
  // An empty clicks list must leave nothing selected, and a non-empty one must select something,
  // so rows without clicks really press the button with no selection.
  QCOMPARE(SelectedItems(*from).isEmpty(), clicks.isEmpty());

  // Pressed through a real mouse event on the button, not through click().
  QTest::mouseClick(button == QLatin1String("Add") ? c.Add : c.Remove, Qt::LeftButton);

  QCOMPARE(Items(*c.CD), available);
  QCOMPARE(Items(*c.Installed), toBeInstalled);
  // Neither list keeps a selection after either button.
  QCOMPARE(SelectedItems(*c.CD), QStringList{});
  QCOMPARE(SelectedItems(*c.Installed), QStringList{});
  QCOMPARE(c.InstallNow->isEnabled(), installNowEnabled);
}

// Walks one window through several moves, checking Install now after each: it is off exactly when
// "To be installed:" is empty.
void MovingTest::installNowFollowsToBeInstalled() {
  Folder folder;
  folder.AddDescriptor("Core.Component", {"Describtion=Core"});
  folder.AddDescriptor("Docs.Component", {"Describtion=Docs"});
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();

  QVERIFY(c.InstallNow->isEnabled());
  c.Add->click();  // nothing selected
  QVERIFY(!c.InstallNow->isEnabled());
  QVERIFY(ClickItem(*c.CD, "Docs.Component"));
  c.Add->click();
  QVERIFY(c.InstallNow->isEnabled());
  QVERIFY(ClickItem(*c.CD, "Core.Component"));
  c.Add->click();
  QVERIFY(ClickItem(*c.Installed, "Core.Component"));
  c.Remove->click();
  QVERIFY(c.InstallNow->isEnabled());  // Docs is still to be installed
  QVERIFY(ClickItem(*c.Installed, "Docs.Component"));
  c.Remove->click();
  QVERIFY(!c.InstallNow->isEnabled());
  // Both components are back in "Available:", in sorted order.
  QCOMPARE(Items(*c.CD), (QStringList{"Core.Component", "Docs.Component"}));
  // The same rule for Add: it looks at "To be installed:", not at "Available:".
  c.Add->click();
  QVERIFY(!c.InstallNow->isEnabled());
}

QTEST_MAIN(MovingTest)
#include "moving_test.moc"
