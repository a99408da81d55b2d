// The installation run on the real window: component folders and files in a
// fresh temporary folder, drive C: of a private drive map with the locator
// and the destination, captions and progress values as the window shows
// them, the end report of failed steps, and runs that meet changes of the
// lists, a second run and refused file operations.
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
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "databank/databank.h"
#include "installer/installation_run.h"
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

// Every regular file under `root`, as "relative/path=content", sorted.
QStringList Tree(const fs::path& root) {
  QStringList files;
  if (!fs::exists(root)) return files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || oxu_test::Sandbox::IsWriteLock(entry.path())) continue;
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

// Refuses file operations on chosen paths, as a system does for a file
// without permission: every open or copy whose path contains one of the
// texts fails with "Permission denied". Wraps the sandbox's table.
class Refusals {
 public:
  explicit Refusals(oxu_test::TestPlatform& platform) : platform_(platform) {
    current_ = this;
    open_ = platform.table.open;
    copy_ = platform.table.copy;
    platform.table.open = [](const std::string& path, platform::OpenMode mode) {
      current_->Check("open for reading", path);
      return current_->open_(path, mode);
    };
    platform.table.copy = [](const std::string& from, const std::string& to) {
      current_->copies.emplace_back(from, to);
      current_->Check("open for copying", from);
      current_->Check("create copy", to);
      current_->copy_(from, to);
    };
  }
  ~Refusals() {
    platform_.table.open = open_;
    platform_.table.copy = copy_;
    current_ = nullptr;
  }
  QStringList refused;  // texts of the paths to refuse
  std::vector<std::pair<std::string, std::string>> copies;  // every copy asked for

 private:
  void Check(const char* step, const std::string& path) {
    for (const QString& text : refused)
      if (QString::fromStdString(path).contains(text))
        throw platform::Error(platform::ErrorKind::AccessDenied, step, path, "Permission denied");
  }
  static inline Refusals* current_ = nullptr;
  oxu_test::TestPlatform& platform_;
  platform::File* (*open_)(const std::string&, platform::OpenMode) = nullptr;
  void (*copy_)(const std::string&, const std::string&) = nullptr;
};

// Records, in order, the taking ("lock") and the release ("unlock") of
// every write lock and every opening of a file whose path contains `watched`
// ("open"). Wraps the sandbox's table.
class LockTrace {
 public:
  LockTrace(oxu_test::TestPlatform& platform, std::string watched) : platform_(platform), watched_(std::move(watched)) {
    current_ = this;
    lock_ = platform.table.lock_byte;
    close_ = platform.table.close;
    open_ = platform.table.open;
    platform.table.lock_byte = [](platform::File* file, std::uint64_t offset) {
      current_->lock_(file, offset);
      current_->locks_.push_back(file);
      current_->events << QStringLiteral("lock");
    };
    platform.table.close = [](platform::File* file) {
      auto& locks = current_->locks_;
      if (auto it = std::find(locks.begin(), locks.end(), file); it != locks.end()) {
        locks.erase(it);
        current_->events << QStringLiteral("unlock");
      }
      current_->close_(file);
    };
    platform.table.open = [](const std::string& path, platform::OpenMode mode) {
      if (path.find(current_->watched_) != std::string::npos) current_->events << QStringLiteral("open");
      return current_->open_(path, mode);
    };
  }
  ~LockTrace() {
    platform_.table.lock_byte = lock_;
    platform_.table.close = close_;
    platform_.table.open = open_;
    current_ = nullptr;
  }
  QStringList events;

 private:
  static inline LockTrace* current_ = nullptr;
  oxu_test::TestPlatform& platform_;
  std::string watched_;
  std::vector<platform::File*> locks_;
  void (*lock_)(platform::File*, std::uint64_t) = nullptr;
  void (*close_)(platform::File*) = nullptr;
  platform::File* (*open_)(const std::string&, platform::OpenMode) = nullptr;
};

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

QString Line(const MessageBoxCatcher::Box& box) { return box.text + "\n" + box.informative; }

}  // namespace

class InstallationTest : public QObject {
  Q_OBJECT

 private slots:
  void copies_data();
  void copies();
  void registers_data();
  void registers();
  void captionsAndProgress();
  void emptyList();
  void missingDestination();
  void pathsThatClimbOut_data();
  void pathsThatClimbOut();
  void noFunctionServer_data();
  void noFunctionServer();
  void ontoItself_data();
  void ontoItself();
  void registrationHoldsTheLock();
  void failedSteps_data();
  void failedSteps();
  void duringARun_data();
  void duringARun();
  void manyFailuresInOneBox();
};

// ---------------------------------------------------------------------------

void InstallationTest::copies_data() {
  QTest::addColumn<Descriptors>("descriptors");
  QTest::addColumn<QStringList>("folders");      // on C:, made before the run
  QTest::addColumn<QStringList>("destination");  // files under C:\OXU afterwards, "path=content"

  QTest::newRow("two components, three files each")
      << Descriptors{{"Core.Component", "Install_path=\\Core", "File1=\\Files\\Core\\a.bin",
                      "File2=\\Files\\Core\\b.bin", "File3=\\Files\\Core\\c.ini"},
                     {"Tools.Component", "Install_path=\\Tools", "File1=\\Files\\Tools\\a.bin",
                      "File2=\\Files\\Tools\\d.bin", "File3=\\Files\\Tools\\e.txt"}}
      << QStringList{"OXU\\Core", "OXU\\Tools"}
      << QStringList{"Core/a.bin=content of \\Files\\Core\\a.bin", "Core/b.bin=content of \\Files\\Core\\b.bin",
                     "Core/c.ini=content of \\Files\\Core\\c.ini", "Tools/a.bin=content of \\Files\\Tools\\a.bin",
                     "Tools/d.bin=content of \\Files\\Tools\\d.bin", "Tools/e.txt=content of \\Files\\Tools\\e.txt"};
  QTest::newRow("a component without File1 copies nothing, the next one is handled")
      << Descriptors{{"A.Component", "Install_path=\\A", "File2=\\a2.bin"},
                     {"B.Component", "Install_path=\\B", "File1=\\b1.bin"}}
      << QStringList{"OXU\\A", "OXU\\B"} << QStringList{"B/b1.bin=content of \\b1.bin"};
  QTest::newRow("the list of files ends at the first gap")
      << Descriptors{{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File3=\\a3.bin"}}
      << QStringList{"OXU\\A"} << QStringList{"A/a1.bin=content of \\a1.bin"};
  QTest::newRow("no install path: into the destination itself")
      << Descriptors{{"A.Component", "File1=\\Files\\a1.bin"}} << QStringList{}
      << QStringList{"a1.bin=content of \\Files\\a1.bin"};
  QTest::newRow("forward slashes and a deeper place")
      << Descriptors{{"A.Component", "Install_path=/A/bin", "File1=/Files/A/a1.bin"}} << QStringList{"OXU\\A\\bin"}
      << QStringList{"A/bin/a1.bin=content of /Files/A/a1.bin"};
  QTest::newRow("an install path in other case finds its folder")
      << Descriptors{{"A.Component", "Install_path=\\CORE", "File1=\\Files\\a1.bin"}} << QStringList{"OXU\\Core"}
      << QStringList{"Core/a1.bin=content of \\Files\\a1.bin"};
  QTest::newRow("a file that is there already is replaced")
      << Descriptors{{"A.Component", "Install_path=\\A", "File1=\\a1.bin"}} << QStringList{"OXU\\A"}
      << QStringList{"A/a1.bin=content of \\a1.bin"};
}

void InstallationTest::copies() {
  QFETCH(Descriptors, descriptors);
  QFETCH(QStringList, folders);
  QFETCH(QStringList, destination);

  Installation run;
  run.Add(descriptors);
  run.MakeFolders(QStringList{"OXU"} + folders);
  // A stale file of an earlier installation, longer than the new one.
  if (QByteArray(QTest::currentDataTag()).contains("replaced"))
    Installation::WriteFile(run.folder.C("OXU/A/a1.bin"), std::string(5000, 'x'));
  QVERIFY(run.Open());
  MessageBoxCatcher boxes;
  run.ChooseAll();
  run.PressInstallNow();

  QCOMPARE(Tree(run.folder.C("OXU")), destination);
  QVERIFY2(boxes.boxes().isEmpty(), qPrintable(boxes.boxes().isEmpty() ? QString() : Line(boxes.boxes().first())));
  QCOMPARE(run.window->windowTitle(), QStringLiteral("Install OXU"));
  // Nothing else changed: the source folder holds what it held.
  for (const QStringList& d : descriptors)
    for (const QString& line : d.mid(1))
      if (line.startsWith(QLatin1String("File"))) {
        const QString value = line.mid(line.indexOf('=') + 1);
        QCOMPARE(Folder::Read(run.folder.program_dir() / Installation::Native(value)), Content(value));
      }
}

// ---------------------------------------------------------------------------

void InstallationTest::registers_data() {
  QTest::addColumn<Descriptors>("descriptors");
  QTest::addColumn<QStringList>("before");  // lines of the function-server databank; none: no file
  QTest::addColumn<int>("runs");
  QTest::addColumn<QStringList>("after");  // its entries afterwards, sorted

  const Descriptors three = {
      {"A.Component", "Add_to_FS=yes", "OXU_title=Alpha", "Input_file=C:\\OXU\\A\\a.ini"},
      {"B.Component", "Add_to_FS=no", "OXU_title=Beta", "Input_file=C:\\OXU\\B\\b.ini"},
      {"C.Component", "Add_to_FS=yes", "OXU_title=Gamma", "Input_file=C:\\OXU\\C\\c.ini"}};

  QTest::newRow("no file yet: the first component gets 1")
      << three << QStringList{} << 1
      << QStringList{"Enabled1=Yes", "Enabled2=Yes", "Input1=C:\\OXU\\A\\a.ini", "Input2=C:\\OXU\\C\\c.ini",
                     "Name1=Alpha", "Name2=Gamma"};
  QTest::newRow("Name1 to Name4 taken: 5 and 6 in list order")
      << three << QStringList{"Name1=W", "Name2=X", "Name3=Y", "Name4=Z"} << 1
      << QStringList{"Enabled5=Yes", "Enabled6=Yes", "Input5=C:\\OXU\\A\\a.ini", "Input6=C:\\OXU\\C\\c.ini",
                     "Name1=W", "Name2=X", "Name3=Y", "Name4=Z", "Name5=Alpha", "Name6=Gamma"};
  QTest::newRow("Input and Enabled entries do not count, their numbers are reused")
      << Descriptors{three[0]} << QStringList{"Name1=W", "Name2=X", "Input3=old", "Enabled3=No", "Input9=x"} << 1
      << QStringList{"Enabled3=Yes", "Input3=C:\\OXU\\A\\a.ini", "Input9=x", "Name1=W", "Name2=X", "Name3=Alpha"};
  QTest::newRow("a gap in the Name family is filled")
      << Descriptors{three[0]} << QStringList{"Name1=W", "Name3=Y"} << 1
      << QStringList{"Enabled2=Yes", "Input2=C:\\OXU\\A\\a.ini", "Name1=W", "Name2=Alpha", "Name3=Y"};
  QTest::newRow("two runs register twice, under new numbers")
      << three << QStringList{} << 2
      << QStringList{"Enabled1=Yes", "Enabled2=Yes", "Enabled3=Yes", "Enabled4=Yes", "Input1=C:\\OXU\\A\\a.ini",
                     "Input2=C:\\OXU\\C\\c.ini", "Input3=C:\\OXU\\A\\a.ini", "Input4=C:\\OXU\\C\\c.ini",
                     "Name1=Alpha", "Name2=Gamma", "Name3=Alpha", "Name4=Gamma"};
  QTest::newRow("yes in any case registers; y and true do not")
      << Descriptors{{"A.Component", "Add_to_FS=YES", "OXU_title=A"},
                     {"B.Component", "Add_to_FS=Yes", "OXU_title=B"},
                     {"C.Component", "Add_to_FS=y", "OXU_title=C"},
                     {"D.Component", "Add_to_FS=true", "OXU_title=D"},
                     {"E.Component", "Add_to_FS=yEs", "OXU_title=E"}}
      << QStringList{} << 1
      << QStringList{"Enabled1=Yes", "Enabled2=Yes", "Enabled3=Yes", "Name1=A", "Name2=B", "Name3=E"};
  QTest::newRow("no title: no Name entry, so the next one takes the same number")
      << Descriptors{{"A.Component", "Add_to_FS=yes", "Input_file=a.ini"},
                     {"B.Component", "Add_to_FS=yes", "OXU_title=Beta", "Input_file=b.ini"}}
      << QStringList{} << 1 << QStringList{"Enabled1=Yes", "Input1=b.ini", "Name1=Beta"};
  QTest::newRow("sorted list order, not descriptor order")
      << Descriptors{{"zeta.Component", "Add_to_FS=yes", "OXU_title=Z"},
                     {"Alpha.Component", "Add_to_FS=yes", "OXU_title=A"},
                     {"beta.Component", "Add_to_FS=yes", "OXU_title=B"}}
      << QStringList{} << 1
      << QStringList{"Enabled1=Yes", "Enabled2=Yes", "Enabled3=Yes", "Name1=A", "Name2=B", "Name3=Z"};
}

void InstallationTest::registers() {
  QFETCH(Descriptors, descriptors);
  QFETCH(QStringList, before);
  QFETCH(int, runs);
  QFETCH(QStringList, after);

  Installation run;
  run.Add(descriptors);
  if (!before.isEmpty()) Folder::WriteDatabank(run.FunctionServerFile(), before);
  QVERIFY(run.Open());
  MessageBoxCatcher boxes;
  run.ChooseAll();
  for (int i = 0; i < runs; ++i) run.PressInstallNow();

  QCOMPARE(Entries(run.FunctionServerFile()), after);
  QCOMPARE(QString::fromStdString(installer::FunctionServerDatabank), QString::fromLatin1(Installation::kFunctionServer));
  QVERIFY2(boxes.boxes().isEmpty(), qPrintable(boxes.boxes().isEmpty() ? QString() : Line(boxes.boxes().first())));
}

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
  installer::FunctionServerDatabank = "left over";
  QVERIFY(run.controls().InstallNow->isEnabled());  // at start, with nothing to install
  QCOMPARE(run.controls().Installed->count(), 0);
  run.controls().P->setValue(30);
  MessageBoxCatcher boxes;
  run.PressInstallNow();

  QCOMPARE(run.captions,
           (QStringList{"Install OXU; Innitalizing installation procedures", "Install OXU"}));
  QCOMPARE(Tree(run.folder.C("OXU")), QStringList{});
  QVERIFY(!fs::exists(run.FunctionServerFile()));
  // The locator was read all the same.
  QCOMPARE(QString::fromStdString(installer::FunctionServerDatabank), QString::fromLatin1(Installation::kFunctionServer));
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

  QCOMPARE(boxes.boxes().size(), 1);
  const MessageBoxCatcher::Box& box = boxes.boxes().first();
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(box.title, QStringLiteral("Install OXU"));
  QCOMPARE(box.text, QStringLiteral("The installation ended with 3 problems."));
  const QStringList lines = box.informative.split('\n');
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

void InstallationTest::pathsThatClimbOut_data() {
  QTest::addColumn<QString>("installPath");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("reason");  // part of the box's line

  QTest::newRow("file: .. above the source") << "\\A" << "\\..\\outside.txt" << "leads out of the install source";
  QTest::newRow("file: down, then above the source")
      << "\\A" << "\\Files\\..\\..\\outside.txt" << "leads out of the install source";
  QTest::newRow("file: slashes above the source") << "\\A" << "/../outside.txt" << "leads out of the install source";
  QTest::newRow("file: a drive letter") << "\\A" << "C:\\secret\\outside.txt" << "\":\"";
  QTest::newRow("file: a drive letter after a separator") << "\\A" << "\\C:\\secret\\outside.txt" << "\":\"";
  QTest::newRow("file: a network path") << "\\A" << "\\\\server\\share\\outside.txt" << "network path";
  QTest::newRow("file: a sibling of the source") << "\\A" << "2\\outside.txt" << "own name";
  QTest::newRow("install path: .. above the destination") << "\\..\\Escaped" << "\\a1.bin"
                                                         << "leads out of the install destination";
  QTest::newRow("install path: above and back in")
      << "\\..\\OXU\\..\\Escaped" << "\\a1.bin" << "leads out of the install destination";
  QTest::newRow("install path: a drive letter") << "C:\\Escaped" << "\\a1.bin" << "\":\"";
  QTest::newRow("install path: a sibling of the destination") << "2" << "\\a1.bin" << "own name";
}

void InstallationTest::pathsThatClimbOut() {
  QFETCH(QString, installPath);
  QFETCH(QString, file);
  QFETCH(QString, reason);

  Installation run;
  // The component's first file is fine, the second is the one under test.
  run.Add({{"A.Component", "Install_path=" + installPath, "File1=\\a1.bin", "File2=" + file, "File3=\\a3.bin"},
           {"B.Component", "Install_path=\\B", "File1=\\b1.bin"}});
  run.MakeFolders({"OXU\\A", "OXU\\B", "OXU\\Escaped", "OXU2", "Escaped", "secret"});
  // What a climbing value could reach: files beside and above the source.
  const fs::path prog = run.folder.program_dir();
  Installation::WriteFile(prog.parent_path() / "outside.txt", "outside");
  Installation::WriteFile(fs::path(prog.string() + "2") / "outside.txt", "outside");
  Installation::WriteFile(run.folder.C("secret/outside.txt"), "outside");
  QVERIFY(run.Open());
  run.ChooseAll();
  const QStringList before = Tree(run.folder.root());
  Refusals record(run.folder.sandbox().platform());  // refuses nothing; records every copy
  MessageBoxCatcher boxes;
  run.PressInstallNow();

  // Every copy read inside the source folder and wrote inside the destination.
  const std::string source = prog.string();
  for (const auto& [from, to] : record.copies) {
    QVERIFY2(from.rfind(source + "\\", 0) == 0 && from.find("..") == std::string::npos, from.c_str());
    QVERIFY2(to.rfind("C:\\OXU\\", 0) == 0 && to.find("..") == std::string::npos, to.c_str());
  }
  // The safe files only: those of A go where its install path says, if it is safe.
  QCOMPARE(record.copies.size(), installPath == "\\A" ? std::size_t(3) : std::size_t(1));
  QStringList added = Tree(run.folder.root());
  for (const QString& entry : before) added.removeOne(entry);
  // The engine's own files: its lock files, and the locator, where it notes its temporary folder.
  added.removeIf([](const QString& entry) { return entry.startsWith("tmp/") || entry.startsWith("drives/c:/FileLoc="); });
  if (installPath == "\\A")
    QCOMPARE(added, (QStringList{"drives/c:/OXU/A/a1.bin=content of \\a1.bin", "drives/c:/OXU/A/a3.bin=content of \\a3.bin",
                                 "drives/c:/OXU/B/b1.bin=content of \\b1.bin"}));
  else
    QCOMPARE(added, (QStringList{"drives/c:/OXU/B/b1.bin=content of \\b1.bin"}));

  QCOMPARE(boxes.boxes().size(), 1);
  const QStringList lines = boxes.boxes().first().informative.split('\n');
  // A refused install path refuses each of the component's files.
  QCOMPARE(lines.size(), installPath == "\\A" ? 1 : 3);
  for (const QString& line : lines) {
    QVERIFY2(line.startsWith("A.Component: file \""), qPrintable(line));
    QVERIFY2(line.contains("was skipped") && line.contains(reason), qPrintable(line));
  }
  if (installPath == "\\A") QVERIFY2(lines[0].contains(file), qPrintable(lines[0]));
}

// ---------------------------------------------------------------------------

void InstallationTest::noFunctionServer_data() {
  QTest::addColumn<QStringList>("locator");  // lines of C:\FileLoc; none: no locator
  QTest::newRow("no locator") << QStringList{};
  QTest::newRow("locator without the key") << QStringList{"Temporary path=" + QString::fromStdString(fs::temp_directory_path().string())};
  QTest::newRow("key with an empty value") << QStringList{"OXUC_Function_Server_Databank="};
}

void InstallationTest::noFunctionServer() {
  QFETCH(QStringList, locator);
  Installation run;
  fs::remove(run.folder.C("FileLoc"));
  if (!locator.isEmpty()) Folder::WriteDatabank(run.folder.C("FileLoc"), locator);
  run.Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "Add_to_FS=yes", "OXU_title=Alpha"},
           {"B.Component", "Add_to_FS=no"}});
  run.MakeFolders({"OXU\\A"});
  QVERIFY(run.Open());
  run.ChooseAll();
  MessageBoxCatcher boxes;
  run.PressInstallNow();

  QCOMPARE(installer::FunctionServerDatabank, std::string());
  // The files are copied, the captions of the registration pass shown.
  QCOMPARE(Tree(run.folder.C("OXU")), QStringList{"A/a1.bin=content of \\a1.bin"});
  QCOMPARE(run.captions.mid(run.captions.size() - 6),
           (QStringList{"Install OXU; Copying file \\a1.bin", "Install OXU; Installing B.Component",
                        "Install OXU; Setting up A.Component",
                        "Install OXU; Merging A.Component with OXU", "Install OXU; Setting up B.Component",
                        "Install OXU"}));
  // Nothing registered anywhere: drive C: holds the locator (the engine
  // notes its temporary folder there) and the installed file only.
  QStringList drive = Tree(run.folder.C());
  drive.removeIf([](const QString& entry) { return entry.startsWith("FileLoc="); });
  QCOMPARE(drive, QStringList{"OXU/A/a1.bin=content of \\a1.bin"});

  QCOMPARE(boxes.boxes().size(), 1);
  QCOMPARE(boxes.boxes().first().text, QStringLiteral("The installation ended with 1 problem."));
  QCOMPARE(boxes.boxes().first().informative,
           QStringLiteral("A.Component: was not registered: the locator \"C:\\FileLoc\" names no function-server "
                          "databank (key \"OXUC_Function_Server_Databank\")"));
}

// ---------------------------------------------------------------------------

void InstallationTest::ontoItself_data() {
  QTest::addColumn<QString>("installPath");
  QTest::addColumn<QString>("file");
  QTest::newRow("same spelling") << "" << "\\a1.bin";
  QTest::newRow("through a subfolder") << "\\Files" << "\\Files\\a1.bin";
  QTest::newRow("in other case") << "\\FILES" << "\\Files\\a1.bin";
}

// The destination field names the source folder, so a file's target is
// the file itself: copying would empty it before reading it.
void InstallationTest::ontoItself() {
  QFETCH(QString, installPath);
  QFETCH(QString, file);
  Installation run;
  run.Add({{"A.Component", "Install_path=" + installPath, "File1=" + file}});
  QVERIFY(run.Open());
  run.controls().Destination->setText(run.controls().Source->text());
  run.ChooseAll();
  MessageBoxCatcher boxes;
  run.PressInstallNow();

  QCOMPARE(Folder::Read(run.folder.program_dir() / Installation::Native(file)), Content(file));
  QCOMPARE(boxes.boxes().size(), 1);
  const QString line = boxes.boxes().first().informative;
  QVERIFY2(line.startsWith("A.Component: file \"" + file + "\" was not copied to \"") &&
               line.endsWith("\": that is the file itself"),
           qPrintable(line));
}

// No other writer can come between a component's number and its entries:
// the function-server databank stays locked from the count to the last
// entry, and every read and write of it lies within.
void InstallationTest::registrationHoldsTheLock() {
  Installation run;
  run.Add({{"A.Component", "Add_to_FS=yes", "OXU_title=Alpha", "Input_file=a.ini"},
           {"B.Component", "Add_to_FS=yes", "OXU_title=Beta", "Input_file=b.ini"}});
  Folder::WriteDatabank(run.FunctionServerFile(), {"Name1=Old", "Input1=old.ini"});
  QVERIFY(run.Open());
  run.ChooseAll();
  // The engine's first use, which may write the locator, before the trace.
  QVERIFY(installer_test::ClickItem(*run.controls().Installed, "A.Component"));
  LockTrace trace(run.folder.sandbox().platform(), "Functions.dat");
  run.PressInstallNow();

  QCOMPARE(trace.events.count(QStringLiteral("lock")), 2);
  QCOMPARE(trace.events.count(QStringLiteral("unlock")), 2);
  const QString events = trace.events.join(' ');
  const QRegularExpression one_per_component(QStringLiteral("^lock( open)+ unlock lock( open)+ unlock$"));
  QVERIFY2(one_per_component.match(events).hasMatch(), qPrintable(events));
  QCOMPARE(Entries(run.FunctionServerFile()), (QStringList{"Enabled2=Yes", "Enabled3=Yes", "Input1=old.ini",
                                                           "Input2=a.ini", "Input3=b.ini", "Name1=Old", "Name2=Alpha",
                                                           "Name3=Beta"}));
}

void InstallationTest::failedSteps_data() {
  QTest::addColumn<QStringList>("functionServer");  // its lines before the run; none: no file
  QTest::addColumn<QStringList>("refused");         // paths that contain one of these are refused
  QTest::addColumn<QStringList>("problems");        // the box's lines, each the start of one
  QTest::addColumn<QStringList>("entries");         // of the function-server databank afterwards
  QTest::addColumn<QStringList>("installed");       // files under C:\OXU afterwards

  const QStringList all = {"A/a1.bin=content of \\a1.bin", "A/a2.bin=content of \\a2.bin",
                           "B/b1.bin=content of \\b1.bin"};
  QTest::newRow("a file that cannot be read")
      << QStringList{} << QStringList{"a1.bin"}
      << QStringList{"A.Component: file \"\\a1.bin\" was not copied to \"C:\\OXU\\A\\a1.bin\": Permission denied"}
      << QStringList{"Enabled1=Yes", "Input1=b.ini", "Name1=Beta"}
      << QStringList{"A/a2.bin=content of \\a2.bin", "B/b1.bin=content of \\b1.bin"};
  QTest::newRow("a descriptor that cannot be read")
      << QStringList{} << QStringList{"B.Component"}
      << QStringList{"B.Component: could not read \"Install_path\", taken as empty: Permission denied",
                     "B.Component: could not read \"File1\", so its files from there on were not copied: "
                     "Permission denied",
                     "B.Component: could not read \"Add_to_FS\", so it was not registered: Permission denied"}
      << QStringList{} << QStringList{all[0], all[1]};
  QTest::newRow("a function-server databank that cannot be read: no number")
      << QStringList{"Name1=Old"} << QStringList{"Functions.dat"}
      << QStringList{"B.Component: was not registered: no free number could be taken in the function-server "
                     "databank \"C:\\Functions.dat\": Permission denied"}
      << QStringList{"Name1=Old"} << all;
  QTest::newRow("a function-server databank that cannot be written")
      << QStringList{} << QStringList{"Functions.dat"}
      << QStringList{"B.Component: its registration under number 1 is incomplete: \"Name1\" was not written to "
                     "\"C:\\Functions.dat\": Permission denied",
                     "B.Component: its registration under number 1 is incomplete: \"Input1\" was not written to "
                     "\"C:\\Functions.dat\": Permission denied",
                     "B.Component: its registration under number 1 is incomplete: \"Enabled1\" was not written to "
                     "\"C:\\Functions.dat\": Permission denied"}
      << QStringList{} << all;
  QTest::newRow("a locator that cannot be read")
      << QStringList{} << QStringList{"FileLoc"}
      << QStringList{"Could not read \"OXUC_Function_Server_Databank\" from the locator \"C:\\FileLoc\", taken as "
                     "empty: Permission denied",
                     "B.Component: was not registered: the locator \"C:\\FileLoc\" names no function-server databank"}
      << QStringList{} << all;
}

void InstallationTest::failedSteps() {
  QFETCH(QStringList, functionServer);
  QFETCH(QStringList, refused);
  QFETCH(QStringList, problems);
  QFETCH(QStringList, entries);
  QFETCH(QStringList, installed);

  Installation run;
  run.Add({{"A.Component", "Install_path=\\A", "File1=\\a1.bin", "File2=\\a2.bin"},
           {"B.Component", "Install_path=\\B", "File1=\\b1.bin", "Add_to_FS=yes", "OXU_title=Beta",
            "Input_file=b.ini"}});
  run.MakeFolders({"OXU\\A", "OXU\\B"});
  if (!functionServer.isEmpty()) Folder::WriteDatabank(run.FunctionServerFile(), functionServer);
  QVERIFY(run.Open());
  run.ChooseAll();
  // The engine's first use, which reads the locator, before the refusals.
  QVERIFY(installer_test::ClickItem(*run.controls().Installed, "A.Component"));
  Refusals refusals(run.folder.sandbox().platform());
  refusals.refused = refused;
  MessageBoxCatcher boxes;
  run.PressInstallNow();

  QCOMPARE(run.window->windowTitle(), QStringLiteral("Install OXU"));
  QCOMPARE(run.controls().P->value(), 4);
  QCOMPARE(Tree(run.folder.C("OXU")), installed);
  QCOMPARE(fs::exists(run.FunctionServerFile()) ? Entries(run.FunctionServerFile()) : QStringList{}, entries);
  QCOMPARE(boxes.boxes().size(), 1);
  const QStringList lines = boxes.boxes().first().informative.split('\n');
  QCOMPARE(lines.size(), problems.size());
  for (int i = 0; i < lines.size(); ++i) QVERIFY2(lines[i].startsWith(problems[i]), qPrintable(lines[i]));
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
  QTest::newRow("second run inside the first")
      << During::PressInstallNow << "Install OXU; Copying file \\a1.bin"
      // The inner run registers A and B as 1 and 2, then the outer run as 3 and 4.
      << QStringList{"Enabled1=Yes", "Enabled2=Yes", "Enabled3=Yes", "Enabled4=Yes", "Name1=Alpha", "Name2=Beta",
                     "Name3=Alpha", "Name4=Beta"}
      << both << QStringList{};
  QTest::newRow("second run during the registration pass")
      << During::PressInstallNow << "Install OXU; Setting up B.Component"
      // The outer run took 1 for A before the inner run began its pass.
      << QStringList{"Enabled1=Yes", "Enabled2=Yes", "Enabled3=Yes", "Enabled4=Yes", "Name1=Alpha", "Name2=Alpha",
                     "Name3=Beta", "Name4=Beta"}
      << both << QStringList{};
  QTest::newRow("list emptied during the copy pass")
      << During::EmptyTheList << "Install OXU; Copying file \\a1.bin" << QStringList{}
      << QStringList{"A/a1.bin=content of \\a1.bin"}
      << QStringList{"\"To be installed:\" had no item 2 any more when it was to be installed"};
  QTest::newRow("first item removed, then a second run")
      << During::RemoveAndPress << "Install OXU; Copying file \\a1.bin"
      // The inner run does B alone; the outer one finds no second item to
      // copy, but registers B, its only item by then, once more.
      << QStringList{"Enabled1=Yes", "Enabled2=Yes", "Name1=Beta", "Name2=Beta"} << both
      << QStringList{"had no item 2 any more when it was to be installed"};
  QTest::newRow("first item removed during the registration pass")
      << During::RemoveFirst << "Install OXU; Setting up A.Component"
      // Index 1 now holds nothing: B moved to index 0, which the pass has done.
      << QStringList{"Enabled1=Yes", "Name1=Alpha"} << both
      << QStringList{"had no item 2 any more when it was to be registered"};
  QTest::newRow("component added during the copy pass")
      << During::AddOne << "Install OXU; Copying file \\a1.bin"
      // The copy pass keeps its count of 2 and copies A and B; the
      // registration pass counts afresh and registers C as well.
      << QStringList{"Enabled1=Yes", "Enabled2=Yes", "Enabled3=Yes", "Name1=Alpha", "Name2=Beta", "Name3=Gamma"}
      << both << QStringList{};
  QTest::newRow("destination changed between two files")
      << During::ChangeDestination << "Install OXU; Installing B.Component"
      << QStringList{"Enabled1=Yes", "Enabled2=Yes", "Name1=Alpha", "Name2=Beta"}
      << QStringList{"A/a1.bin=content of \\a1.bin"}
      << QStringList{"file \"\\b1.bin\" was not copied to \"C:\\Elsewhere\\B\\b1.bin\""};
  QTest::newRow("window destroyed during the run")
      << During::DeleteWindow << "Install OXU; Installing B.Component" << QStringList{}
      << QStringList{"A/a1.bin=content of \\a1.bin"} << QStringList{};
  QTest::newRow("window closed during the run")
      << During::PressExit << "Install OXU; Copying file \\a1.bin"
      << QStringList{"Enabled1=Yes", "Enabled2=Yes", "Name1=Alpha", "Name2=Beta"} << both << QStringList{};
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
          c.Destination->setText(QStringLiteral("C:\\Elsewhere"));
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
  if (during == During::PressInstallNow) {
    QCOMPARE(runs_started, 2);
    // The inner run ended before the outer one: two end captions, the
    // outer one last.
    QCOMPARE(run.captions.count(QStringLiteral("Install OXU")), 2);
    QVERIFY(run.captions.indexOf(QStringLiteral("Install OXU")) < run.captions.size() - 1);
  }
  QCOMPARE(run.window->windowTitle(), QStringLiteral("Install OXU"));
  QCOMPARE(run.controls().P->value(), run.controls().P->maximum());
  QCOMPARE(fs::exists(run.FunctionServerFile()) ? Entries(run.FunctionServerFile()) : QStringList{}, entries);
  QCOMPARE(Tree(run.folder.C("OXU")), installed);
  QCOMPARE(boxes.boxes().size(), problems.isEmpty() ? 0 : 1);
  for (const QString& problem : problems)
    QVERIFY2(boxes.boxes().first().informative.contains(problem), qPrintable(boxes.boxes().first().informative));
  if (during == During::PressExit) QVERIFY(!run.window->isVisible());
}

void InstallationTest::manyFailuresInOneBox() {
  Installation run;
  QStringList lines = {"Install_path=\\A"};
  for (int i = 1; i <= 40; ++i) lines << QStringLiteral("File%1=\\f%1.bin").arg(i);
  run.Add({QStringList{"A.Component"} + lines});
  QVERIFY(run.Open());  // no C:\OXU\A: every copy fails
  run.ChooseAll();
  MessageBoxCatcher boxes;
  run.PressInstallNow();

  QCOMPARE(boxes.boxes().size(), 1);
  QCOMPARE(boxes.boxes().first().text, QStringLiteral("The installation ended with 40 problems."));
  const QStringList shown = boxes.boxes().first().informative.split('\n');
  QCOMPARE(shown.size(), 13);
  QVERIFY(shown.first().contains("\\f1.bin"));
  QCOMPARE(shown.last(), QStringLiteral("and 28 more, listed under the details."));
  const QStringList all = boxes.boxes().first().detailed.split('\n');
  QCOMPARE(all.size(), 40);
  QVERIFY(all.last().contains("\"\\f40.bin\" was not copied to \"C:\\OXU\\A\\f40.bin\""));
}

QTEST_MAIN(InstallationTest)
#include "installation_test.moc"
