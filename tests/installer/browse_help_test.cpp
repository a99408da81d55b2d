// Browse, Help and the install source field: a new source folder lists its
// components again, as the load step does.
#include <filesystem>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "databank/databank.h"
#include "installer/core/help.h"
#include "installer/window.h"
#include "platform/platform.h"
#include "tests/installer/fixture.h"

using installer_test::Folder;
using installer_test::Items;
using installer_test::MessageBoxCatcher;

// Each test builds its own folders and window and replaces the folder dialog through
// choose_folder, so no real dialog opens.
class BrowseHelpTest : public QObject {
  Q_OBJECT

 private slots:
  void newSource_data();
  void newSource();
  void leavingTheFieldUnchangedKeepsTheLists();
  void failedListingShowsOneBoxAndKeepsTheLists();
  void cancelledBrowseChangesNothing();
  void browseDestinationSetsOnlyTheField();
  void help();
};

namespace {

// A window on a program folder with Core, Drivers and Reports, Core and
// Reports chosen; a second folder "new" beside it.
struct Scene {
  // After selecting all but Drivers.Component and clicking Add, the tests expect Drivers.Component
  // alone among the unchosen items and Core and Reports in Installed. If the window fails to open
  // it stays null, and each test stops at its QVERIFY.
  Scene() {
    for (const char* name : {"Core.Component", "Drivers.Component", "Reports.Component"})
      folder.AddDescriptor(name, {QStringLiteral("Describtion=old ") + name});
    // The "new" folder exists from the start but stays empty until AddNew writes into it.
    std::filesystem::create_directories(new_folder());
    window = folder.OpenWindow();
    if (!window) return;
    const installer::Window::Controls& c = window->controls();
    for (int i = c.CD->count() - 1; i >= 0; --i)
      if (c.CD->item(i)->text() != QStringLiteral("Drivers.Component")) c.CD->item(i)->setSelected(true);
    c.Add->click();
  }
  std::filesystem::path new_folder() const { return folder.root() / "new"; }
  QString NewFolderText() const { return QString::fromStdString(new_folder().string()); }
  // Each databank written here has a Describtion starting with "new", so a test can tell which
  // folder a description came from.
  void AddNew(const QString& name) const {
    Folder::WriteDatabank(new_folder() / name.toStdString(), {"Describtion=new " + name});
  }

  Folder folder;
  std::unique_ptr<installer::Window> window;
};

}  // namespace

// The three ways of changing the source must all end in the same listing.
void BrowseHelpTest::newSource_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Browse") << "browse";
  QTest::newRow("typed, Enter") << "enter";
  QTest::newRow("typed, field left") << "leave";
}

void BrowseHelpTest::newSource() {
  QFETCH(QString, how);
  Scene scene;
  QVERIFY(scene.window);
  installer::Window& window = *scene.window;
  const installer::Window::Controls& c = window.controls();
  // The new folder holds Core spelled in lower case, a new Manual and Drivers, but no Reports.
  for (const char* name : {"core.component", "Manual.Component", "Drivers.Component"}) scene.AddNew(name);
  const QString old_source = c.Source->text();

  QStringList starts;
  // Stands in for the dialog: it records the folder it was asked to start from and answers the new
  // folder.
  window.choose_folder = [&](const QString& start) {
    starts << start;
    return scene.NewFolderText();
  };
  MessageBoxCatcher boxes;
  if (how == "browse") {
    QTest::mouseClick(c.BrowseSource, Qt::LeftButton);
    // Browse starts from the source field's current text.
    QCOMPARE(starts, QStringList{old_source});
  } else {
    c.Source->clear();
    QTest::keyClicks(c.Source, scene.NewFolderText());
    QCOMPARE(Items(*c.CD), (QStringList{"Drivers.Component"}));  // typing alone lists nothing
    if (how == "enter")
      QTest::keyClick(c.Source, Qt::Key_Return);
    else
      emit c.Source->editingFinished();
  }
  QCOMPARE(c.Source->text(), scene.NewFolderText());
  QCOMPARE(window.SourceFolder(), scene.new_folder().string());
  // RunPath equal to the new folder shows the listing reached the engine, not only the field.
  QCOMPARE(databank::RunPath(), scene.new_folder().string());  // listed: the engine has it now
  // Core stays chosen under the new folder's spelling; Reports is gone.
  QCOMPARE(Items(*c.Installed), QStringList{"core.component"});
  // Unchosen items are listed in name order; the chosen core stays out of this list.
  QCOMPARE(Items(*c.CD), (QStringList{"Drivers.Component", "Manual.Component"}));
  QVERIFY(c.InstallNow->isEnabled());
  QVERIFY(boxes.boxes().isEmpty());

  // Descriptions now come from the new folder.
  QVERIFY(installer_test::ClickItem(*c.CD, "Manual.Component"));
  // The description is read from the new folder's databank, not the old one.
  QCOMPARE(c.Describtion->text(), QStringLiteral("new Manual.Component"));
}

void BrowseHelpTest::leavingTheFieldUnchangedKeepsTheLists() {
  Scene scene;
  QVERIFY(scene.window);
  const installer::Window::Controls& c = scene.window->controls();
  scene.folder.AddDescriptor("Later.Component", {"Describtion=later"});
  // Leaving the field with its text unchanged does not list again, so Later.Component is not shown
  // yet.
  emit c.Source->editingFinished();
  QCOMPARE(Items(*c.CD), QStringList{"Drivers.Component"});
  // Enter lists the folder again even when its text is the same.
  QTest::keyClick(c.Source, Qt::Key_Return);
  QCOMPARE(Items(*c.CD), (QStringList{"Drivers.Component", "Later.Component"}));
  // Chosen components that still exist in the relisted folder stay chosen.
  QCOMPARE(Items(*c.Installed), (QStringList{"Core.Component", "Reports.Component"}));

  // A folder without components empties both lists and disables Install now.
  c.Source->setText(QString::fromStdString((scene.folder.root() / "missing").string()));
  QTest::keyClick(c.Source, Qt::Key_Return);
  // Both lists empty and Install now disabled.
  QCOMPARE(c.CD->count() + c.Installed->count(), 0);
  QVERIFY(!c.InstallNow->isEnabled());
}

void BrowseHelpTest::failedListingShowsOneBoxAndKeepsTheLists() {
  Scene scene;
  QVERIFY(scene.window);
  const installer::Window::Controls& c = scene.window->controls();
  // The platform's list function is swapped for one that always throws AccessDenied; real_list
  // keeps the original to restore later.
  auto& list = scene.folder.sandbox().platform().table.list;
  const auto real_list = list;
  list = [](const std::string& pattern) -> std::vector<std::string> {
    throw databank::Error(platform::ErrorKind::AccessDenied, "list", pattern, "Permission denied");
  };
  MessageBoxCatcher boxes;
  c.Source->setText(scene.NewFolderText());
  emit c.Source->editingFinished();
  emit c.Source->editingFinished();  // leaving the field again does not repeat the box
  QCOMPARE(boxes.boxes().size(), 1);
  const MessageBoxCatcher::Box& box = boxes.boxes().first();
  QCOMPARE(box.icon, QMessageBox::Warning);
  QVERIFY2(box.text.contains(scene.NewFolderText()), qPrintable(box.text));
  QVERIFY2(box.informative.contains(QStringLiteral("Permission denied")), qPrintable(box.informative));
  // A failed listing leaves both lists exactly as they were.
  QCOMPARE(Items(*c.CD), QStringList{"Drivers.Component"});
  QCOMPARE(Items(*c.Installed), (QStringList{"Core.Component", "Reports.Component"}));
  QTest::keyClick(c.Source, Qt::Key_Return);  // Enter tries again
  QCOMPARE(boxes.boxes().size(), 2);
  list = real_list;
  QTest::keyClick(c.Source, Qt::Key_Return);
  // With listing restored, the empty new folder lists without a box, and Installed empties since
  // no chosen component exists there.
  QCOMPARE(boxes.boxes().size(), 2);
  QCOMPARE(Items(*c.Installed), QStringList{});
}

void BrowseHelpTest::cancelledBrowseChangesNothing() {
  Scene scene;
  QVERIFY(scene.window);
  installer::Window& window = *scene.window;
  const installer::Window::Controls& c = window.controls();
  int asked = 0;
  // An empty answer counts as cancelling; each of the two buttons asks once.
  window.choose_folder = [&](const QString&) {
    ++asked;
    return QString();
  };
  const QString source = c.Source->text();
  MessageBoxCatcher boxes;
  for (QPushButton* button : {c.BrowseSource, c.BrowseDestination}) QTest::mouseClick(button, Qt::LeftButton);
  QCOMPARE(asked, 2);
  QCOMPARE(c.Source->text(), source);
  // The destination keeps its starting value.
  QCOMPARE(c.Destination->text(), QStringLiteral("C:\\OXU"));
  QCOMPARE(Items(*c.CD), QStringList{"Drivers.Component"});
  QCOMPARE(Items(*c.Installed), (QStringList{"Core.Component", "Reports.Component"}));
  QVERIFY(boxes.boxes().isEmpty());
}

void BrowseHelpTest::browseDestinationSetsOnlyTheField() {
  Scene scene;
  QVERIFY(scene.window);
  installer::Window& window = *scene.window;
  const installer::Window::Controls& c = window.controls();
  // Manual.Component is put in the new folder to show that choosing that folder as destination
  // lists nothing.
  scene.AddNew("Manual.Component");
  QString start;
  window.choose_folder = [&](const QString& from) {
    start = from;
    return scene.NewFolderText();
  };
  QTest::mouseClick(c.BrowseDestination, Qt::LeftButton);
  QCOMPARE(start, QStringLiteral("C:\\OXU"));
  QCOMPARE(c.Destination->text(), scene.NewFolderText());
  QCOMPARE(Items(*c.CD), QStringList{"Drivers.Component"});
  // The source folder is still the program folder.
  QCOMPARE(window.SourceFolder(), scene.folder.program_dir().string());
}

void BrowseHelpTest::help() {
  Folder folder;
  auto window = folder.OpenWindow();
  QVERIFY(window);
  MessageBoxCatcher boxes;
  QTest::mouseClick(window->controls().Help, Qt::LeftButton);
  QCOMPARE(boxes.boxes().size(), 1);
  const MessageBoxCatcher::Box& box = boxes.boxes().first();
  QCOMPARE(box.icon, QMessageBox::Information);
  QCOMPARE(box.title, QStringLiteral("Help on Install OXU"));
  QCOMPARE(box.text, QString::fromStdString(installer::HelpText()));
  QVERIFY(box.text.contains(QStringLiteral("Version ") + QString::fromLatin1(installer::Version())));
  // The window is still shown after the Help box.
  QVERIFY(window->isVisible());
}

QTEST_MAIN(BrowseHelpTest)
#include "browse_help_test.moc"
