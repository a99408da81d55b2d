// The installer window without its toolkit: the state of its controls and
// the rules of its events, for both windows (the Qt window, installer/, and
// the Win32 window, installer/win32/) and for tests, which drive it as
// scripts of events without a display.
//
// A window creates its controls from the layout table, passes each event to
// the model with what it read from its controls, and draws what the model
// says has changed (WindowView). The model calls the core: it lists the
// install source folder, reads descriptions and details, and is the front
// end of the installation run. Texts meant to be read (captions, the
// description, boxes) are UTF-8; component names and the folder fields are
// the engine's bytes.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "installer/core/run.h"

namespace installer {

// ---------------------------------------------------------------------------
// The layout: positions and sizes in twips, 1440 to the inch.

// The controls, by the names they carry as their roles; Window is the
// window's client area, a container only.
enum class Control {
  Image1, Frame3, Frame2, Label1, Source, BrowseSource, Label2, Destination, BrowseDestination,
  Label3, CD, Add, Remove, Label4, Installed, Describtion, Details, Help, Frame1, P, InstallNow, Exit,
  Window,
};
inline constexpr std::size_t kControlCount = static_cast<std::size_t>(Control::Window);

enum class ControlKind { Frame, Picture, Label, TextBox, Button, List, ProgressBar };

struct ControlPlace {
  Control control;
  const char* name;  // its role, the control's name in the window
  ControlKind kind;
  Control container;
  const char* caption;           // the text it starts with
  int left, top, width, height;  // in its container
  bool centred = false;          // text centred (labels)
  bool sunken = false;           // a sunken edge (the banner, the description)
  bool wraps = false;            // text of several lines, centred upright too
};

inline constexpr const char* kWindowTitle = "Install OXU";
inline constexpr int kClientWidth = 10260, kClientHeight = 6210;

// Every control, each container before what it holds.
std::span<const ControlPlace> Layout();
const ControlPlace& PlaceOf(Control control);
// `control`'s place in the window's client area: its containers' offsets added.
ControlPlace ClientPlace(Control control);

// The order in which Tab moves the focus; the first has it at the start.
inline constexpr std::array kFocusOrder = {
    Control::Details,   Control::Help,   Control::Remove,      Control::Add,
    Control::Installed, Control::CD,     Control::InstallNow,  Control::Exit,
    Control::Source,    Control::Destination, Control::BrowseSource, Control::BrowseDestination};
// One-line labels that share a font, shrunk until every caption of the group
// fits its label (fonts differ in width from system to system).
inline constexpr std::array<std::array<Control, 2>, 2> kLabelGroups = {
    {{Control::Label1, Control::Label2}, {Control::Label3, Control::Label4}}};
// The controls that would change what a run works on, or start another run:
// disabled while it goes on.
inline constexpr std::array kLockedDuringRun = {
    Control::InstallNow,   Control::Add,         Control::Remove,     Control::BrowseSource,
    Control::BrowseDestination, Control::Source, Control::Destination};

// Pixels for a length in twips at `dpi` dots per inch, rounded (15 twips per
// pixel at 96 dpi).
int TwipsToPixels(int twips, double dpi);

// The layout was drawn for text of this size, in points.
inline constexpr double kTextPoints = 8.0;
// The size of the font that a group of kLabelGroups shares: kTextPoints,
// shrunk a quarter point at a time down to 6 points until `fits(points)`
// says that every caption of the group fits its label at that size.
double LabelGroupPoints(const std::function<bool(double points)>& fits);

// The scan of the moving loop: the index of the first of `count` entries,
// from index 0 upwards, for which `selected(index)` holds; -1 when none.
template <typename Selected>
int FirstSelected(int count, Selected&& selected) {
  for (int i = 0; i < count; ++i)
    if (selected(i)) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Boxes

enum class BoxIcon { Information, Warning, Question };
// Ok; the system's Yes and No, No the default; or kInstallAnyway and
// kCancel, Cancel the default and the answer of Esc.
enum class BoxAnswers { Ok, YesNo, InstallAnywayCancel };
inline constexpr const char* kInstallAnyway = "Install anyway";
inline constexpr const char* kCancel = "Cancel";

struct Box {
  BoxIcon icon = BoxIcon::Information;
  BoxAnswers answers = BoxAnswers::Ok;
  std::string title, text, informative, detailed;
  // The details hold every line the text and the informative text show, so
  // a window that cuts those to fit its screen adds nothing to the details.
  bool details_complete = false;

  bool operator==(const Box&) const = default;
};

// How a window shows boxes. WithDetails (the Qt window): a box has a details
// area, which lists every problem when the informative text leaves some out;
// lines that follow the problems follow on the next line. Plain (the Win32
// window): the text, a blank line and the informative text are one text;
// lines that follow the problems are set off by a blank line.
enum class BoxLook { WithDetails, Plain };

// At most this many problems are listed in a box's informative text.
inline constexpr std::size_t kShownProblems = 12;

// A box of problems, one line each: the text "The installation ended with 3
// problems.", the informative text the first `shown` lines and, when some
// are left out, "and 2 more, listed under the details." (WithDetails: the
// details hold every line) or "and 2 more." (Plain).
Box ProblemsBox(const std::vector<std::string>& lines, BoxLook look, std::size_t shown = kShownProblems);

// The question of the check before the copies, which found `problems`.
Box CheckQuestion(const std::vector<Problem>& problems, BoxLook look);
// The question when the window is closed during a run.
Box StopQuestion();
// The box at the end of a run: its problems, or what a stopped run installed
// and what not; the files that wait for a restart; the log. None for a run
// that ended without either, was cancelled, or whose window went away.
std::optional<Box> RunEndBox(const RunResult& result, BoxLook look);

// ---------------------------------------------------------------------------
// The window

// What WindowView::Draw is to show anew.
enum DrawPart : unsigned {
  kDrawLists = 1u << 0,        // both lists, filled anew, nothing selected
  kDrawDescription = 1u << 1,  // the Describtion label and its tag
  kDrawEnabled = 1u << 2,      // the enabled state of kLockedDuringRun
  kDrawSource = 1u << 3,       // the install source field
  kDrawDestination = 1u << 4,  // the install destination field
  kDrawCaption = 1u << 5,      // the window's caption
  kDrawProgressRange = 1u << 6,
  kDrawProgressValue = 1u << 7,
  kDrawAll = (1u << 8) - 1,
};

// What the model needs of the window that shows it.
class WindowView {
 public:
  virtual ~WindowView() = default;
  // Shows the `parts` (DrawPart) of the model's state anew.
  virtual void Draw(unsigned parts) = 0;
  // One item moved: the item at index `from` of `list` (CD or Installed) is
  // now at index `to` of the other list, not selected; the other items keep
  // their selection.
  virtual void Moved(Control list, int from, int to) = 0;
  // Shows `box` and waits until it is closed: true when it was answered Yes
  // or "Install anyway", false for any other answer, for a box with only
  // Ok, and when the window has gone meanwhile.
  virtual bool Show(const Box& box) = 0;
  // Lets the window process its pending events (repaint, input); false when
  // it has gone meanwhile, and the model then touches nothing more, itself
  // included (it may have gone with the window).
  virtual bool ProcessEvents() = 0;
  virtual void Close() = 0;
  // An engine text (a name, a path, a system's message) as UTF-8.
  virtual std::string EngineText(const std::string& bytes) = 0;
};

class WindowModel {
 public:
  WindowModel(WindowView& view, BoxLook look);
  WindowModel(const WindowModel&) = delete;
  WindowModel& operator=(const WindowModel&) = delete;
  ~WindowModel();

  // Events. Each changes the state, calls the core and has the view draw
  // what changed; a step that fails shows its box (Guarded).

  // The load step: the source field gets the program's folder, and
  // "Available:" its components.
  void Load();
  // The text of the Source or Destination field changed (typed, or set by
  // the program). The session's source folder follows every change.
  void FieldChanged(Control field, const std::string& text);
  // The source field's text confirmed: lists its folder again, always (Enter,
  // Browse) or only when the text changed since the last listing (the focus
  // leaving the field). "Available:" comes from the folder, "To be
  // installed:" keeps what the folder also has. A failed listing leaves the
  // lists as they were and is not tried again by the focus leaving.
  void SourceConfirmed(bool always);
  // Browse answered `folder` for `field`; a new source folder is listed.
  void FolderChosen(Control field, const std::string& folder);
  // Add (from CD) or Remove (from Installed): `selected(index)` says
  // whether the window shows that item of `from` selected, read anew before
  // each move. The selected items move to their sorted places in the other
  // list, one at a time, the window processing its events after each.
  // "Install now" is then enabled exactly when "To be installed:" has items.
  // Does nothing while its button is disabled.
  void Move(Control from, const std::function<bool(int index)>& selected);
  // A click on the item `name` of a list (empty: none): its description.
  void ItemClicked(const std::string& name);
  // Details: a box with the details of the component described last.
  void DetailsPressed();
  // Install now; `enabled(control)` says whether the window shows a control
  // of kLockedDuringRun enabled, as each is again after the run. A press
  // during a run starts nothing.
  void InstallNowPressed(const std::function<bool(Control)>& enabled);
  // Exit, Esc or the close box: whether the window may close now. During a
  // run it stays, and the user is asked whether to stop the run; yes stops
  // it after the file being copied and closes the window once the run's end
  // has been shown.
  bool CloseAsked();

  // Runs `step`; a failure is shown in a box that names `action`,
  // `component`, the file and the cause, and the window goes on. Returns
  // whether the step succeeded.
  template <typename Step>
  bool Guarded(const std::string& action, const std::string& component, Step&& step) {
    try {
      step();
      return true;
    } catch (const std::exception& failure) {
      ShowFailure(action, component, failure);
      return false;
    }
  }
  void ShowFailure(const std::string& action, const std::string& component, const std::exception& failure);

  // State.
  const std::vector<std::string>& Items(Control list) const { return list == Control::CD ? available_ : chosen_; }
  const std::string& Field(Control field) const { return field == Control::Source ? session_.Source() : destination_; }
  const std::string& Description() const { return description_; }
  // The component whose description shows (the label's tag); "" before the first click.
  const std::string& Described() const { return described_; }
  bool Enabled(Control control) const { return enabled_[static_cast<std::size_t>(control)]; }
  const std::string& Caption() const { return caption_; }
  int ProgressMinimum() const { return progress_minimum_; }
  int ProgressMaximum() const { return progress_maximum_; }
  int ProgressValue() const { return progress_value_; }
  bool Running() const { return running_; }
  bool StopRequested() const { return stop_requested_; }

 private:
  class FrontEnd;

  WindowView& view_;
  const BoxLook look_;
  std::vector<std::string> available_, chosen_;
  Session session_;  // the source field's folder
  std::string destination_;
  std::string listed_source_;  // the source text listed last
  bool listing_ = false;       // a listing is under way (its box takes the focus)
  std::string description_, described_;
  std::array<bool, kControlCount> enabled_;
  std::array<bool, kLockedDuringRun.size()> enabled_before_run_{};
  std::string caption_ = kWindowTitle;
  int progress_minimum_ = 0, progress_maximum_ = 100, progress_value_ = 0;
  bool running_ = false, stop_requested_ = false, close_after_run_ = false;
};

}  // namespace installer
