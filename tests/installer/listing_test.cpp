// The load step: the install source field gets the program's directory and
// "Available:" lists the component descriptors found there.
#include <filesystem>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "databank/databank.h"
#include "installer/window.h"
#include "tests/installer/fixture.h"

using installer_test::Folder;
using installer_test::Items;
using installer_test::MessageBoxCatcher;

// Each slot builds a fresh Folder fixture, opens the installer window on it and checks what the
// load step put into the fields and lists. Most of them also require that the MessageBoxCatcher
// saw no box.
class ListingTest : public QObject {
  Q_OBJECT

 private slots:
  void listing_data();
  void listing();
  void missingProgramFolder();
  void loadReadsNoDescriptor();
  void programFolderOnAShare();
};

void ListingTest::listing_data() {
  // Entries of the program folder: a name ending in "/" is a folder.
  QTest::addColumn<QStringList>("entries");
  // The expected content of "Available:" in display order: names of regular, non-hidden files that
  // end in ".Component" in any case, each kept exactly as found on disk.
  QTest::addColumn<QStringList>("available");

  // Once case is ignored the order is Alpha, beta, delta, gamma, ZETA. The suffix also matches
  // whatever its case, as gamma.component and ZETA.COMPONENT show.
  QTest::newRow("sorted without regard to case, names kept as found")
      << QStringList{"beta.Component", "Alpha.Component", "gamma.component", "ZETA.COMPONENT", "delta.Component"}
      << QStringList{"Alpha.Component", "beta.Component", "delta.Component", "gamma.component", "ZETA.COMPONENT"};
  // Only a name ending in the suffix counts. "Core.Component.bak" ends elsewhere, and the bare
  // "Component" lacks the leading dot.
  QTest::newRow("other files are no components")
      << QStringList{"Core.Component", "Readme.txt", "Core.Component.bak", "Component", "oxu-installer"}
      << QStringList{"Core.Component"};
  // Both of these end in ".Component", yet neither is listed: one is a directory and the other
  // begins with a dot.
  QTest::newRow("folders and hidden files are no components")
      << QStringList{"Real.Component", "Folder.Component/", ".Hidden.Component"} << QStringList{"Real.Component"};
  // Blanks and inner dots stay part of the name, and "a.b" sorts first because "a" comes before
  // "O" once case is ignored.
  QTest::newRow("names with blanks and dots")
      << QStringList{"OXU Core 2.0.Component", "a.b.Component"} << QStringList{"a.b.Component", "OXU Core 2.0.Component"};
  QTest::newRow("empty folder") << QStringList{} << QStringList{};
  // Neither a text file nor a subfolder yields an item, so the list stays empty.
  QTest::newRow("only other files") << QStringList{"notes.txt", "Sub/"} << QStringList{};
}

void ListingTest::listing() {
  QFETCH(QStringList, entries);
  QFETCH(QStringList, available);

  Folder folder;
  for (const QString& entry : entries) {
    // A trailing "/" makes a directory, and chopped(1) drops the slash, so "Folder.Component/"
    // becomes a directory of that name. Every other entry, hidden ones included, is written as a
    // descriptor file.
    if (entry.endsWith('/'))
      std::filesystem::create_directory(folder.program_dir() / entry.chopped(1).toStdString());
    else
      folder.AddDescriptor(entry, {"Describtion=" + entry});
  }
  // Set up before OpenWindow, because the load runs while the window opens and the test later
  // requires that it raised no box.
  MessageBoxCatcher boxes;
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();
  QCOMPARE(Items(*c.CD), available);
  QCOMPARE(Items(*c.Installed), QStringList{});
  // The load selects nothing in "Available:".
  QVERIFY(c.CD->selectedItems().isEmpty());
  QVERIFY(c.InstallNow->isEnabled());  // enabled at start, though nothing is chosen
  QVERIFY(boxes.boxes().isEmpty());
}

void ListingTest::missingProgramFolder() {
  Folder folder;
  // A path under the fixture root that is never created is given to the platform layer as the
  // program directory.
  const std::filesystem::path missing = folder.root() / "no such folder";
  folder.sandbox().platform().SetProgramDir(missing.string());
  MessageBoxCatcher boxes;
  auto window = folder.OpenWindow();
  QVERIFY(window);
  // The field shows the missing path as given, and the load lists nothing without any message box.
  QCOMPARE(window->controls().Source->text(), QString::fromStdString(missing.string()));
  QCOMPARE(window->controls().CD->count(), 0);
  QVERIFY(boxes.boxes().isEmpty());
}

void ListingTest::loadReadsNoDescriptor() {
  Folder folder;
  folder.AddDescriptor("Core.Component", {"Describtion="});  // an empty entry a Query would remove
  auto window = folder.OpenWindow();
  QVERIFY(window);
  // The engine is not used yet: no first-use initialisation, no locator
  // written, the descriptor untouched.
  QCOMPARE(databank::TempDir(), std::string());
  QCOMPARE(databank::RunPath(), std::string());
  QVERIFY(!std::filesystem::exists(folder.C("FileLoc")));
  // The bytes are still exactly what AddDescriptor wrote, CRLF ending included, so the empty entry
  // was not removed during the load.
  QCOMPARE(Folder::Read(folder.program_dir() / "Core.Component"), std::string("Describtion=\r\n"));
  // Even without any engine call, the session's source folder is already the program directory.
  QCOMPARE(window->SourceFolder(), folder.program_dir().string());
}

// A program started from a network share lists the share's components and
// reads their descriptions there, never in the temporary folder, where a
// name beginning with "\\" would go.
void ListingTest::programFolderOnAShare() {
  Folder folder;
  // The share comes back both as a local native path and as its UNC name beginning with "\\".
  const oxu_test::Sandbox::Share share = folder.sandbox().MakeShare("oxu");
  Folder::WriteDatabank(share.native / "Core.Component", {"Describtion=From the share"});
  // This takes the server name out of the UNC path. For "\\host\share", the substring starts at
  // index 2 and find returns 6, so its length of 4 gives "host".
  const std::string server = share.unc.substr(2, share.unc.find('\\', 2) - 2);
  // A decoy with different text is placed at <tmp>/<server>/oxu. If the description were read
  // through the temporary folder, the label would show "Planted".
  std::filesystem::create_directories(std::filesystem::path(folder.sandbox().tmp()) / server / "oxu");
  Folder::WriteDatabank(std::filesystem::path(folder.sandbox().tmp()) / server / "oxu" / "Core.Component",
                        {"Describtion=Planted"});
  folder.sandbox().platform().SetProgramDir(share.unc);
  MessageBoxCatcher boxes;
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();
  QCOMPARE(c.Source->text(), QString::fromStdString(share.unc));
  QCOMPARE(Items(*c.CD), QStringList{"Core.Component"});
  QVERIFY(installer_test::ClickItem(*c.CD, "Core.Component"));
  // "From the share" proves the description was read from the share itself.
  QCOMPARE(c.Describtion->text(), QStringLiteral("From the share"));
  QVERIFY(boxes.boxes().isEmpty());
}

QTEST_MAIN(ListingTest)
#include "listing_test.moc"
