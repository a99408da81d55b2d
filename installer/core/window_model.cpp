/*
 * Keeps the installer window's state apart from its drawing: field texts, the available and chosen
 * lists, enabled flags, caption and progress. A WindowView draws parts by flag, processes events
 * and shows boxes. Each user action arrives as a call that changes the state and then asks the
 * view to redraw what changed. Install now runs the whole installation inside its call, with the
 * nested FrontEnd as the run's view of this model. Because the run processes events, clicks and a
 * close can arrive meanwhile; running_ and the stop flags govern these. The free functions place
 * controls and build message boxes.
 */
#include "installer/core/window_model.h"

#include <algorithm>
#include <cmath>

#include "installer/core/components.h"
#include "installer/core/failure.h"
#include "installer/core/source.h"
#include "installer/core/utf8.h"
#include "platform/platform.h"

namespace installer {
namespace {

using enum Control;
using K = ControlKind;

// There is one entry per control, in the Control enum's order: its name, kind, container and
// caption, then its place in twips, with left and top relative to its container.
constexpr ControlPlace kLayout[] = {
    {Image1, "Image1", K::Picture, Window, "", 0, 0, 3555, 6195, false, true},
    {Frame3, "Frame3", K::Frame, Window, "", 3600, 120, 6735, 6015},
    {Frame2, "Frame2", K::Frame, Frame3, "", 0, 240, 6615, 855},
    {Label1, "Label1", K::Label, Frame2, "Install source:", 120, 120, 1455, 255},
    {Source, "Source", K::TextBox, Frame2, "", 1680, 120, 4215, 285},
    {BrowseSource, "BrowseSource", K::Button, Frame2, "Browse", 5880, 120, 735, 285},
    {Label2, "Label2", K::Label, Frame2, "Install destination:", 120, 480, 1455, 255},
    {Destination, "Destination", K::TextBox, Frame2, "C:\\OXU", 1680, 480, 4215, 285},
    {BrowseDestination, "BrowseDestination", K::Button, Frame2, "Browse", 5880, 480, 735, 285},
    {Label3, "Label3", K::Label, Frame3, "Available:", 0, 1320, 2655, 255, true},
    {CD, "CD", K::List, Frame3, "", 0, 1560, 2655, 2790},
    {Add, "Add", K::Button, Frame3, "Add >>", 2760, 2040, 1095, 375},
    {Remove, "Remove", K::Button, Frame3, "<< Remove", 2760, 3000, 1095, 375},
    {Label4, "Label4", K::Label, Frame3, "To be installed:", 3960, 1320, 2655, 255, true},
    {Installed, "Installed", K::List, Frame3, "", 3960, 1560, 2655, 2790},
    {Describtion, "Describtion", K::Label, Frame3, "Program describtion", 0, 4440, 5535, 855, true, true, true},
    {Details, "Details", K::Button, Frame3, "Details", 5640, 4440, 975, 375},
    {Help, "Help", K::Button, Frame3, "Help", 5640, 4920, 975, 375},
    {Frame1, "Frame1", K::Frame, Frame3, "", 0, 5520, 6495, 375},
    {P, "P", K::ProgressBar, Frame1, "", 0, 0, 3855, 375},
    {InstallNow, "InstallNow", K::Button, Frame1, "Install now", 3960, 0, 1215, 375},
    {Exit, "Exit", K::Button, Frame1, "Exit", 5280, 0, 1215, 375},
};
// Together the two asserts guarantee that kLayout[i] describes control i, which lets PlaceOf index
// directly. A control added without its entry, or out of order, fails to compile.
static_assert(std::size(kLayout) == kControlCount);
static_assert([] {
  for (std::size_t i = 0; i < std::size(kLayout); ++i)
    if (static_cast<std::size_t>(kLayout[i].control) != i) return false;
  return true;
}());

std::string Joined(std::span<const std::string> lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

std::vector<std::string> Utf8Lines(const std::vector<std::string>& lines) {
  std::vector<std::string> converted;
  for (const std::string& line : lines) converted.push_back(Utf8FromDatabankValue(line));
  return converted;
}

std::vector<std::string> ProblemLines(const std::vector<Problem>& problems) {
  std::vector<std::string> lines;
  for (const Problem& problem : problems) lines.push_back(Utf8FromDatabankValue(DescribeProblem(problem)));
  return lines;
}

}  // namespace

std::span<const ControlPlace> Layout() { return kLayout; }

const ControlPlace& PlaceOf(Control control) { return kLayout[static_cast<std::size_t>(control)]; }

// Adds the offset of each container on the way up to the window. For example, Source sits at
// 1680,120 in Frame2, Frame2 sits at 0,240 in Frame3, and Frame3 sits at 3600,120 in the window,
// so Source's client place is 5280,480.
ControlPlace ClientPlace(Control control) {
  ControlPlace place = PlaceOf(control);
  for (Control c = place.container; c != Window; c = PlaceOf(c).container) {
    place.left += PlaceOf(c).left;
    place.top += PlaceOf(c).top;
  }
  return place;
}

// There are 1440 twips to an inch, and the result is rounded to the nearest pixel: 3555 twips at
// 96 dpi give 3555 × 96 / 1440 = 237 pixels.
int TwipsToPixels(int twips, double dpi) { return static_cast<int>(std::lround(twips * dpi / 1440.0)); }

// Shrinks from kTextPoints in steps of 0.25 until `fits` accepts. The search stops at the first
// size not above 6.0, which is returned even when it does not fit.
double LabelGroupPoints(const std::function<bool(double points)>& fits) {
  double points = kTextPoints;
  while (points > 6.0 && !fits(points)) points -= 0.25;
  return points;
}

// Up to `shown` lines appear in full. Beyond that, only the first `shown` appear plus a count of
// the rest, and with the details look every line goes into `detailed`. For example, 12 lines with
// shown at 10 give 10 lines, then "and 2 more, listed under the details."
Box ProblemsBox(const std::vector<std::string>& lines, BoxLook look, std::size_t shown) {
  Box box;
  box.text = ProblemSummary(lines.size());
  if (lines.size() <= shown) {
    box.informative = Joined(lines);
    return box;
  }
  box.informative = Joined(std::span(lines).first(shown)) + "\nand " + std::to_string(lines.size() - shown) +
                    (look == BoxLook::WithDetails ? " more, listed under the details." : " more.");
  if (look == BoxLook::WithDetails) box.detailed = Joined(lines);
  return box;
}

// Replaces ProblemsBox's summary text with the question and keeps the problem lines beneath it.
Box CheckQuestion(const std::vector<Problem>& problems, BoxLook look) {
  Box box = ProblemsBox(ProblemLines(problems), look);
  box.icon = BoxIcon::Warning;
  box.answers = BoxAnswers::InstallAnywayCancel;
  box.title = kCaptionEnd;
  box.text = "Some steps of this installation would fail.";
  box.details_complete = true;
  return box;
}

Box StopQuestion() {
  return {BoxIcon::Question, BoxAnswers::YesNo, kWindowTitle, "Stop the installation?",
          "The installation stops after the file being copied; what was installed and what was not is shown "
          "before the window closes.",
          {}};
}

// Gives no box for a run that neither finished nor was stopped, nor for one that finished with no
// problems and nothing needing a restart. For a stopped run, DescribeStop's first line becomes the
// heading and its other lines follow, then a blank line, the problem summary and the problem
// lines. Restart lines and the log come last.
std::optional<Box> RunEndBox(const RunResult& result, BoxLook look) {
  if (!result.finished && !result.stopped) return std::nullopt;
  const std::vector<std::string> restart = Utf8Lines(DescribeRestart(result));
  if (!result.stopped && result.problems.empty() && restart.empty()) return std::nullopt;
  Box box = ProblemsBox(ProblemLines(result.problems), look);
  if (result.stopped) {
    std::vector<std::string> lines = Utf8Lines(DescribeStop(result));
    const std::string heading = lines.front();
    lines.erase(lines.begin());
    if (!result.problems.empty()) lines.insert(lines.end(), {std::string(), box.text, box.informative});
    box.text = heading;
    box.informative = Joined(lines);
  }
  // One newline comes before the restart lines with the details look, and a blank line otherwise.
  // No separator is added when the text is still empty.
  const char* restart_gap = look == BoxLook::WithDetails ? "\n" : "\n\n";
  for (std::size_t i = 0; i < restart.size(); ++i)
    box.informative += (box.informative.empty() ? "" : i == 0 ? restart_gap : "\n") + restart[i];
  if (const std::string log = DescribeLog(result); !log.empty())
    box.informative += "\n\n" + Utf8FromDatabankValue(log);
  box.icon = BoxIcon::Warning;
  box.title = kCaptionEnd;
  // A stopped run's details list its problems, not which components it installed.
  box.details_complete = !result.stopped;
  return box;
}

// ---------------------------------------------------------------------------

// The window as the run sees it: the run reads the chosen list once, the
// folder fields at every copy, and shows its captions and progress through
// the model. Once the window has gone, the run calls nothing more.
class WindowModel::FrontEnd : public RunFrontEnd {
 public:
  explicit FrontEnd(WindowModel& model) : m_(model) {}
  // Set when the view's event processing reports the window gone; InstallNowPressed then returns
  // without touching this model.
  bool gone = false;

  int ChosenCount() override { return static_cast<int>(m_.chosen_.size()); }
  std::optional<std::string> ChosenAt(int index) override {
    if (index < 0 || index >= ChosenCount()) return std::nullopt;
    return m_.chosen_[static_cast<std::size_t>(index)];
  }
  Session& InstallSession() override { return m_.session_; }
  std::string DestinationFolder() override { return m_.destination_; }
  void SetCaption(const std::string& caption) override {
    m_.caption_ = Utf8FromDatabankValue(caption);
    m_.view_.Draw(kDrawCaption);
  }
  void SetProgressRange(int minimum, int maximum) override {
    // As a progress bar takes it: a range without room (an empty list gives
    // a maximum of 0) keeps the previous setting of that end.
    if (minimum < m_.progress_maximum_) m_.progress_minimum_ = minimum;
    if (maximum > m_.progress_minimum_) m_.progress_maximum_ = maximum;
    m_.view_.Draw(kDrawProgressRange);
  }
  void SetProgress(int value) override {
    m_.progress_value_ = value;
    m_.view_.Draw(kDrawProgressValue);
  }
  int ProgressMaximum() override { return m_.progress_maximum_; }
  bool ProcessEvents() override {
    gone = !m_.view_.ProcessEvents();
    return !gone;
  }
  bool StopRequested() override { return m_.stop_requested_; }
  bool InstallDespite(const std::vector<Problem>& problems) override {
    return m_.view_.Show(CheckQuestion(problems, m_.look_));
  }

 private:
  WindowModel& m_;
};

WindowModel::WindowModel(WindowView& view, BoxLook look)
    : view_(view), look_(look), destination_(PlaceOf(Destination).caption),
      description_(PlaceOf(Describtion).caption) {
  enabled_.fill(true);
}

WindowModel::~WindowModel() = default;

// Shows the program's folder as the source and lets the window draw before listing. If the window
// is gone by then, nothing is listed. On a failed listing, listed_source_ is not updated.
void WindowModel::Load() {
  FieldChanged(Source, platform::ProgramDir());
  view_.Draw(kDrawSource);
  if (!view_.ProcessEvents()) return;
  const std::string source = session_.Source();
  std::vector<std::string> names;
  if (!Guarded("list the components in \"" + source + "\"", {}, [&] { names = ListComponents(source); })) return;
  listed_source_ = source;
  available_ = std::move(names);
  view_.Draw(kDrawLists);
}

void WindowModel::FieldChanged(Control field, const std::string& text) {
  if (field == Destination) {
    destination_ = text;
    return;
  }
  session_.SetSource(text);
}

void WindowModel::SourceConfirmed(bool always) {
  // A confirmation that arrives while a listing is under way starts no second one.
  if (listing_) return;
  const std::string source = session_.Source();
  // With `always` false, a source that IsNewSource does not find new against the one last listed
  // is not listed again.
  if (!always && !IsNewSource(listed_source_, source)) return;
  listing_ = true;
  SourceListing listing;
  const bool listed = Guarded("list the components in \"" + source + "\"", {},
                              [&] { listing = ListNewSource(session_, source, chosen_); });
  listing_ = false;
  // A failed listing is not tried again each time the focus leaves the
  // field (its box was shown once); Enter and Browse try again.
  listed_source_ = source;
  if (!listed) return;
  available_ = std::move(listing.available);
  chosen_ = std::move(listing.chosen);
  // Install now is enabled exactly while something is chosen, and the listing may have changed the
  // chosen names.
  enabled_[static_cast<std::size_t>(InstallNow)] = !chosen_.empty();
  view_.Draw(kDrawLists | kDrawEnabled);
}

void WindowModel::FolderChosen(Control field, const std::string& folder) {
  // The window may show the folder already, as the system's chooser gave it.
  if (Field(field) != folder) {
    FieldChanged(field, folder);
    view_.Draw(field == Source ? kDrawSource : kDrawDestination);
  }
  if (field == Source) SourceConfirmed(true);
}

void WindowModel::Move(Control from, const std::function<bool(int index)>& selected) {
  if (!Enabled(from == CD ? Add : Remove)) return;
  std::vector<std::string>& source = from == CD ? available_ : chosen_;
  std::vector<std::string>& target = from == CD ? chosen_ : available_;
  // One item per scan: every move shifts the items after it, so each scan
  // starts again at index 0 (the remaining items keep their selection).
  for (;;) {
    const int index = FirstSelected(static_cast<int>(source.size()), selected);
    if (index < 0) break;
    std::string name = std::move(source[index]);
    source.erase(source.begin() + index);
    const auto less = [](const std::string& a, const std::string& b) { return ComponentNameLess(a, b); };
    // The target list stays sorted by ComponentNameLess, and upper_bound places a name after any
    // equal one. The view is told both indexes so it can move the item itself.
    const auto at = std::upper_bound(target.begin(), target.end(), name, less);
    const int to = static_cast<int>(at - target.begin());
    target.insert(at, std::move(name));
    view_.Moved(from, index, to);
    // A window gone in the middle of a move ends it without updating the enabled flags.
    if (!view_.ProcessEvents()) return;
  }
  enabled_[static_cast<std::size_t>(InstallNow)] = !chosen_.empty();
  view_.Draw(kDrawEnabled);
}

// A failed read leaves the description empty, which clears the one shown. The name is kept anyway,
// so Details reads about the component last clicked.
void WindowModel::ItemClicked(const std::string& name) {
  std::string description;
  Guarded("read the description", name, [&] { description = ComponentDescription(session_, name); });
  description_ = Utf8FromDatabankValue(description);
  described_ = name;
  view_.Draw(kDrawDescription);
}

void WindowModel::DetailsPressed() {
  const std::string name = described_;
  std::string details;
  if (!Guarded("read the details", name, [&] { details = ComponentDetails(session_, name); })) return;
  view_.Show({BoxIcon::Information, BoxAnswers::Ok, "Details on " + view_.EngineText(name),
              Utf8FromDatabankValue(details), {}, {}});
}

// `enabled` gives the view's current state of each control locked during the run. These states are
// saved here and restored after the run, so controls that were disabled before stay disabled.
void WindowModel::InstallNowPressed(const std::function<bool(Control)>& enabled) {
  // A second press (a double click, say) while a run goes on starts nothing.
  if (running_) return;
  running_ = true;
  stop_requested_ = close_after_run_ = false;
  for (std::size_t i = 0; i < kLockedDuringRun.size(); ++i) {
    enabled_before_run_[i] = enabled(kLockedDuringRun[i]);
    enabled_[static_cast<std::size_t>(kLockedDuringRun[i])] = false;
  }
  view_.Draw(kDrawEnabled);
  FrontEnd front_end(*this);
  RunResult result;
  // When Guarded reports a failure, no end box is shown, but the controls are still restored.
  const bool ran = Guarded("finish the installation", {}, [&] { result = RunInstallation(front_end); });
  if (front_end.gone) return;  // this model may have gone with its window
  if (ran)
    if (const std::optional<Box> box = RunEndBox(result, look_)) view_.Show(*box);
  running_ = false;
  for (std::size_t i = 0; i < kLockedDuringRun.size(); ++i)
    enabled_[static_cast<std::size_t>(kLockedDuringRun[i])] = enabled_before_run_[i];
  view_.Draw(kDrawEnabled);
  // A close asked during the run happens now, after the end box and with the controls restored.
  if (close_after_run_) view_.Close();
}

bool WindowModel::CloseAsked() {
  if (!running_) return true;
  // The run goes on in the events it processes: the window must stay until
  // it has ended, or its copies and registrations would go on unseen.
  if (stop_requested_) return false;
  // The run may have ended while the question was up, so running_ is tested again. A yes asks the
  // run to stop through StopRequested and has InstallNowPressed close the window once the run
  // returns.
  if (!view_.Show(StopQuestion()) || !running_) return false;
  stop_requested_ = close_after_run_ = true;
  return false;
}

void WindowModel::ShowFailure(const std::string& action, const std::string& component,
                              const std::exception& failure) {
  const FailureText text = DescribeFailure(action, component, failure, FailureFile(component, session_.Source()));
  view_.Show({BoxIcon::Warning, BoxAnswers::Ok, kWindowTitle, view_.EngineText(text.summary),
              view_.EngineText(text.details), {}});
}

}  // namespace installer
