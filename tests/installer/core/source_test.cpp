// A new install source listed again, the help text, and the text of a
// failed front-end step.
#include <gtest/gtest.h>

#include <stdexcept>

#include "databank/databank.h"
#include "installer/core/failure.h"
#include "installer/core/help.h"
#include "installer/core/source.h"
#include "platform/platform.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

class NewSourceTest : public RunTest {
 protected:
  void Folder(const char* folder, const Lines& names) {
    for (const std::string& name : names) WriteFile(sb.C(folder) / name, "Describtion=in " + std::string(folder) + "\r\n");
  }
};

TEST_F(NewSourceTest, AvailableFromTheNewFolderChosenOnlyWhatItAlsoHas) {
  Folder("new", {"Core.Component", "reports.Component", "Zeta.Component", "Manual.Component"});
  struct Case {
    Lines chosen;
    Lines available, kept;
  };
  const Case cases[] = {
      {{}, {"Core.Component", "Manual.Component", "reports.Component", "Zeta.Component"}, {}},
      {{"Zeta.Component", "Core.Component"}, {"Manual.Component", "reports.Component"},
       {"Core.Component", "Zeta.Component"}},
      // Gone from the new folder: dropped from both lists.
      {{"Drivers.Component", "Core.Component"}, {"Manual.Component", "reports.Component", "Zeta.Component"},
       {"Core.Component"}},
      // Another case takes the new folder's spelling; twice the same in two cases is one component.
      {{"REPORTS.Component", "Reports.Component"}, {"Core.Component", "Manual.Component", "Zeta.Component"},
       {"reports.Component"}},
      // Chosen names are taken as oxu-install takes them: without the extension too, never with it twice.
      {{"core", "Manual.Component.Component"}, {"Manual.Component", "reports.Component", "Zeta.Component"},
       {"Core.Component"}},
  };
  for (const Case& c : cases) {
    const installer::SourceListing listing = installer::ListNewSource(ui.session, "C:\\new", c.chosen);
    EXPECT_EQ(listing.available, c.available) << ::testing::PrintToString(c.chosen);
    EXPECT_EQ(listing.chosen, c.kept) << ::testing::PrintToString(c.chosen);
  }
}

TEST_F(NewSourceTest, DescriptorsThenResolveInTheNewFolder) {
  Folder("src", {"Core.Component"});
  Folder("new", {"Core.Component"});
  Start();
  EXPECT_EQ(installer::ComponentDescription(ui.session, "Core.Component"), "in src");
  installer::ListNewSource(ui.session, "C:\\new", {"Core.Component"});
  EXPECT_EQ(ui.session.Source(), "C:\\new");
  EXPECT_EQ(installer::ComponentDescription(ui.session, "Other.Component"), "");
  EXPECT_EQ(installer::ComponentDescription(ui.session, "Core.Component"), "in new");
}

// The engine's first use would set the run path to the program's folder:
// a folder chosen before it stays the source.
TEST_F(NewSourceTest, AChosenFolderOutlastsTheEnginesFirstUse) {
  Folder("new", {"Core.Component"});
  installer::ListNewSource(ui.session, "C:\\new", {});
  EXPECT_EQ(installer::ComponentDescription(ui.session, "Core.Component"), "in new");
  EXPECT_EQ(databank::RunPath(), "C:\\new");
}

TEST_F(NewSourceTest, AFolderThatDoesNotExistHoldsNothing) {
  const installer::SourceListing listing = installer::ListNewSource(ui.session, "C:\\missing", {"Core.Component"});
  EXPECT_EQ(listing.available, Lines{});
  EXPECT_EQ(listing.chosen, Lines{});
}

TEST_F(NewSourceTest, AFailedLookupThrowsAndNamesTheFolder) {
  Folder("src", {"Core.Component"});
  Folder("new", {"Core.Component"});
  Start();
  auto& list = sb.platform().table.list;
  const auto real_list = list;
  list = [](const std::string& pattern) -> std::vector<std::string> {
    throw databank::Error(platform::ErrorKind::AccessDenied, "list", pattern, "Permission denied");
  };
  try {
    installer::ListNewSource(ui.session, "C:\\new", {"Core.Component"});
    list = real_list;
    FAIL() << "the lookup failure went unnoticed";
  } catch (const databank::Error& error) {
    list = real_list;
    EXPECT_NE(error.path().find("new"), std::string::npos) << error.path();
  }
  // The source folder stays the one listed last.
  EXPECT_EQ(ui.session.Source(), "C:\\src");
  EXPECT_EQ(installer::ComponentDescription(ui.session, "Core.Component"), "in src");
}

TEST(IsNewSource, OnlyAnotherText) {
  EXPECT_FALSE(installer::IsNewSource("C:\\src", "C:\\src"));
  EXPECT_TRUE(installer::IsNewSource("C:\\src", "C:\\src2"));
  EXPECT_TRUE(installer::IsNewSource("C:\\src", ""));
}

TEST(HelpText, TellsWhatEveryPartDoesAndTheVersion) {
  const std::string text = installer::HelpText();
  for (const char* part : {"Available:", "To be installed:", "Add >>", "<< Remove", "Details", "Browse",
                           "Install now", "function-server databank", "OXU Install <yyyy-mm-dd hh-mm-ss>.log",
                           "oxu-install", "Esc"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_NE(text.find(std::string("Version ") + installer::Version()), std::string::npos);
  EXPECT_STRNE(installer::Version(), "");
  for (char c : text) EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << static_cast<int>(c);
}

TEST(DescribeFailure, NamesTheActionComponentFileAndCause) {
  const databank::Error error = [] {
    platform::OperationScope scope("Query");
    return databank::Error(platform::ErrorKind::AccessDenied, "open", "C:\\src\\A.Component", "Permission denied");
  }();
  installer::FailureText text = installer::DescribeFailure("read the description", "A.Component", error, "x");
  EXPECT_EQ(text.summary, "Could not read the description of the component \"A.Component\".");
  // The cause is the one of the end report, without the file named above it.
  EXPECT_EQ(text.details, "File: C:\\src\\A.Component\nCause: Permission denied (open)");
  EXPECT_EQ(installer::CauseText(error), "Permission denied (open C:\\src\\A.Component)");
  text = installer::DescribeFailure("list the components in \"C:\\src\"", "", std::runtime_error("bad"), "C:\\src");
  EXPECT_EQ(text.summary, "Could not list the components in \"C:\\src\".");
  EXPECT_EQ(text.details, "File: C:\\src\nCause: bad");
  // An error that names no file: the fallback is the file, the step the cause's.
  text = installer::DescribeFailure("read the details", "A.Component",
                                    databank::Error(platform::ErrorKind::Other, "lock", "", ""), "C:\\src\\A.Component");
  EXPECT_EQ(text.details, "File: C:\\src\\A.Component\nCause: lock");
}

}  // namespace
}  // namespace core_test
