// The installer window's behaviour without a display: scripts of events
// against the window model, on real descriptors in a fresh folder, as both
// windows (Qt and Win32) pass their events to it; the texts of its boxes;
// its layout in pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "installer/core/box_fit.h"
#include "installer/core/utf8.h"
#include "installer/core/window_model.h"
#include "platform/platform.h"
#include "tests/installer/core/run_fixture.h"

namespace core_test {
namespace {

using installer::Box;
using installer::BoxAnswers;
using installer::BoxLook;
using installer::Control;

// The window as a script sees it: answers its questions from a queue (none
// left: No, Cancel), records every box, every move and every caption, and
// while a run processes its events does what the script planned for the
// caption shown then.
class ScriptedWindow : public installer::WindowView {
 public:
  // Declared first, so it is built before every field below; a call back into the view from the
  // model's constructor would find those fields not yet constructed.
  installer::WindowModel model{*this, BoxLook::Plain};
  // Answers to questions, taken from the front one per question; Show answers false (No, Cancel)
  // once the queue is empty.
  std::vector<bool> answers;
  // Every box shown, Ok boxes included, in the order shown; the test compares "title: text" of
  // each.
  std::vector<Box> boxes;
  Lines moves;  // "CD 2>0": from index 2 of CD to index 0 of Installed
  // Counts each Draw that includes the caption part while the caption is kCaptionStart; every
  // script that presses Install now expects exactly 1.
  int runs = 0;
  // `closed` is set by Close or by the Exit step when CloseAsked agrees; `gone` makes
  // ProcessEvents report that the window went away.
  bool closed = false, gone = false;
  // Every script expects 0: after ProcessEvents has reported the window gone, the model must make
  // no further view call.
  int calls_after_gone = 0;
  // Steps of one caption run in the order they were added, since equal keys of a multimap keep
  // their insertion order.
  std::multimap<std::string, std::string> at_caption;  // caption -> step
  // Set by the fixture to its Do, so steps planned for a caption go through the same interpreter
  // as the script's own steps.
  std::function<void(const std::string&)> step;        // does one step of the script

  void Draw(unsigned parts) override {
    Called();
    // `parts` is a bit mask; only draws that include the caption are looked at.
    if ((parts & installer::kDrawCaption) && model.Caption() == installer::kCaptionStart) ++runs;
  }
  void Moved(Control list, int from, int to) override {
    Called();
    // Named after the list the item left; `from` and `to` are indexes before and after the move.
    moves.push_back((list == Control::CD ? "CD " : "Installed ") + std::to_string(from) + ">" + std::to_string(to));
  }
  bool Show(const Box& box) override {
    Called();
    boxes.push_back(box);
    // An Ok box asks nothing, so it consumes no answer and a queued "yes" stays for the next real
    // question.
    if (box.answers == BoxAnswers::Ok || answers.empty()) return false;
    const bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  bool ProcessEvents() override {
    Called();
    // All steps planned for the caption showing now; an empty range when none is planned.
    const auto [first, last] = at_caption.equal_range(model.Caption());
    Lines steps;
    for (auto it = first; it != last; ++it) steps.push_back(it->second);
    // Erased before any of them runs, so these steps run once, even if one of them leads back here
    // while the same caption still shows.
    at_caption.erase(first, last);
    for (const std::string& s : steps) step(s);
    // False tells the model its window is gone; the "gone" script expects the run to stop there
    // with the bar at 1 of 4.
    return !gone;
  }
  void Close() override {
    Called();
    closed = true;
  }
  // Identity: the scripted window treats engine bytes as already being display text.
  std::string EngineText(const std::string& bytes) override { return bytes; }

 private:
  // Counts any view call made once `gone` is set.
  void Called() { calls_after_gone += gone ? 1 : 0; }
};

// C:\src, the program's folder, holds five components; C:\new another source.
class WindowScriptTest : public RunTest {
 protected:
  // Four components are written with their descriptors, and a fifth is built below.
  WindowScriptTest() {
    Add({{"Core.Component", "Describtion=The core", "Details=All about the core", "Install_path=\\Core",
          "File1=\\core.bin", "Add_to_FS=yes", "OXU_title=Core"},
         {"Manual.Component", "Describtion=The manual", "Install_path=\\Manual", "File1=\\manual.txt"},
         {"Reports.Component", "Describtion=Reports", "Install_path=\\Reports", "File1=\\r1.bin", "File2=\\r2.bin"},
         {"Broken.Component", "Describtion=Broken", "Install_path=\\Broken", "File1=\\gone.bin"}});
    Descriptor many = {"Many.Component", "Install_path=\\Many"};  // no folder Many in C:\OXU
    // Fourteen file entries, File1 to File14; the script table expects a run of this component to
    // end with 14 problems.
    for (int i = 1; i <= 14; ++i) many.push_back("File" + std::to_string(i) + "=\\m" + std::to_string(i) + ".bin");
    Add({many});
    // With its only file gone from the source, Broken.Component fails the check before a run.
    fs::remove(sb.C("src") / "gone.bin");
    MakeFolders({"OXU\\Core", "OXU\\Manual", "OXU\\Reports", "OXU\\Broken"});
    // The lower-case spelling is what a new source keeps, so chosen "Core.Component" comes back as
    // "core.component".
    WriteFile(sb.C("new") / "core.component", "Describtion=new core\r\n");
    WriteFile(sb.C("new") / "Drivers.Component", "Describtion=Drivers\r\n");
    // The model's Load lists the program's folder; after it, the CD list holds kAll.
    sb.platform().SetProgramDir("C:\\src");
    w.step = [this](const std::string& s) { Do(s); };
  }

  // One step: "select CD A B" (the selection of a list), "Add", "Remove",
  // "click A", "Details", "InstallNow", "Exit", "source TEXT", "Enter",
  // "Leave", "browse Source|Destination FOLDER", "yes" / "no" (the answer
  // to the next question), "at CAPTION|STEP" (during a run, when CAPTION
  // shows), "gone" (the window goes away), "file NAME" (a new descriptor in
  // C:\new), "deny lists" (listing a folder fails), "disabled?" (notes
  // the disabled controls in `during`).
  void Do(const std::string& step) {
    std::istringstream words(step);
    std::string verb, rest;
    words >> verb;
    // `rest` keeps its inner spaces, as in "at Install OXU; Copying file \core.bin|disabled?".
    std::getline(words >> std::ws, rest);
    auto& m = w.model;
    // The first word names the list: "CD" is the CD list, any other word is Installed.
    if (verb == "select") {
      std::istringstream names(rest);
      std::string list, name;
      names >> list;
      // Replaced, not added to: each select starts a fresh selection.
      selection = Lines();
      while (names >> name) selection.push_back(name);
      selected_list = list == "CD" ? Control::CD : Control::Installed;
    } else if (verb == "Add" || verb == "Remove") {
      const Control from = verb == "Add" ? Control::CD : Control::Installed;
      // The predicate is asked per index of the source list. An item counts as selected only if
      // the selection was made in that list, so "select CD X" followed by "Remove" moves nothing.
      m.Move(from, [&](int index) {
        const std::string& item = m.Items(from)[static_cast<std::size_t>(index)];
        return from == selected_list && std::find(selection.begin(), selection.end(), item) != selection.end();
      });
      // Cleared after every move, so a second Add with no new select moves nothing.
      selection.clear();
    } else if (verb == "click") {
      m.ItemClicked(rest);
    } else if (verb == "Details") {
      m.DetailsPressed();
    } else if (verb == "InstallNow") {
      // The model's own enabled state is passed as the state a window would show.
      m.InstallNowPressed([&](Control control) { return m.Enabled(control); });  // as a window shows them
    } else if (verb == "Exit") {
      // The model may also call Close itself, which sets the same flag.
      if (m.CloseAsked()) w.closed = true;
    } else if (verb == "source") {
      m.FieldChanged(Control::Source, rest);
    } else if (verb == "Enter" || verb == "Leave") {
      // Enter passes true and Leave passes false; the scripts show Leave lists a changed text
      // once, while Enter lists again every time.
      m.SourceConfirmed(verb == "Enter");
    } else if (verb == "browse") {
      const std::size_t blank = rest.find(' ');
      // Any first word other than "Source" picks the Destination field.
      const Control field = rest.substr(0, blank) == "Source" ? Control::Source : Control::Destination;
      m.FolderChosen(field, rest.substr(blank + 1));
    } else if (verb == "yes" || verb == "no") {
      w.answers.push_back(verb == "yes");
    } else if (verb == "at") {
      // Split at the first '|': the caption before it may contain spaces and ';', and the step
      // after it is stored for ProcessEvents.
      w.at_caption.emplace(rest.substr(0, rest.find('|')), rest.substr(rest.find('|') + 1));
    } else if (verb == "gone") {
      w.gone = true;
    } else if (verb == "file") {
      WriteFile(sb.C("new") / rest, "Describtion=" + rest + "\r\n");
    } else if (verb == "deny") {
      // Replaces listing on the platform for the rest of the script: every later listing throws
      // AccessDenied.
      sb.platform().table.list = [](const std::string& pattern) -> std::vector<std::string> {
        throw platform::Error(platform::ErrorKind::AccessDenied, "list", pattern, "Permission denied");
      };
    } else if (verb == "disabled?") {
      // A snapshot at that moment; the test compares it with Script::during.
      during = Disabled();
    } else {
      ADD_FAILURE() << "unknown step: " << step;
    }
  }

  std::string Disabled() const {
    // Names of disabled controls, comma-separated, in Layout() order; that order produces kLocked.
    std::string names;
    for (const installer::ControlPlace& place : installer::Layout())
      if (!w.model.Enabled(place.control)) names += (names.empty() ? "" : ",") + std::string(place.name);
    // "none" when every control is enabled.
    return names.empty() ? "none" : names;
  }

  // The state a user sees besides the lists and boxes, in one line.
  std::string State() const {
    const auto& m = w.model;
    // Produces text such as "disabled:InstallNow runs:1 bar:0-4@4 closed"; " closed" appears only
    // once the window has closed.
    return "disabled:" + Disabled() + " runs:" + std::to_string(w.runs) + " bar:" +
           std::to_string(m.ProgressMinimum()) + "-" + std::to_string(m.ProgressMaximum()) + "@" +
           std::to_string(m.ProgressValue()) + (w.closed ? " closed" : "");
  }

  ScriptedWindow w;
  Lines selection;
  // Which list the last select named; Add and Remove compare it with the list they move from.
  Control selected_list = Control::CD;
  // Stays empty unless a "disabled?" step ran.
  std::string during;
};

// The CD list after Load: all five components of C:\src, in the sorted order the model keeps.
const Lines kAll = {"Broken.Component", "Core.Component", "Manual.Component", "Many.Component", "Reports.Component"};
// The state after Load alone: nothing is disabled, there have been no runs, and the bar is at 0 of
// 0-100.
const std::string kIdle = "disabled:none runs:0 bar:0-100@0";
// The controls a run locks, in Layout() order, as Disabled() would list them.
const std::string kLocked = "Source,BrowseSource,Destination,BrowseDestination,Add,Remove,InstallNow";

struct Script {
  const char* name;
  // Every field besides name and steps has the default that Load alone leaves.
  Lines steps;  // after the load step
  Lines available = kAll, chosen = {};
  std::string state = kIdle;
  Lines boxes = {};  // "title: text" of each box shown
  Lines installed = {};
  // The description label's text before any click.
  std::string description = "Program describtion";
  // nullopt leaves the moves unchecked; Lines{} demands that no move happened.
  std::optional<Lines> moves = std::nullopt;
  // Checked only when not empty, and then against the last box shown.
  std::string informative = {};  // a part of the last box's informative text
  std::string during = {};        // the disabled controls at "disabled?"
};

// Each script is run from a fresh fixture; `.installed` lists each file under C:\OXU as
// "path=content".
const Script kScripts[] = {
    {.name = "Add with nothing selected disables Install now",
     .steps = {"Add"},
     .state = "disabled:InstallNow runs:0 bar:0-100@0",
     .moves = Lines{}},
    {.name = "selected items move one at a time to their sorted places",
     .steps = {"select CD Manual.Component Reports.Component", "Add", "select CD Core.Component", "Add"},
     .available = {"Broken.Component", "Many.Component"},
     .chosen = {"Core.Component", "Manual.Component", "Reports.Component"},
     .moves = Lines{"CD 2>0", "CD 3>1", "CD 1>0"}},
    {.name = "a move that empties To be installed: disables Install now",
     .steps = {"select CD Core.Component", "Add", "select Installed Core.Component", "Remove"},
     .state = "disabled:InstallNow runs:0 bar:0-100@0",
     .moves = Lines{"CD 1>0", "Installed 0>1"}},
    {.name = "a click shows the description, Details the details",
     .steps = {"click Core.Component", "Details"},
     .boxes = {"Details on Core.Component: All about the core"},
     .description = "The core"},
    {.name = "Details before any click: an empty box, and the label keeps its caption",
     .steps = {"Details"},
     .boxes = {"Details on : "}},
    {.name = "a new source while items are chosen keeps what the new folder also has, in its spelling",
     .steps = {"select CD Core.Component Reports.Component", "Add", "source C:\\new", "Enter"},
     .available = {"Drivers.Component"},
     .chosen = {"core.component"}},
    {.name = "leaving the field lists a changed text once",
     .steps = {"source C:\\new", "Leave", "file Extra.Component", "Leave"},
     .available = {"core.component", "Drivers.Component"},
     .state = "disabled:InstallNow runs:0 bar:0-100@0"},
    {.name = "Enter lists the folder again",
     .steps = {"source C:\\new", "Leave", "file Extra.Component", "Enter"},
     .available = {"core.component", "Drivers.Component", "Extra.Component"},
     .state = "disabled:InstallNow runs:0 bar:0-100@0"},
    {.name = "Browse for the source lists it; for the destination it lists nothing",
     .steps = {"select CD Core.Component", "Add", "browse Destination C:\\new", "browse Source C:\\new"},
     .available = {"Drivers.Component"},
     .chosen = {"core.component"}},
    {.name = "a failed listing shows one box, leaving again none, Enter tries again; the lists stay",
     .steps = {"deny lists", "source C:\\new", "Leave", "Leave", "Enter"},
     .boxes = {"Install OXU: Could not list the components in \"C:\\new\".",
               "Install OXU: Could not list the components in \"C:\\new\"."},
     .informative = "Permission denied"},
    {.name = "Install now installs what is chosen, and the locked controls come back",
     .steps = {"select CD Core.Component Manual.Component", "Add", "at Install OXU; Copying file \\core.bin|disabled?",
               "InstallNow"},
     .available = {"Broken.Component", "Many.Component", "Reports.Component"},
     .chosen = {"Core.Component", "Manual.Component"},
     .state = "disabled:none runs:1 bar:0-4@4",
     .installed = {"Core/core.bin=content of \\core.bin", "Manual/manual.txt=content of \\manual.txt"},
     .during = kLocked},
    {.name = "during a run Add does nothing and Install now starts no second run",
     .steps = {"select CD Core.Component", "Add", "at Install OXU; Copying file \\core.bin|select CD Manual.Component",
               "at Install OXU; Copying file \\core.bin|Add", "at Install OXU; Copying file \\core.bin|InstallNow",
               "InstallNow"},
     .available = {"Broken.Component", "Manual.Component", "Many.Component", "Reports.Component"},
     .chosen = {"Core.Component"},
     .state = "disabled:none runs:1 bar:0-2@2",
     .installed = {"Core/core.bin=content of \\core.bin"},
     .moves = Lines{"CD 1>0"}},
    {.name = "Install now, Exit, No: the run goes on and the window stays",
     .steps = {"select CD Core.Component Manual.Component", "Add", "no",
               "at Install OXU; Installing Manual.Component|Exit", "InstallNow"},
     .available = {"Broken.Component", "Many.Component", "Reports.Component"},
     .chosen = {"Core.Component", "Manual.Component"},
     .state = "disabled:none runs:1 bar:0-4@4",
     .boxes = {"Install OXU: Stop the installation?"},
     .installed = {"Core/core.bin=content of \\core.bin", "Manual/manual.txt=content of \\manual.txt"}},
    {.name = "Exit, Yes: the run stops after the file being copied, is asked once, reports and closes",
     .steps = {"select CD Core.Component Reports.Component", "Add", "yes",
               "at Install OXU; Copying file \\r1.bin|Exit", "at Install OXU; Copying file \\r1.bin|Exit",
               "InstallNow"},
     .available = {"Broken.Component", "Manual.Component", "Many.Component"},
     .chosen = {"Core.Component", "Reports.Component"},
     .state = "disabled:none runs:1 bar:0-4@1 closed",
     .boxes = {"Install OXU: Stop the installation?", "Install OXU: The installation was stopped."},
     .installed = {"Core/core.bin=content of \\core.bin", "Reports/r1.bin=content of \\r1.bin"},
     .informative = "Not installed: Core.Component (its files copied, not registered), Reports.Component (stopped "
                    "after copying 1 file).\n\nThe installation log: "},
    {.name = "a check that fails, then Cancel: nothing is copied and no end box follows",
     .steps = {"select CD Broken.Component Core.Component", "Add", "no", "InstallNow"},
     .available = {"Manual.Component", "Many.Component", "Reports.Component"},
     .chosen = {"Broken.Component", "Core.Component"},
     .state = "disabled:none runs:1 bar:0-4@4",
     .boxes = {"Install OXU: Some steps of this installation would fail."},
     .informative = "Broken.Component: file \"\\gone.bin\""},
    {.name = "a check that fails, then Install anyway: the rest is installed, the end box lists the failure",
     .steps = {"select CD Broken.Component Core.Component", "Add", "yes", "InstallNow"},
     .available = {"Manual.Component", "Many.Component", "Reports.Component"},
     .chosen = {"Broken.Component", "Core.Component"},
     .state = "disabled:none runs:1 bar:0-4@4",
     .boxes = {"Install OXU: Some steps of this installation would fail.",
               "Install OXU: The installation ended with 1 problem."},
     .installed = {"Core/core.bin=content of \\core.bin"},
     .informative = "Broken.Component: file \"\\gone.bin\""},
    {.name = "a run that ends with 14 problems lists 12 and how many more, then the log",
     .steps = {"select CD Many.Component", "Add", "yes", "InstallNow"},
     .available = {"Broken.Component", "Core.Component", "Manual.Component", "Reports.Component"},
     .chosen = {"Many.Component"},
     .state = "disabled:none runs:1 bar:0-2@2",
     .boxes = {"Install OXU: Some steps of this installation would fail.",
               "Install OXU: The installation ended with 14 problems."},
     .informative = "\nand 2 more.\n\nThe installation log: "},
    {.name = "a run of an empty list: the bar keeps its range and ends full, no box",
     .steps = {"InstallNow"},
     .state = "disabled:none runs:1 bar:0-100@100"},
    {.name = "a run started with Install now disabled leaves it disabled",
     .steps = {"select CD Core.Component", "Add", "select Installed Core.Component", "Remove", "InstallNow"},
     .state = "disabled:InstallNow runs:1 bar:0-100@100"},
    {.name = "the window goes away during a run: the run ends there and nothing more is shown",
     .steps = {"select CD Core.Component Manual.Component", "Add", "at Install OXU; Installing Manual.Component|gone",
               "InstallNow"},
     .available = {"Broken.Component", "Many.Component", "Reports.Component"},
     .chosen = {"Core.Component", "Manual.Component"},
     .state = "disabled:" + kLocked + " runs:1 bar:0-4@1",
     .installed = {"Core/core.bin=content of \\core.bin"}},
};

// Lets gtest print a script parameter by its name.
void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

class WindowScripts : public WindowScriptTest, public ::testing::WithParamInterface<Script> {};

TEST_P(WindowScripts, EndInTheirState) {
  const Script& script = GetParam();
  SCOPED_TRACE(script.name);
  // Load comes before every script's steps; Script::steps lists only what follows it.
  w.model.Load();
  for (const std::string& step : script.steps) Do(step);
  const auto& m = w.model;
  EXPECT_EQ(m.Items(Control::CD), script.available);
  EXPECT_EQ(m.Items(Control::Installed), script.chosen);
  EXPECT_EQ(State(), script.state);
  Lines boxes;
  for (const Box& box : w.boxes) boxes.push_back(box.title + ": " + box.text);
  EXPECT_EQ(boxes, script.boxes);
  // Only files made by a run show up here; a script that copies nothing expects an empty tree.
  EXPECT_EQ(Tree(sb.C("OXU")), script.installed);
  EXPECT_EQ(m.Description(), script.description);
  if (script.moves) {
    EXPECT_EQ(w.moves, *script.moves);
  }
  if (!script.informative.empty()) {
    ASSERT_FALSE(w.boxes.empty());
    EXPECT_NE(w.boxes.back().informative.find(script.informative), std::string::npos) << w.boxes.back().informative;
  }
  EXPECT_EQ(during, script.during);
  // Holds for every script, not only "gone".
  EXPECT_EQ(w.calls_after_gone, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowScripts, ::testing::ValuesIn(kScripts));

Lines Split(const std::string& text) {
  // Lines separated by '\n'; a trailing newline adds no empty line, and empty text gives no lines.
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The Win32 window shows boxes plain: a count of the lines left out, no details.
TEST(WindowBoxesTest, ProblemListsKeepTwelveLines) {
  // `informative_lines` counts the lines of the informative text; `detailed_lines` counts the
  // lines of the detailed text.
  struct Case {
    std::size_t problems;
    BoxLook look;
    std::size_t informative_lines;
    std::string last_line;
    std::size_t detailed_lines;
  };
  // Up to 12 problems are listed as they are. At 13, Plain shows 12 lines and "and 1 more." (13
  // lines); WithDetails shows 12 and points to the details, which hold all 14.
  const Case cases[] = {
      {1, BoxLook::Plain, 1, "problem 1", 0},
      {12, BoxLook::Plain, 12, "problem 12", 0},
      {13, BoxLook::Plain, 13, "and 1 more.", 0},
      {14, BoxLook::WithDetails, 13, "and 2 more, listed under the details.", 14},
  };
  for (const Case& c : cases) {
    Lines lines;
    for (std::size_t i = 1; i <= c.problems; ++i) lines.push_back("problem " + std::to_string(i));
    const Box box = installer::ProblemsBox(lines, c.look);
    SCOPED_TRACE(box.informative);
    EXPECT_EQ(box.text, installer::ProblemSummary(c.problems));
    const Lines shown = Split(box.informative);
    ASSERT_EQ(shown.size(), c.informative_lines);
    EXPECT_EQ(shown.front(), "problem 1");
    EXPECT_EQ(shown.back(), c.last_line);
    EXPECT_EQ(Split(box.detailed).size(), c.detailed_lines);
  }
}

TEST(WindowBoxesTest, EndOfRunSetsOffRestartLinesByLook) {
  installer::Problem unregistered;
  unregistered.kind = installer::ProblemKind::NoFunctionServer;
  unregistered.component = "A.Component";
  installer::RunResult result;
  result.problems = {unregistered};
  result.at_restart = {"C:\\OXU\\a.dll"};
  result.log_path = "C:\\tmp\\run.log";
  const std::string problem = installer::DescribeProblem(result.problems.front());
  // The restart lines end with the list of waiting files, one per line.
  const std::string restart = installer::DescribeRestart(result).front() + "\nC:\\OXU\\a.dll";
  const std::string log = "\n\nThe installation log: C:\\tmp\\run.log";

  const std::optional<Box> plain = installer::RunEndBox(result, BoxLook::Plain);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->text, "The installation ended with 1 problem.");
  // Plain sets the restart lines off from the problems with a blank line.
  EXPECT_EQ(plain->informative, problem + "\n\n" + restart + log);
  const std::optional<Box> with_details = installer::RunEndBox(result, BoxLook::WithDetails);
  ASSERT_TRUE(with_details);
  // WithDetails uses a single newline instead.
  EXPECT_EQ(with_details->informative, problem + "\n" + restart + log);

  // Files waiting for a restart alone make a box too.
  result.problems.clear();
  const std::optional<Box> restart_only = installer::RunEndBox(result, BoxLook::Plain);
  ASSERT_TRUE(restart_only);
  EXPECT_EQ(restart_only->informative, restart + log);

  // No box: a run without problems, one whose window went away, one cancelled by the check.
  result.at_restart.clear();
  EXPECT_FALSE(installer::RunEndBox(result, BoxLook::Plain));
  result.problems = {unregistered};
  // A run that did not finish shows no box, even with problems.
  result.finished = false;
  EXPECT_FALSE(installer::RunEndBox(result, BoxLook::Plain));
  result = {};
  // A run cancelled at the check shows no box, though it has check problems.
  result.cancelled = true;
  result.check_problems = {unregistered};
  EXPECT_FALSE(installer::RunEndBox(result, BoxLook::Plain));
}

// Boxes fitted to a screen, measured in a font of 10 pixels a character.
int TenPixels(std::string_view text) {
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so each code point is 10
  // pixels; the three-byte ellipsis "…" measures 10.
  return 10 * static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(BoxFitTest, LinesAreCutToTheWidthAndTheRows) {
  struct Case {
    const char* what;
    std::string text;
    int max_rows;
    std::string shown;
    Lines cut;
  };
  // `word` is 300 pixels wide in this font; `words` is 500 characters of "word ".
  const std::string word(30, 'x'), words = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "word ";
    return s;
  }();
  // The box is 100 pixels wide here, so a 30-x word keeps 8 x's and an ellipsis. A line longer
  // than four rows keeps 38 characters and an ellipsis. Lines past `max_rows` are dropped whole,
  // and the last kept line carries the ellipsis.
  const Case cases[] = {
      {"short lines stay", "one\ntwo", 5, "one\ntwo", {}},
      {"a word wider than the box is cut", word, 5, "xxxxxxxx\xe2\x80\xa6", {word}},
      {"a line of more than four rows is cut", words, 5, words.substr(0, 38) + "\xe2\x80\xa6", {words}},
      {"lines beyond the rows are left out, marked on the last one", "a\nb\nc\nd", 2, "a\nb\xe2\x80\xa6",
       {"c\nd"}},
  };
  for (const Case& c : cases) {
    Lines cut;
    // `cut` receives each original line that was shortened or left out, with left-out lines joined
    // by '\n'; it stays empty when everything fits.
    EXPECT_EQ(installer::FitLines(c.text, TenPixels, 100, 100, c.max_rows, &cut), c.shown) << c.what;
    EXPECT_EQ(cut, c.cut) << c.what;
  }
}

TEST(BoxFitTest, WhatIsCutGoesToTheDetails) {
  std::string lines;
  // "1" to "20", joined by '\n' with no trailing newline.
  for (int i = 1; i <= 20; ++i) lines += (i > 1 ? "\n" : "") + std::to_string(i);
  const auto fit = [&](const std::string& detailed, bool complete) {
    // 8 rows of 20 pixels on a screen of 400 by 400: the informative text gets what the text leaves.
    return installer::FitBox({"Title", lines, detailed}, complete, 400, 400, 20, TenPixels);
  };
  // Nothing needs cutting, so FitBox returns nullopt and the box is shown as it is.
  EXPECT_FALSE(installer::FitBox({"Title", "1\n2", ""}, false, 400, 400, 20, TenPixels));
  const std::optional<installer::BoxTexts> cut = fit("", false);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->text, "Title");
  EXPECT_EQ(cut->informative, "1\n2\n3\n4\n5\n6\n7\xe2\x80\xa6");
  EXPECT_EQ(cut->detailed, "Title\n\n" + lines);
  // When cut and not complete, the details become the title, a blank line, the full informative
  // text, then the given details after another blank line.
  EXPECT_EQ(fit("every line", false)->detailed, "Title\n\n" + lines + "\n\nevery line");
  // With `complete` set, details that are given are kept as they are; empty details are still
  // filled from the title and the informative text.
  EXPECT_EQ(fit("every line", true)->detailed, "every line");
  EXPECT_EQ(fit("", true)->detailed, "Title\n\n" + lines);
}

TEST(WindowTextTest, DatabankValuesAsUtf8) {
  struct Case {
    const char* what;
    std::string bytes, utf8;
  };
  // Valid UTF-8 stays as it is. Once any sequence is invalid, the whole value is read as
  // Windows-1252, one character per byte, so the ASCII part stays and each bad byte becomes its
  // own character.
  const Case cases[] = {
      {"ASCII", "Core files", "Core files"},
      {"UTF-8 as it is", "Vollst\xc3\xa4ndig \xf0\x9f\x98\x80", "Vollst\xc3\xa4ndig \xf0\x9f\x98\x80"},
      {"Windows-1252", "Caf\xe9 \x80", "Caf\xc3\xa9 \xe2\x82\xac"},
      {"a byte Windows-1252 leaves free keeps its value", "\x81", "\xc2\x81"},
      {"an overlong form is no UTF-8", "\xc0\x80", "\xc3\x80\xe2\x82\xac"},
      {"an encoded surrogate is no UTF-8", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},
      {"a sequence cut short is no UTF-8", "ab\xe2\x82", "ab\xc3\xa2\xe2\x80\x9a"},
      {"beyond U+10FFFF is no UTF-8", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"},
      {"empty", "", ""},
  };
  // An empty value stays empty.
  for (const Case& c : cases) EXPECT_EQ(installer::Utf8FromDatabankValue(c.bytes), c.utf8) << c.what;
}

// Pixels in the client area, as the Win32 window places its controls (its
// end-to-end test clicks at these places) and the Qt window sizes itself.
TEST(WindowLayoutTest, ControlsInPixels) {
  struct Case {
    Control control;
    double dpi;
    int left, top, width, height;
  };
  // 1440 twips make an inch, so a pixel is 15 twips at 96 dpi and 10 at 144; the 144-dpi Add case
  // shows half pixels rounding up.
  const Case cases[] = {
      {Control::CD, 96, 240, 112, 177, 186},
      {Control::Add, 96, 424, 144, 73, 25},
      {Control::Details, 96, 616, 304, 65, 25},
      {Control::Describtion, 96, 240, 304, 369, 57},
      {Control::BrowseSource, 96, 632, 32, 49, 19},
      {Control::BrowseDestination, 96, 632, 56, 49, 19},
      {Control::Exit, 96, 592, 376, 81, 25},
      {Control::Image1, 96, 0, 0, 237, 413},
      {Control::Add, 144, 636, 216, 110, 38},  // half pixels round up
  };
  for (const Case& c : cases) {
    const installer::ControlPlace place = installer::ClientPlace(c.control);
    SCOPED_TRACE(place.name);
    EXPECT_EQ(installer::TwipsToPixels(place.left, c.dpi), c.left);
    EXPECT_EQ(installer::TwipsToPixels(place.top, c.dpi), c.top);
    EXPECT_EQ(installer::TwipsToPixels(place.width, c.dpi), c.width);
    EXPECT_EQ(installer::TwipsToPixels(place.height, c.dpi), c.height);
  }
  // The client area is 684 by 414 pixels at 96 dpi.
  EXPECT_EQ(installer::TwipsToPixels(installer::kClientWidth, 96), 684);
  EXPECT_EQ(installer::TwipsToPixels(installer::kClientHeight, 96), 414);
}

// Both windows size the label groups' font by one rule: the layout's 8
// points, a quarter point smaller each time, never below 6.
TEST(WindowLayoutTest, LabelGroupsShrinkTheirFontUntilTheCaptionsFit) {
  struct Case {
    double widest_that_fits;  // the largest size at which the captions fit
    double points;
  };
  // Sizes are tried from 8 points down in quarter points, and the first that fits is kept. At 7.9,
  // 8 fails and 7.75 fits; at 2.0, nothing fits and 6 is returned.
  const Case cases[] = {{12.0, 8.0}, {8.0, 8.0}, {7.9, 7.75}, {7.0, 7.0}, {6.3, 6.25}, {6.0, 6.0}, {2.0, 6.0}};
  for (const Case& c : cases) {
    int tries = 0;
    const double points = installer::LabelGroupPoints([&](double size) {
      ++tries;
      return size <= c.widest_that_fits;
    });
    EXPECT_DOUBLE_EQ(points, c.points) << c.widest_that_fits;
    // From 8 down to 6 in quarter points is 9 sizes, so the callback is asked at most 9 times.
    EXPECT_LE(tries, 9) << c.widest_that_fits;
  }
}

}  // namespace
}  // namespace core_test
