// A click on a component shows its description; "Details" shows its
// details in a message box. Both read the descriptor through the engine,
// which resolves the component name against the install source field.
#include <filesystem>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "installer/window.h"
#include "tests/installer/fixture.h"

using installer_test::ClickItem;
using installer_test::Folder;
using installer_test::MessageBoxCatcher;

// QTest runs each private slot as a test function, and each slot ending in _data fills the table
// of rows for the slot of the same name without that suffix.
class DescriptionTest : public QObject {
  Q_OBJECT

 private slots:
  void description_data();
  void description();
  void labelKeepsItsCaptionUntilTheFirstClick();
  void details_data();
  void details();
  void sourceEdits_data();
  void sourceEdits();
};

// The list column says which list the click under test is in: "CD" is Available:, and "Installed"
// means the component is first moved to To be installed: with Add.
void DescriptionTest::description_data() {
  QTest::addColumn<QStringList>("descriptor");  // lines; no file when null
  QTest::addColumn<QString>("list");
  QTest::addColumn<QString>("label");
  // Every row here passes a null QByteArray, so each one checks that the descriptor's bytes are
  // the same after the click as before it.
  QTest::addColumn<QByteArray>("fileAfter");  // the descriptor after the click; null: unchanged

  QTest::newRow("value trimmed") << QStringList{"Details=x", "Describtion=   The core of OXU   "} << "CD"
                                 << "The core of OXU" << QByteArray();
  // The label reads "Loud", so the key matches despite its capitals and the spaces around '='.
  QTest::newRow("key found without regard to case") << QStringList{"DESCRIBTION = Loud"} << "CD" << "Loud"
                                                    << QByteArray();
  // Of two entries with the same key, only the first one's value reaches the label.
  QTest::newRow("first of two entries") << QStringList{"Describtion=First", "Describtion=Second"} << "CD" << "First"
                                        << QByteArray();
  QTest::newRow("value holding =") << QStringList{"Describtion=a=b"} << "CD" << "a=b" << QByteArray();
  QTest::newRow("letters beyond ASCII") << QStringList{QString::fromUtf8("Describtion=Vollständige Installation")}
                                        << "CD" << QString::fromUtf8("Vollständige Installation") << QByteArray();
  QTest::newRow("no Describtion key blanks the label") << QStringList{"Details=Only details"} << "CD" << ""
                                                       << QByteArray();
  // The install source is only read: an empty entry stays in the file.
  QTest::newRow("empty value blanks the label, the descriptor stays")
      << QStringList{"Describtion=", "Details=Kept"} << "CD" << "" << QByteArray();
  QTest::newRow("blank value too")
      << QStringList{"Install_path=\\Core", "Describtion=   ", "File1=\\core.bin"} << "CD" << "" << QByteArray();
  // An empty list makes description() delete the file after the window has listed it, so the name
  // is still clickable but has no descriptor behind it.
  QTest::newRow("descriptor gone since the listing") << QStringList() << "CD" << "" << QByteArray();
  QTest::newRow("a click in To be installed:") << QStringList{"Describtion=Chosen"} << "Installed" << "Chosen"
                                               << QByteArray();
}

// Each row opens the window, clicks Other.Component first, and then clicks Comp.Component in the
// chosen list. It checks the label text, the label's tag, that no message box appeared, and that
// the descriptor on disk is unchanged or gone.
void DescriptionTest::description() {
  QFETCH(QStringList, descriptor);
  QFETCH(QString, list);
  QFETCH(QString, label);
  QFETCH(QByteArray, fileAfter);

  Folder folder;
  const std::filesystem::path file = folder.program_dir() / "Comp.Component";
  folder.AddDescriptor("Comp.Component", descriptor);
  folder.AddDescriptor("Other.Component", {"Describtion=Other"});
  const std::string before = Folder::Read(file);
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();
  // The file is removed only after OpenWindow, so the listing already holds Comp.Component.
  if (descriptor.isEmpty()) std::filesystem::remove(file);
  // Comp.Component is selected in Available: and Add moves it, so that it can be clicked in To be
  // installed:.
  if (list == QLatin1String("Installed")) {
    QVERIFY(ClickItem(*c.CD, "Comp.Component"));
    c.Add->click();
  }
  // Another component first, so the click under test is not the first use.
  QVERIFY(ClickItem(*c.CD, "Other.Component"));
  QCOMPARE(c.Describtion->text(), QStringLiteral("Other"));

  MessageBoxCatcher boxes;
  QListWidget* clicked = list == QLatin1String("Installed") ? c.Installed : c.CD;
  QVERIFY(ClickItem(*clicked, "Comp.Component"));
  QCOMPARE(c.Describtion->text(), label);
  // The tag holds the clicked component's name even when the label is blank or the descriptor is
  // missing.
  QCOMPARE(c.Describtion->property("tag").toByteArray(), QByteArray("Comp.Component"));
  QVERIFY(boxes.boxes().isEmpty());
  if (descriptor.isEmpty())
    QVERIFY(!std::filesystem::exists(file));
  else
    QCOMPARE(QByteArray::fromStdString(Folder::Read(file)), fileAfter.isNull() ? QByteArray::fromStdString(before)
                                                                               : fileAfter);
}

// The label keeps its starting caption through a Details press, which shows one box. Only the
// first list click replaces it, here with an empty string because NoText has no Describtion entry.
void DescriptionTest::labelKeepsItsCaptionUntilTheFirstClick() {
  Folder folder;
  folder.AddDescriptor("NoText.Component", {"Details=none"});
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();
  QCOMPARE(c.Describtion->text(), QStringLiteral("Program describtion"));
  MessageBoxCatcher boxes;
  c.Details->click();  // a Details press is no click in a list
  QCOMPARE(boxes.boxes().size(), 1);
  QCOMPARE(c.Describtion->text(), QStringLiteral("Program describtion"));
  QVERIFY(ClickItem(*c.CD, "NoText.Component"));
  QCOMPARE(c.Describtion->text(), QString());
}

void DescriptionTest::details_data() {
  // Steps: "CD:<name>" or "Installed:<name>" clicks an item, "Add" moves the
  // selection of Available: to To be installed:.
  QTest::addColumn<QStringList>("steps");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");

  // With no click, the title is "Details on " with nothing after it and the text is empty.
  QTest::newRow("before any click") << QStringList{} << "Details on " << "";
  QTest::newRow("after a click in Available:") << QStringList{"CD:Foo.Component"} << "Details on Foo.Component"
                                               << "All about Foo";
  QTest::newRow("value trimmed") << QStringList{"CD:Bar.Component"} << "Details on Bar.Component"
                                 << "Bar, in detail";
  QTest::newRow("no Details key") << QStringList{"CD:Plain.Component"} << "Details on Plain.Component" << "";
  QTest::newRow("empty Details value") << QStringList{"CD:Empty.Component"} << "Details on Empty.Component" << "";
  QTest::newRow("the component moved to the other list since")
      << QStringList{"CD:Foo.Component", "Add"} << "Details on Foo.Component" << "All about Foo";
  // Bar is clicked in Available: after Foo was moved, but the later click on Foo in To be
  // installed: decides the box.
  QTest::newRow("the last click in either list counts")
      << QStringList{"CD:Foo.Component", "Add", "CD:Bar.Component", "Installed:Foo.Component"}
      << "Details on Foo.Component" << "All about Foo";
  QTest::newRow("a click in Available: after one in To be installed:")
      << QStringList{"CD:Foo.Component", "Add", "Installed:Foo.Component", "CD:Bar.Component"}
      << "Details on Bar.Component" << "Bar, in detail";
}

// Each row replays its steps, then presses Details. It expects exactly one Information box with
// only an Ok button, and the window still visible afterwards.
void DescriptionTest::details() {
  QFETCH(QStringList, steps);
  QFETCH(QString, title);
  QFETCH(QString, text);

  Folder folder;
  folder.AddDescriptor("Foo.Component", {"Describtion=Foo", "Details=All about Foo"});
  folder.AddDescriptor("Bar.Component", {"Describtion=Bar", "Details=  Bar, in detail  "});
  folder.AddDescriptor("Plain.Component", {"Describtion=Plain"});
  folder.AddDescriptor("Empty.Component", {"Details=", "Describtion=Empty"});
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();
  for (const QString& step : steps) {
    if (step == QLatin1String("Add")) {
      c.Add->click();
      continue;
    }
    // For "CD:Foo.Component", section(':', 0, 0) gives "CD" and section(':', 1) gives
    // "Foo.Component".
    const QString list = step.section(':', 0, 0);
    QVERIFY(ClickItem(list == QLatin1String("CD") ? *c.CD : *c.Installed, step.section(':', 1)));
  }

  MessageBoxCatcher boxes;
  // A real mouse click on the button is used here, while the other tests call click() directly.
  QTest::mouseClick(c.Details, Qt::LeftButton);
  QCOMPARE(boxes.boxes().size(), 1);
  const MessageBoxCatcher::Box& box = boxes.boxes().first();
  QCOMPARE(box.title, title);
  QCOMPARE(box.text, text);
  QCOMPARE(box.icon, QMessageBox::Information);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QVERIFY(window->isVisible());
}

// The labels column has one entry per component click and none for an '@' step. For example, steps
// A, @other, B, A give three labels.
void DescriptionTest::sourceEdits_data() {
  // Steps: "A" or "B" clicks that component in Available:, "@other" and
  // "@program" put that folder into the install source field.
  QTest::addColumn<QStringList>("steps");
  QTest::addColumn<QStringList>("labels");  // the label after each click

  QTest::newRow("after the first use, descriptions come from the new folder")
      << QStringList{"A", "@other", "B", "A"} << QStringList{"A in program", "B in other", "A in other"};
  // After @other, a second click on A still shows "A in program": A was the name resolved last.
  // Only after B is resolved in the new folder does A come from other.
  QTest::newRow("the name resolved last keeps its old path until another is resolved")
      << QStringList{"A", "@other", "A", "B", "A"}
      << QStringList{"A in program", "A in program", "B in other", "A in other"};
  // An edit made before any click is ignored: the first click on A reads the program folder.
  // Later, @program followed by @other sends the next A to other.
  QTest::newRow("an edit before the first use is overridden by it")
      << QStringList{"@other", "A", "B", "@program", "@other", "A"}
      << QStringList{"A in program", "B in program", "A in other"};
  QTest::newRow("back to the program folder")
      << QStringList{"A", "@other", "B", "@program", "A"} << QStringList{"A in program", "B in other", "A in program"};
}

// The program folder and a sibling "other" folder each get A and B descriptors whose Describtion
// names their own folder, so each label shows where it was read from.
void DescriptionTest::sourceEdits() {
  QFETCH(QStringList, steps);
  QFETCH(QStringList, labels);

  Folder folder;
  const std::filesystem::path other = folder.root() / "other";
  std::filesystem::create_directory(other);
  for (const char* name : {"A", "B"}) {
    folder.AddDescriptor(QStringLiteral("%1.Component").arg(name), {QStringLiteral("Describtion=%1 in program").arg(name)});
    Folder::WriteDatabank(other / (std::string(name) + ".Component"), {QStringLiteral("Describtion=%1 in other").arg(name)});
  }
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();

  QStringList seen;
  for (const QString& step : steps) {
    if (step.startsWith('@')) {
      const std::filesystem::path dir = step == QLatin1String("@other") ? other : folder.program_dir();
      // Setting the field's text is enough: SourceFolder reports the new folder at once, without
      // any further event.
      c.Source->setText(QString::fromStdString(dir.string()));
      QCOMPARE(window->SourceFolder(), dir.string());
      continue;
    }
    QVERIFY(ClickItem(*c.CD, step + ".Component"));
    // Only clicks add to seen, so it lines up entry for entry with the labels column.
    seen << c.Describtion->text();
  }
  QCOMPARE(seen, labels);
}

// QTEST_MAIN supplies main, which runs every slot. The moc include below is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(DescriptionTest)
#include "description_test.moc"
