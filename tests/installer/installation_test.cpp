// The installation run wired to the real window: captions and progress
// values as the window shows them, the bar's refusal of an empty range, the
// end report of failed steps in its message box, and runs that meet changes
// of the lists and fields, a second run, and a window that closes or goes
// away. The run itself (copies, registrations, path checks, refused file
// operations) is tested through the core (tests/installer/core).
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "databank/databank.h"
#include "installer/window.h"
#include "tests/installer/fixture.h"

using installer_test::Folder;
using installer_test::Items;
using installer_test::MessageBoxCatcher;

namespace fs = std::filesystem;

namespace {

// Descriptors of a test: each list is the component name followed by the
// descriptor's lines.
using Descriptors = QList<QStringList>;

// Every regular file under `root`, as "relative/path=content", sorted; the
// installer's record of a destination (Installed.Components) left out.
QStringList Tree(const fs::path& root) {
  QStringList files;
  if (!fs::exists(root)) return files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || oxu_test::Sandbox::IsWriteLock(entry.path())) continue;
    if (entry.path().filename() == "Installed.Components") continue;
    const std::string rel = fs::relative(entry.path(), root).generic_string();
    files << QString::fromStdString(rel + "=" + Folder::Read(entry.path()));
  }
  files.sort();
  return files;
}

// The entries of a databank file as "key=value" (both trimmed), sorted; a
// key that occurs twice is an error of the test's subject.
QStringList Entries(const fs::path& file) {
  QStringList entries;
  const QString text = QString::fromStdString(Folder::Read(file));
  for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    entries << line.left(eq).trimmed() + '=' + line.mid(eq + 1).trimmed();
  }
  entries.sort();
  return entries;
}

// What the source folder holds for a file value: its own text.
std::string Content(const QString& value) { return "content of " + value.toStdString(); }

// A window over a fresh folder: descriptors and their files in the program
// directory (the install source), drive C: with the locator. Records the
// captions, the bar's value at each caption and every value the bar takes.
class Installation {
 public:
  // The locator names C:\Functions.dat as the function-server databank.
  static constexpr const char* kFunctionServer = "C:\\Functions.dat";

  Installation() { Folder::WriteDatabank(folder.C("FileLoc"), {"OXUC_Function_Server_Databank=C:\\Functions.dat"}); }

  // Writes the descriptors, and for every File<n> value that stays inside
  // the source folder a file holding Content(value).
  void Add(const Descriptors& descriptors) {
    for (const QStringList& d : descriptors) {
      folder.AddDescriptor(d.first(), d.mid(1));
      for (const QString& line : d.mid(1)) {
        const qsizetype eq = line.indexOf('=');
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (!key.startsWith(QLatin1String("File")) || value.contains("..") || value.contains(':') || value.isEmpty())
          continue;
        WriteFile(folder.program_dir() / Native(value), Content(value));
      }
    }
  }
  static fs::path Native(QString value) {
    value.replace('\\', '/');
    while (value.startsWith('/')) value.remove(0, 1);
    return fs::path(value.toStdString());
  }
  static void WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    oxu_test::Sandbox::Write(file, bytes);
  }
  // Folders on drive C: ("OXU\\Core").
  void MakeFolders(const QStringList& folders) const {
    for (const QString& f : folders) fs::create_directories(folder.C(f.toStdString()));
  }
  fs::path FunctionServerFile() const { return folder.C("Functions.dat"); }

  bool Open() {
    window = folder.OpenWindow();
    if (!window) return false;
    const installer::Window::Controls& c = window->controls();
    QObject::connect(window.get(), &QWidget::windowTitleChanged, window.get(), [this](const QString& title) {
      captions << title;
      valuesAtCaptions << controls().P->value();
      if (onCaption) onCaption(title);
    });
    QObject::connect(c.P, &QProgressBar::valueChanged, window.get(), [this](int value) { values << value; });
    return true;
  }
  const installer::Window::Controls& controls() const { return window->controls(); }

  // Moves the named components to "To be installed:" with "Add >>".
  void Choose(const QStringList& names) {
    for (const QString& name : names)
      for (QListWidgetItem* item : controls().CD->findItems(name, Qt::MatchExactly)) item->setSelected(true);
    controls().Add->click();
  }
  void ChooseAll() {
    controls().CD->selectAll();
    controls().Add->click();
  }
  void PressInstallNow() { QTest::mouseClick(controls().InstallNow, Qt::LeftButton); }
  void ClearRecords() {
    captions.clear();
    valuesAtCaptions.clear();
    values.clear();
  }

  Folder folder;
  std::unique_ptr<installer::Window> window;
  QStringList captions;
  QList<int> valuesAtCaptions;
  QList<int> values;
  std::function<void(const QString&)> onCaption;
};

}  // namespace

class InstallationTest : public QObject {
  Q_OBJECT

 private slots:
  void captionsAndProgress();
  void emptyList();
  void missingDestination();
  void duringARun_data();
  void duringARun();
  void controlsDuringARun();
  void stopping_data();
  void stopping();
  void manyFailuresInOneBox();
  void checkBeforeCopying();
};

// ---------------------------------------------------------------------------

void InstallationTest::captionsAndProgress() {
  Installation run;
  run.Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin"},
           {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta"},
           {"C.Component", "Install_path=\\C", "File1=\\c1.bin", "Add_to_FS=no"}});
  run.MakeFolders({"OXU\\A", "OXU\\B", "OXU\\C"});
  QVERIFY(run.Open());
  run.ChooseAll();
  QCOMPARE(Items(*run.controls().Installed), (QStringList{"A.Component", "B.Component", "C.Component"}));
  run.controls().P->setValue(50);  // the bar as an earlier run may have left it (of 0 to 100)
  run.ClearRecords();
  MessageBoxCatcher boxes;
  run.PressInstallNow();

  const QStringList captions = {
      "Install OXU; Innitalizing installation procedures",
      "Install OXU; Installing A.Component",
      "Install OXU; Copying file \\a1.bin",
      "Install OXU; Copying file \\a2.bin",
      "Install OXU; Installing B.Component",
      "Install OXU; Copying file \\b1.bin",
      "Install OXU; Installing C.Component",
      "Install OXU; Copying file \\c1.bin",
      "Install OXU; Setting up A.Component",
      "Install OXU; Setting up B.Component",
      "Install OXU; Merging B.Component with OXU",
      "Install OXU; Setting up C.Component",
      "Install OXU",
  };
  QCOMPARE(run.captions, captions);
  // The bar at each caption: the copy pass shows 0, 1, 2 (one value per
  // component, set before its caption), the registration pass 2, 3, 4.
  QCOMPARE(run.valuesAtCaptions, (QList<int>{50, 0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4}));
  // Every change of the bar's value: the registration pass begins at the
  // value the copy pass ended with, so 2 shows as one change.
  QCOMPARE(run.values, (QList<int>{0, 1, 2, 3, 4, 6}));
  QCOMPARE(run.controls().P->minimum(), 0);
  QCOMPARE(run.controls().P->maximum(), 6);
  QCOMPARE(run.controls().P->value(), 6);
  QCOMPARE(run.captions.filter(QStringLiteral("Merging")).size(), 1);
  QVERIFY(boxes.boxes().isEmpty());
  QCOMPARE(Entries(run.FunctionServerFile()), (QStringList{"Enabled1=Yes", "Name1=Beta"}));
  QCOMPARE(Tree(run.folder.C("OXU")).size(), 4);
  // The run leaves the lists, the fields and "Install now" as they were.
  QCOMPARE(Items(*run.controls().Installed), (QStringList{"A.Component", "B.Component", "C.Component"}));
  QCOMPARE(run.controls().Destination->text(), QStringLiteral("C:\\OXU"));
  QVERIFY(run.controls().InstallNow->isEnabled());
}

void InstallationTest::emptyList() {
  Installation run;
  run.Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "Add_to_FS=yes", "OXU_title=A"}});
  run.MakeFolders({"OXU\\A"});
  QVERIFY(run.Open());
  QVERIFY(run.controls().InstallNow->isEnabled());  // at start, with nothing to install
  QCOMPARE(run.controls().Installed->count(), 0);
  run.controls().P->setValue(30);
  MessageBoxCatcher boxes;
  run.PressInstallNow();

  QCOMPARE(run.captions,
           (QStringList{"Install OXU; Innitalizing installation procedures", "Install OXU"}));
  QCOMPARE(Tree(run.folder.C("OXU")), QStringList{});
  QVERIFY(!fs::exists(run.FunctionServerFile()));
  // The bar kept the range it had (a maximum of 0 is refused) and ends full.
  QCOMPARE(run.controls().P->minimum(), 0);
  QCOMPARE(run.controls().P->maximum(), 100);
  QCOMPARE(run.controls().P->value(), 100);
  QVERIFY(boxes.boxes().isEmpty());
}

void InstallationTest::missingDestination() {
  Installation run;
  run.Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin"},
           {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta"}});
  QVERIFY(run.Open());
  run.controls().Destination->setText(QStringLiteral("C:\\Nowhere"));
  run.ChooseAll();
  MessageBoxCatcher boxes;
  run.PressInstallNow();

  QVERIFY(!fs::exists(run.folder.C("Nowhere")));  // no folder is made
  QCOMPARE(run.window->windowTitle(), QStringLiteral("Install OXU"));
  QCOMPARE(run.controls().P->value(), 4);
  // The registration pass ran all the same.
  QCOMPARE(Entries(run.FunctionServerFile()), (QStringList{"Enabled1=Yes", "Name1=Beta"}));

  // The check's box first (answered "Install anyway"), then the end box.
  QCOMPARE(boxes.boxes().size(), 2);
  QCOMPARE(boxes.boxes().first().text, QStringLiteral("Some steps of this installation would fail."));
  // Three copies, and the record, which could not be written in a folder that does not exist.
  QCOMPARE(boxes.boxes().first().informative.split('\n').size(), 4);
  QVERIFY(boxes.boxes().first().informative.contains(QStringLiteral("could not be recorded")));
  const MessageBoxCatcher::Box& box = boxes.boxes().last();
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(box.title, QStringLiteral("Install OXU"));
  QCOMPARE(box.text, QStringLiteral("The installation ended with 3 problems."));
  // The problems, then the log's path.
  const QStringList parts = box.informative.split(QStringLiteral("\n\n"));
  QCOMPARE(parts.size(), 2);
  QVERIFY2(parts[1].startsWith("The installation log: ") && parts[1].endsWith(".log"), qPrintable(parts[1]));
  const QStringList lines = parts[0].split('\n');
  QCOMPARE(lines.size(), 3);
  const QStringList expected = {
      "A.Component: file \"\\a1.bin\" was not copied to \"C:\\Nowhere\\A\\a1.bin\": No such file or directory",
      "A.Component: file \"\\a2.bin\" was not copied to \"C:\\Nowhere\\A\\a2.bin\": No such file or directory",
      "B.Component: file \"\\b1.bin\" was not copied to \"C:\\Nowhere\\B\\b1.bin\": No such file or directory",
  };
  for (int i = 0; i < 3; ++i) QVERIFY2(lines[i].startsWith(expected[i]), qPrintable(lines[i]));
  QVERIFY2(lines[0].contains("(create copy C:\\Nowhere\\A\\a1.bin)"), qPrintable(lines[0]));
  QVERIFY(run.window->isVisible());
}

// ---------------------------------------------------------------------------

namespace {

// What happens while a run lets the window process its events.
enum class During {
  PressInstallNow,    // a second run inside the first
  EmptyTheList,       // "<< Remove" on every item of "To be installed:"
  RemoveAndPress,     // "<< Remove" on the first item, then a second run
  RemoveFirst,        // "<< Remove" on the first item during the registration pass
  AddOne,             // "Add >>" on one more component
  ChangeDestination,  // the destination field edited
  PressExit,          // "Exit": the window closes
  DeleteWindow,       // the window is destroyed
};

}  // namespace

Q_DECLARE_METATYPE(During)

void InstallationTest::duringARun_data() {
  QTest::addColumn<During>("during");
  QTest::addColumn<QString>("at");           // the caption at which it happens (once)
  QTest::addColumn<QStringList>("entries");  // of the function-server databank afterwards
  QTest::addColumn<QStringList>("installed");
  QTest::addColumn<QStringList>("problems");  // one box per run with failures, each a part of its text

  const QStringList both = {"A/a1.bin=content of \\a1.bin", "B/b1.bin=content of \\b1.bin"};
  // Whatever the user tries, the run works on the list and the folders as
  // they stood at its start: Install now, Add, Remove, both Browse buttons
  // and both folder fields are disabled while it goes on.
  const QStringList registered = {"Enabled1=Yes", "Enabled2=Yes", "Name1=Alpha", "Name2=Beta"};
  QTest::newRow("second run inside the first")
      << During::PressInstallNow << "Install OXU; Copying file \\a1.bin" << registered << both << QStringList{};
  QTest::newRow("second run during the registration pass")
      << During::PressInstallNow << "Install OXU; Setting up B.Component" << registered << both << QStringList{};
  QTest::newRow("list emptied during the copy pass")
      << During::EmptyTheList << "Install OXU; Copying file \\a1.bin" << registered << both << QStringList{};
  QTest::newRow("first item removed, then a second run")
      << During::RemoveAndPress << "Install OXU; Copying file \\a1.bin" << registered << both << QStringList{};
  QTest::newRow("first item removed during the registration pass")
      << During::RemoveFirst << "Install OXU; Setting up A.Component" << registered << both << QStringList{};
  QTest::newRow("component added during the copy pass")
      << During::AddOne << "Install OXU; Copying file \\a1.bin" << registered << both << QStringList{};
  QTest::newRow("destination typed between two files")
      << During::ChangeDestination << "Install OXU; Installing B.Component" << registered << both << QStringList{};
  QTest::newRow("window destroyed during the run")
      << During::DeleteWindow << "Install OXU; Installing B.Component" << QStringList{}
      << QStringList{"A/a1.bin=content of \\a1.bin"} << QStringList{};
  // The question whether to stop is answered no: the run goes on, and the
  // window stays (stopping is tested below).
  QTest::newRow("exit pressed during the run, not stopped")
      << During::PressExit << "Install OXU; Copying file \\a1.bin" << registered << both << QStringList{};
}

void InstallationTest::duringARun() {
  QFETCH(During, during);
  QFETCH(QString, at);
  QFETCH(QStringList, entries);
  QFETCH(QStringList, installed);
  QFETCH(QStringList, problems);

  Installation run;
  run.Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "Add_to_FS=yes", "OXU_title=Alpha"},
           {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta"},
           {"C.Component", "Install_path=\\C", "File1=\\c1.bin", "Add_to_FS=yes", "OXU_title=Gamma"}});
  run.MakeFolders({"OXU\\A", "OXU\\B", "OXU\\C"});
  QVERIFY(run.Open());
  run.Choose({"A.Component", "B.Component"});
  const installer::Window::Controls& c = run.controls();

  // Armed at the caption, done by a timer that fires inside the run's
  // processing of events, as a user's click would be.
  bool fired = false;
  int runs_started = 0;
  run.onCaption = [&](const QString& caption) {
    if (caption == QLatin1String("Install OXU; Innitalizing installation procedures")) ++runs_started;
    if (fired || caption != at) return;
    fired = true;
    QTimer::singleShot(0, run.window.get(), [&] {
      switch (during) {
        case During::PressInstallNow:
          QTest::mouseClick(c.InstallNow, Qt::LeftButton);
          break;
        case During::EmptyTheList:
          c.Installed->selectAll();
          QTest::mouseClick(c.Remove, Qt::LeftButton);
          break;
        case During::RemoveAndPress:
        case During::RemoveFirst:
          c.Installed->clearSelection();
          c.Installed->item(0)->setSelected(true);
          QTest::mouseClick(c.Remove, Qt::LeftButton);
          if (during == During::RemoveAndPress) QTest::mouseClick(c.InstallNow, Qt::LeftButton);
          break;
        case During::AddOne:
          run.Choose({"C.Component"});
          break;
        case During::ChangeDestination:
          c.Destination->selectAll();
          QTest::keyClicks(c.Destination, QStringLiteral("C:\\Elsewhere"));
          break;
        case During::PressExit:
          QTest::mouseClick(c.Exit, Qt::LeftButton);
          break;
        case During::DeleteWindow:
          run.window.reset();
          break;
      }
    });
  };
  MessageBoxCatcher boxes;
  if (during == During::DeleteWindow) {
    // The program's own click: a mouse click would go on using the button.
    c.InstallNow->click();
    QVERIFY(fired);
    QVERIFY(!run.window);
    QCOMPARE(fs::exists(run.FunctionServerFile()) ? Entries(run.FunctionServerFile()) : QStringList{}, entries);
    QCOMPARE(Tree(run.folder.C("OXU")), installed);
    QVERIFY(boxes.boxes().isEmpty());
    return;
  }
  run.PressInstallNow();

  QVERIFY(fired);
  QCOMPARE(runs_started, 1);
  QCOMPARE(run.captions.count(QStringLiteral("Install OXU")), 1);
  QCOMPARE(c.Destination->text(), QStringLiteral("C:\\OXU"));
  QCOMPARE(Items(*c.Installed), (QStringList{"A.Component", "B.Component"}));
  QCOMPARE(run.window->windowTitle(), QStringLiteral("Install OXU"));
  QCOMPARE(run.controls().P->value(), run.controls().P->maximum());
  QCOMPARE(fs::exists(run.FunctionServerFile()) ? Entries(run.FunctionServerFile()) : QStringList{}, entries);
  QCOMPARE(Tree(run.folder.C("OXU")), installed);
  if (during == During::PressExit) {
    QCOMPARE(boxes.boxes().size(), 1);
    QCOMPARE(boxes.boxes().first().text, QStringLiteral("Stop the installation?"));
    QVERIFY(run.window->isVisible());
    return;
  }
  QCOMPARE(boxes.boxes().size(), problems.isEmpty() ? 0 : 1);
  for (const QString& problem : problems)
    QVERIFY2(boxes.boxes().first().informative.contains(problem), qPrintable(boxes.boxes().first().informative));
}

void InstallationTest::controlsDuringARun() {
  Installation run;
  run.Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin"}});
  run.MakeFolders({"OXU\\A"});
  QVERIFY(run.Open());
  run.ChooseAll();
  const installer::Window::Controls& c = run.controls();
  const QList<QWidget*> locked = {c.InstallNow, c.Add, c.Remove, c.BrowseSource, c.BrowseDestination, c.Source,
                                  c.Destination};
  const QList<QWidget*> free = {c.Exit, c.Details, c.Help, c.CD, c.Installed};
  c.Help->setEnabled(false);  // a state of its own, kept by the run
  QStringList during;
  run.onCaption = [&](const QString& caption) {
    if (caption != QLatin1String("Install OXU; Copying file \\a1.bin")) return;
    for (QWidget* w : locked)
      if (w->isEnabled()) during << w->objectName() + " enabled";
    for (QWidget* w : free)
      if (!w->isEnabled() && w != c.Help) during << w->objectName() + " disabled";
    QVERIFY(run.window->Running());
  };
  run.PressInstallNow();

  QCOMPARE(during, QStringList{});
  QCOMPARE(Tree(run.folder.C("OXU")), QStringList{"A/a1.bin=content of \\a1.bin"});
  for (QWidget* w : locked) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
  QVERIFY(!c.Help->isEnabled());
  QVERIFY(!run.window->Running());

  // A run started with "Install now" disabled (the Win32 window and the
  // tests start it so) leaves it disabled.
  c.Installed->selectAll();
  c.Remove->click();
  QVERIFY(!c.InstallNow->isEnabled());
  MessageBoxCatcher boxes;
  c.InstallNow->setEnabled(true);
  c.InstallNow->click();
  QVERIFY(c.InstallNow->isEnabled());
}

namespace {

// How the user asks to leave during a run.
enum class Leave { ExitButton, EscKey, CloseWindow };

}  // namespace

Q_DECLARE_METATYPE(Leave)

void InstallationTest::stopping_data() {
  QTest::addColumn<Leave>("leave");
  QTest::addColumn<QString>("at");  // the caption at which the user leaves
  QTest::addColumn<QStringList>("installed");
  QTest::addColumn<QStringList>("entries");
  QTest::addColumn<QString>("report");  // the end box's informative text, its first lines

  QTest::newRow("exit during a copy: that file is still copied")
      << Leave::ExitButton << "Install OXU; Copying file \\a1.bin" << QStringList{"A/a1.bin=content of \\a1.bin"}
      << QStringList{}
      << "Not installed: A.Component (stopped after copying 1 file), B.Component, C.Component.";
  QTest::newRow("esc between two components")
      << Leave::EscKey << "Install OXU; Installing B.Component"
      << QStringList{"A/a1.bin=content of \\a1.bin", "A/a2.bin=content of \\a2.bin"} << QStringList{} << "Not installed: A.Component (its files copied, not registered), B.Component, C.Component.";
  QTest::newRow("window closed during the registrations")
      << Leave::CloseWindow << "Install OXU; Merging B.Component with OXU"
      << QStringList{"A/a1.bin=content of \\a1.bin", "A/a2.bin=content of \\a2.bin", "B/b1.bin=content of \\b1.bin",
                     "C/c1.bin=content of \\c1.bin"}
      << QStringList{"Enabled1=Yes", "Enabled2=Yes", "Name1=Alpha", "Name2=Beta"}
      << "Installed: A.Component, B.Component.\nNot installed: C.Component (its files copied, not registered).";
}

void InstallationTest::stopping() {
  QFETCH(Leave, leave);
  QFETCH(QString, at);
  QFETCH(QStringList, installed);
  QFETCH(QStringList, entries);
  QFETCH(QString, report);

  Installation run;
  run.Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin", "Add_to_FS=yes",
            "OXU_title=Alpha"},
           {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta"},
           {"C.Component", "Install_path=\\C", "File1=\\c1.bin", "Add_to_FS=yes", "OXU_title=Gamma"}});
  run.MakeFolders({"OXU\\A", "OXU\\B", "OXU\\C"});
  QVERIFY(run.Open());
  run.ChooseAll();
  const installer::Window::Controls& c = run.controls();
  bool fired = false;
  run.onCaption = [&](const QString& caption) {
    if (fired || caption != at) return;
    fired = true;
    QTimer::singleShot(0, run.window.get(), [&] {
      switch (leave) {
        case Leave::ExitButton: QTest::mouseClick(c.Exit, Qt::LeftButton); break;
        case Leave::EscKey: QTest::keyClick(c.CD, Qt::Key_Escape); break;
        case Leave::CloseWindow: run.window->close(); break;
      }
    });
  };
  MessageBoxCatcher boxes;
  boxes.answer = QMessageBox::Yes;
  run.PressInstallNow();

  QVERIFY(fired);
  QCOMPARE(Tree(run.folder.C("OXU")), installed);
  QCOMPARE(fs::exists(run.FunctionServerFile()) ? Entries(run.FunctionServerFile()) : QStringList{}, entries);
  // The question, then the report; then the window closes.
  QCOMPARE(boxes.boxes().size(), 2);
  QCOMPARE(boxes.boxes()[0].text, QStringLiteral("Stop the installation?"));
  QCOMPARE(boxes.boxes()[0].buttons, QMessageBox::Yes | QMessageBox::No);
  QCOMPARE(boxes.boxes()[1].text, QStringLiteral("The installation was stopped."));
  QCOMPARE(boxes.boxes()[1].informative.split(QStringLiteral("\n\n")).first(), report);
  QVERIFY(boxes.boxes()[1].informative.contains(QStringLiteral("The installation log: ")));
  QVERIFY(!run.window->isVisible());
}

void InstallationTest::manyFailuresInOneBox() {
  Installation run;
  QStringList lines = {"Install_path=\\A"};
  for (int i = 1; i <= 40; ++i) lines << QStringLiteral("File%1=\\f%1.bin").arg(i);
  run.Add({QStringList{"A.Component"} + lines});
  run.MakeFolders({"OXU"});
  QVERIFY(run.Open());  // no C:\OXU\A: every copy fails
  run.ChooseAll();
  MessageBoxCatcher boxes;
  run.PressInstallNow();

  QCOMPARE(boxes.boxes().size(), 2);  // the check's box, then the end box
  QCOMPARE(boxes.boxes().first().text, QStringLiteral("Some steps of this installation would fail."));
  QCOMPARE(boxes.boxes().first().detailed.split('\n').size(), 40);
  const auto end = boxes.boxes().last();
  QCOMPARE(end.text, QStringLiteral("The installation ended with 40 problems."));
  const QStringList shown = end.informative.split(QStringLiteral("\n\n")).first().split('\n');
  QVERIFY(shown.first().contains("\\f1.bin"));
  // On a small screen the box shows fewer lines (the last one ends in an
  // ellipsis then); the details hold them all either way.
  if (shown.size() == 13)
    QCOMPARE(shown.last(), QStringLiteral("and 28 more, listed under the details."));
  else
    QVERIFY2(shown.size() < 13 && shown.last().endsWith(QChar(0x2026)), qPrintable(shown.last()));
  QVERIFY(end.available.contains(end.geometry));
  const QStringList all = end.detailed.split('\n');
  QCOMPARE(all.size(), 40);
  QVERIFY(all.last().contains("\"\\f40.bin\" was not copied to \"C:\\OXU\\A\\f40.bin\""));
}

// What would fail is shown before anything is copied; "Cancel" ends the run
// there, with nothing copied or registered and no end box.
void InstallationTest::checkBeforeCopying() {
  Installation run;
  run.Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\gone.bin", "Add_to_FS=yes",
            "OXU_title=Alpha"}});
  fs::create_directories(run.folder.C("OXU/A"));
  fs::remove(run.folder.program_dir() / "gone.bin");
  QVERIFY(run.Open());
  run.ChooseAll();
  MessageBoxCatcher boxes;
  boxes.cancel_checks = true;
  run.PressInstallNow();

  QCOMPARE(boxes.boxes().size(), 1);
  const MessageBoxCatcher::Box& box = boxes.boxes().first();
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(box.title, QStringLiteral("Install OXU"));
  QCOMPARE(box.text, QStringLiteral("Some steps of this installation would fail."));
  QVERIFY2(box.informative.startsWith("A.Component: file \"\\gone.bin\""), qPrintable(box.informative));
  QCOMPARE(Tree(run.folder.C("OXU")), QStringList{});
  QVERIFY(!fs::exists(run.FunctionServerFile()));
  QCOMPARE(run.window->windowTitle(), QStringLiteral("Install OXU"));
}

QTEST_MAIN(InstallationTest)
#include "installation_test.moc"
