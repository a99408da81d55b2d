// A step that fails inside the engine is shown in a message box naming the
// component, the file and the cause; the window stays usable.
#include <filesystem>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "databank/databank.h"
#include "installer/core/failure.h"
#include "installer/window.h"
#include "tests/installer/fixture.h"

using installer_test::ClickItem;
using installer_test::Folder;
using installer_test::Items;
using installer_test::MessageBoxCatcher;

namespace {

// How the read of Bad.Component is made to fail.
enum class Fault {
  // The system refuses to open it (as for a file without read permission).
  OpenRefused,
};

}  // namespace

// Registers Fault with Qt's meta-type system so QTest::addColumn<Fault> and QFETCH can carry it
// through the data table; the macro must sit at global scope.
Q_DECLARE_METATYPE(Fault)

class FailureTest : public QObject {
  Q_OBJECT

 private slots:
  void failedRead_data();
  void failedRead();
  void failedListing();
  void failureText_data();
  void failureText();
};

// Both rows refuse the open; they differ in whether a click on the list or the Details button
// meets the refusal, and `action` is the phrase the summary is expected to embed.
void FailureTest::failedRead_data() {
  QTest::addColumn<Fault>("fault");
  QTest::addColumn<QString>("step");  // "CD" click, or "Details"
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("file");   // the file the box names, contains
  QTest::addColumn<QString>("cause");  // the cause the box names, contains

  QTest::newRow("description, open refused")
      << Fault::OpenRefused << "CD" << "read the description" << "Bad.Component" << "Permission denied";
  QTest::newRow("details, open refused")
      << Fault::OpenRefused << "Details" << "read the details" << "Bad.Component" << "Permission denied";
}

void FailureTest::failedRead() {
  QFETCH(Fault, fault);
  QFETCH(QString, step);
  QFETCH(QString, action);
  QFETCH(QString, file);
  QFETCH(QString, cause);

  Folder folder;
  // The value read by the failing step is empty.
  const bool details = step == QLatin1String("Details");
  // In the details row Bad.Component has description "Bad" and empty details; in the description
  // row it is the other way round.
  folder.AddDescriptor("Bad.Component", details ? QStringList{"Describtion=Bad", "Details="}
                                                : QStringList{"Describtion=", "Details=Bad details"});
  folder.AddDescriptor("Good.Component", {"Describtion=All good", "Details=Good details"});
  bool refuse_open = false;
  // The hook runs before each platform call named by `what`. While refuse_open is set, each "open"
  // throws an access-denied error, so the window's load and the first click succeed.
  folder.sandbox().platform().before_call = [&](const char* what) {
    if (refuse_open && std::string(what) == "open")
      throw platform::Error(platform::ErrorKind::AccessDenied, "open for reading", "", "Permission denied");
  };
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();
  // This click goes through the engine while opens are still allowed, so the later failure meets
  // an engine that is already in use.
  QVERIFY(ClickItem(*c.CD, "Good.Component"));  // the engine's first use
  QCOMPARE(c.Describtion->text(), QStringLiteral("All good"));

  MessageBoxCatcher boxes;
  // In the details row Bad.Component is selected with opens allowed and shows "Bad" with no box,
  // so only the Details click is refused; in the description row the selecting click itself is
  // refused.
  if (details) {
    QVERIFY(ClickItem(*c.CD, "Bad.Component"));
    QCOMPARE(c.Describtion->text(), QStringLiteral("Bad"));
    QVERIFY(boxes.boxes().isEmpty());
    refuse_open = fault == Fault::OpenRefused;
    QTest::mouseClick(c.Details, Qt::LeftButton);
  } else {
    refuse_open = fault == Fault::OpenRefused;
    QVERIFY(ClickItem(*c.CD, "Bad.Component"));
  }
  // Cleared so the recovery steps below can open files again.
  refuse_open = false;

  // One box: the failure, in place of the details box.
  QCOMPARE(boxes.boxes().size(), 1);
  const MessageBoxCatcher::Box& box = boxes.boxes().first();
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(box.title, QStringLiteral("Install OXU"));
  // For the details row this expects: Could not read the details of the component "Bad.Component".
  QCOMPARE(box.text, QStringLiteral("Could not %1 of the component \"Bad.Component\".").arg(action));
  const QStringList lines = box.informative.split('\n');
  QCOMPARE(lines.size(), 2);
  // Checked with startsWith and contains rather than equality, because the box may name the file
  // by its full path and the cause may carry more text.
  QVERIFY2(lines[0].startsWith("File: ") && lines[0].contains(file), qPrintable(lines[0]));
  QVERIFY2(lines[1].startsWith("Cause: ") && lines[1].contains(cause), qPrintable(lines[1]));
  // After a refused description read the label is empty, yet its "tag" property names
  // Bad.Component, so the selection is still recorded.
  if (!details) {
    QCOMPARE(c.Describtion->text(), QString());
    QCOMPARE(c.Describtion->property("tag").toByteArray(), QByteArray("Bad.Component"));
  }

  // The window goes on working.
  boxes.clear();
  QVERIFY(window->isVisible());
  QVERIFY(ClickItem(*c.CD, "Good.Component"));
  QCOMPARE(c.Describtion->text(), QStringLiteral("All good"));
  QTest::mouseClick(c.Details, Qt::LeftButton);
  QCOMPARE(boxes.boxes().size(), 1);
  // A successful Details click shows the Details value itself as the box's text.
  QCOMPARE(boxes.boxes().first().text, QStringLiteral("Good details"));
  c.Add->click();
  QCOMPARE(Items(*c.Installed), QStringList{"Good.Component"});
}

// Every listing throws, so the window's load fails while it is being built; the catcher is made
// before OpenWindow for that reason. The error's path, the pattern, must reach the box, CD stays
// empty, and Source still shows the program directory.
void FailureTest::failedListing() {
  Folder folder;
  folder.AddDescriptor("Core.Component", {"Describtion=Core"});
  folder.sandbox().platform().table.list = [](const std::string& pattern) -> std::vector<std::string> {
    throw platform::Error(platform::ErrorKind::Other, "list", pattern, "Input/output error");
  };
  MessageBoxCatcher boxes;
  auto window = folder.OpenWindow();
  QVERIFY(window);
  QCOMPARE(boxes.boxes().size(), 1);
  const QString source = QString::fromStdString(folder.program_dir().string());
  QCOMPARE(boxes.boxes().first().text, QStringLiteral("Could not list the components in \"%1\".").arg(source));
  QVERIFY(boxes.boxes().first().informative.contains("*.Component"));
  QVERIFY(boxes.boxes().first().informative.contains("Input/output error"));
  QCOMPARE(window->controls().CD->count(), 0);
  QCOMPARE(window->controls().Source->text(), source);
}

// Rows: an engine error names its own path; one with an empty path falls back to the given
// fallback; a non-engine exception with no component drops the component clause and takes its
// cause from what().
void FailureTest::failureText_data() {
  QTest::addColumn<QString>("component");
  QTest::addColumn<bool>("engineError");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("summary");
  QTest::addColumn<QString>("details");

  QTest::newRow("engine failure naming its file")
      << "Foo.Component" << true << "C:\\Src\\Foo.Component"
      << "Could not read the description of the component \"Foo.Component\"."
      << "File: C:\\Src\\Foo.Component\nCause: Permission denied (open for reading)";
  QTest::newRow("engine failure without a file")
      << "Foo.Component" << true << ""
      << "Could not read the description of the component \"Foo.Component\"."
      << "File: fallback\\Foo.Component\nCause: Permission denied (open for reading)";
  QTest::newRow("other failure, no component")
      << "" << false << "" << "Could not read the description."
      << "File: fallback\\Foo.Component\nCause: out of memory";
}

void FailureTest::failureText() {
  QFETCH(QString, component);
  QFETCH(bool, engineError);
  QFETCH(QString, path);
  QFETCH(QString, summary);
  QFETCH(QString, details);

  const platform::Error engine(platform::ErrorKind::AccessDenied, "open for reading", path.toStdString(),
                               "Permission denied");
  const std::runtime_error other("out of memory");
  // The static_cast gives both arms of the conditional operator the same type, std::exception.
  const std::exception& failure = engineError ? static_cast<const std::exception&>(engine) : other;
  const installer::FailureText text = installer::DescribeFailure(
      "read the description", component.toStdString(), failure, "fallback\\Foo.Component");
  QCOMPARE(QString::fromStdString(text.summary), summary);
  QCOMPARE(QString::fromStdString(text.details), details);
}

// FailureTest is declared in this .cpp with Q_OBJECT, so its moc output has to be included here.
QTEST_MAIN(FailureTest)
#include "failure_test.moc"
