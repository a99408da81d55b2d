#include "installer/win32/window.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include <windowsx.h>
// GDI+ decodes the PNG banner; its headers want min and max as macros.
#include <gdiplus.h>

#include <cmath>
#include <deque>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installer/core/components.h"
#include "installer/core/failure.h"
#include "installer/core/help.h"
#include "installer/core/problems.h"
#include "installer/core/run.h"
#include "installer/core/source.h"
#include "installer/win32/resource.h"
#include "platform/platform.h"

namespace installer::win32 {
namespace {

const wchar_t kTitle[] = L"Install OXU";
const wchar_t kClassName[] = L"OXU.Installer";

// Control ids. Exit is the cancel button: the dialog manager turns Esc into
// a command with its id.
enum Id : int {
  kDetails = 100,
  kHelp,
  kRemove,
  kAdd,
  kInstalled,
  kCD,
  kInstallNow,
  kExit = IDCANCEL,
  kSource = 110,
  kDestination,
  kBrowseSource,
  kBrowseDestination,
  kLabel1,
  kLabel2,
  kLabel3,
  kLabel4,
  kDescribtion,
  kP,
};

// A click in a list, posted by the lists' subclass: wParam holds the list's id.
constexpr UINT kListClicked = WM_APP + 1;

// The layout: every control with its place in twips in the client area.
// The frames of the layout hold no control of their own, so their offsets
// are added in (Frame3 at 3600,120; Frame2 at 0,240 in it; Frame1 at
// 0,5520 in it). The order is the focus order; controls that take no focus
// follow.
struct Control {
  Id id;
  const wchar_t* window_class;
  const wchar_t* caption;
  DWORD style, ex_style;
  int left, top, width, height;
};

constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kList = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_EXTENDEDSEL | LBS_NOTIFY |
                        LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS;
constexpr DWORD kEdit = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | SS_NOPREFIX;

const Control kControls[] = {
    {kDetails, WC_BUTTONW, L"Details", kButton, 0, 3600 + 5640, 120 + 4440, 975, 375},
    {kHelp, WC_BUTTONW, L"Help", kButton, 0, 3600 + 5640, 120 + 4920, 975, 375},
    {kRemove, WC_BUTTONW, L"<< Remove", kButton, 0, 3600 + 2760, 120 + 3000, 1095, 375},
    {kAdd, WC_BUTTONW, L"Add >>", kButton, 0, 3600 + 2760, 120 + 2040, 1095, 375},
    {kInstalled, WC_LISTBOXW, L"", kList, WS_EX_CLIENTEDGE, 3600 + 3960, 120 + 1560, 2655, 2790},
    {kCD, WC_LISTBOXW, L"", kList, WS_EX_CLIENTEDGE, 3600, 120 + 1560, 2655, 2790},
    {kInstallNow, WC_BUTTONW, L"Install now", kButton, 0, 3600 + 3960, 120 + 5520, 1215, 375},
    {kExit, WC_BUTTONW, L"Exit", kButton, 0, 3600 + 5280, 120 + 5520, 1215, 375},
    {kSource, WC_EDITW, L"", kEdit, WS_EX_CLIENTEDGE, 3600 + 1680, 120 + 240 + 120, 4215, 285},
    {kDestination, WC_EDITW, L"C:\\OXU", kEdit, WS_EX_CLIENTEDGE, 3600 + 1680, 120 + 240 + 480, 4215, 285},
    {kBrowseSource, WC_BUTTONW, L"Browse", kButton, 0, 3600 + 5880, 120 + 240 + 120, 735, 285},
    {kBrowseDestination, WC_BUTTONW, L"Browse", kButton, 0, 3600 + 5880, 120 + 240 + 480, 735, 285},
    {kLabel1, WC_STATICW, L"Install source:", kLabel | SS_LEFTNOWORDWRAP, 0, 3600 + 120, 120 + 240 + 120, 1455, 255},
    {kLabel2, WC_STATICW, L"Install destination:", kLabel | SS_LEFTNOWORDWRAP, 0, 3600 + 120, 120 + 240 + 480, 1455, 255},
    {kLabel3, WC_STATICW, L"Available:", kLabel | SS_CENTER, 0, 3600, 120 + 1320, 2655, 255},
    {kLabel4, WC_STATICW, L"To be installed:", kLabel | SS_CENTER, 0, 3600 + 3960, 120 + 1320, 2655, 255},
    {kDescribtion, WC_STATICW, L"Program describtion", kLabel | SS_CENTER, WS_EX_CLIENTEDGE, 3600, 120 + 4440, 5535,
     855},
    {kP, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 3600, 120 + 5520, 3855, 375},
};
// Image1, the banner, is drawn by the window itself.
constexpr RECT kImage1 = {0, 0, 3555, 6195};
constexpr int kClientWidth = 10260, kClientHeight = 6210;

// The window's state: one window per program.
struct State {
  HINSTANCE instance = nullptr;
  HWND hwnd = nullptr;
  unsigned dpi = 96;
  HFONT font = nullptr;
  std::vector<HFONT> label_fonts;  // shrunk fonts of label groups
  HBITMAP banner = nullptr;
  SIZE banner_size{};
  std::string tag;            // the Describtion label's tag: the component last clicked
  std::string listed_source;  // the source folder text listed last
  bool listing = false;       // a listing is under way (its boxes take the focus)
  bool gone = false;          // the window has been destroyed
  // A run goes on (its events are processed from within Install now).
  bool running = false;
  bool stop_requested = false;   // the user asked to stop the run
  bool close_after_run = false;  // the window closes once the run has ended
  // The controls a run locks, with whether each was enabled before it.
  std::vector<std::pair<Id, bool>> enabled_before_run;
  // The component names the list items stand for; items point at them.
  std::deque<std::string> names;
};
State g;

// ---------------------------------------------------------------------------
// Texts

std::wstring Widen(const std::string& text, UINT code_page, DWORD flags = 0) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Names and paths: the engine's bytes are the system's ANSI code page.
std::wstring FromEngine(const std::string& text) { return Widen(text, CP_ACP); }

std::string ToEngine(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

// Values read from a databank: UTF-8 when the bytes are valid UTF-8, else
// the single-byte Windows-1252 code page older databanks were written in.
std::wstring FromDatabankValue(const std::string& text) {
  if (text.empty()) return {};
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) >
      0)
    return Widen(text, CP_UTF8);
  return Widen(text, 1252);
}

HWND Item(Id id) { return ::GetDlgItem(g.hwnd, id); }

std::wstring Text(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

int Show(const std::wstring& text, const std::wstring& title, UINT icon) {
  return ::MessageBoxW(g.gone ? nullptr : g.hwnd, text.c_str(), title.c_str(), MB_OK | icon);
}

// ---------------------------------------------------------------------------
// Failures

void ShowFailure(const std::string& action, const std::string& component, const std::exception& failure) {
  const std::string source = g.gone ? std::string() : ToEngine(Text(Item(kSource)));
  const FailureText text = DescribeFailure(action, component, failure, FailureFile(component, source));
  Show(FromEngine(text.summary) + L"\n\n" + FromEngine(text.details), kTitle, MB_ICONWARNING);
}

// Runs `step` (which calls the engine); a failure is shown in a message box
// that names `action`, `component`, the file and the cause, and the window
// goes on. Returns whether the step succeeded.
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

// ---------------------------------------------------------------------------
// Lists: each item's data points at its component name in g.names, so the
// engine gets exactly the bytes the directory listing gave. The lists keep
// the core's order (ComponentNameLess), the same as the Qt window's.

int Count(HWND list) { return static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0)); }

const std::string& NameAt(HWND list, int index) {
  return *reinterpret_cast<const std::string*>(::SendMessageW(list, LB_GETITEMDATA, index, 0));
}

// Adds `name` at its sorted place, unselected.
void InsertSorted(HWND list, const std::string& name) {
  int index = 0;
  const int count = Count(list);
  while (index < count && !ComponentNameLess(name, NameAt(list, index))) ++index;
  const LRESULT at = ::SendMessageW(list, LB_INSERTSTRING, index, reinterpret_cast<LPARAM>(FromEngine(name).c_str()));
  if (at >= 0) ::SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&name));
}

void Fill(HWND list, const std::vector<std::string>& names) {
  ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const std::string& name : names) InsertSorted(list, g.names.emplace_back(name));
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list, nullptr, TRUE);
}

std::vector<std::string> Names(HWND list) {
  std::vector<std::string> names;
  for (int i = 0, n = Count(list); i < n; ++i) names.push_back(NameAt(list, i));
  return names;
}

// The text of the list's current item; empty when there is none.
std::string CurrentName(HWND list) {
  const int index = static_cast<int>(::SendMessageW(list, LB_GETCARETINDEX, 0, 0));
  return index >= 0 && index < Count(list) ? NameAt(list, index) : std::string();
}

// ---------------------------------------------------------------------------
// Events

// Lets the window process its pending messages (repaint and input) and
// returns; false once the window has gone meanwhile.
bool ProcessEvents() {
  MSG msg;
  while (!g.gone && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the main loop
      break;
    }
    if (!::IsDialogMessageW(g.hwnd, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  return !g.gone;
}

void UpdateInstallNow() { ::EnableWindow(Item(kInstallNow), Count(Item(kInstalled)) > 0); }

void OnSourceChange() { SetSourceFolder(ToEngine(Text(Item(kSource)))); }

void OnLoad() {
  ::SetWindowTextW(Item(kSource), FromEngine(platform::ProgramDir()).c_str());  // its change event sets RunPath
  if (!ProcessEvents()) return;
  const std::string source = ToEngine(Text(Item(kSource)));
  std::vector<std::string> names;
  if (!Guarded("list the components in \"" + source + "\"", {}, [&] { names = ListComponents(source); })) return;
  g.listed_source = source;
  Fill(Item(kCD), names);
}

// Lists the source field's folder again: on Enter and after Browse
// (`always`), and when the focus leaves the field with another text.
void ListSource(bool always) {
  if (g.listing || g.gone) return;
  const std::string source = ToEngine(Text(Item(kSource)));
  if (!always && !IsNewSource(g.listed_source, source)) return;
  g.listing = true;
  SourceListing listing;
  const bool listed = Guarded("list the components in \"" + source + "\"", {},
                              [&] { listing = ListNewSource(source, Names(Item(kInstalled))); });
  g.listing = false;
  // A failed listing is not tried again each time the focus leaves the
  // field (its box was shown once); Enter and Browse try again.
  g.listed_source = source;
  if (!listed || g.gone) return;
  Fill(Item(kCD), listing.available);
  Fill(Item(kInstalled), listing.chosen);
  UpdateInstallNow();
}

void MoveSelected(HWND from, HWND to) {
  // One item per scan: every removal shifts the items after it, so each
  // scan starts again at index 0 (the remaining items keep their selection).
  for (;;) {
    int index = -1;
    for (int i = 0, n = Count(from); i < n && index < 0; ++i)
      if (::SendMessageW(from, LB_GETSEL, i, 0) > 0) index = i;
    if (index < 0) break;
    InsertSorted(to, NameAt(from, index));
    ::SendMessageW(from, LB_DELETESTRING, index, 0);
    ::InvalidateRect(from, nullptr, TRUE);
    if (!ProcessEvents()) return;
  }
  UpdateInstallNow();
}

void ShowDescription(HWND list) {
  const std::string name = CurrentName(list);
  std::string description;
  Guarded("read the description", name, [&] { description = ComponentDescription(name); });
  if (g.gone) return;
  ::SetWindowTextW(Item(kDescribtion), FromDatabankValue(description).c_str());
  g.tag = name;
}

void OnDetails() {
  const std::string name = g.tag;
  std::string details;
  if (!Guarded("read the details", name, [&] { details = ComponentDetails(name); })) return;
  Show(FromDatabankValue(details), L"Details on " + FromEngine(name), MB_ICONINFORMATION);
}

void OnHelp() { Show(FromEngine(HelpText()), FromEngine(kHelpTitle), MB_ICONINFORMATION); }

// The system's folder chooser, starting at `start`; nullopt when cancelled.
std::optional<std::wstring> ChooseFolder(const std::wstring& start) {
  IFileOpenDialog* dialog = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog));
  if (FAILED(hr)) {
    wchar_t text[512] = L"";
    ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr), 0,
                     text, 512, nullptr);
    throw platform::Error(platform::ErrorKind::Other, "open the folder chooser", ToEngine(start), ToEngine(text));
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  IShellItem* folder = nullptr;
  if (!start.empty() && SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                                 reinterpret_cast<void**>(&folder)))) {
    dialog->SetFolder(folder);
    folder->Release();
  }
  std::optional<std::wstring> chosen;
  IShellItem* result = nullptr;
  if (SUCCEEDED(dialog->Show(g.hwnd)) && SUCCEEDED(dialog->GetResult(&result))) {
    PWSTR path = nullptr;
    if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      chosen = path;
      ::CoTaskMemFree(path);
    }
    result->Release();
  }
  dialog->Release();
  return chosen;
}

void OnBrowse(Id field) {
  HWND box = Item(field);
  std::optional<std::wstring> folder;
  if (!Guarded("choose a folder", {}, [&] { folder = ChooseFolder(Text(box)); }) || !folder || g.gone) return;
  ::SetWindowTextW(box, folder->c_str());
  if (field == kSource) ListSource(true);
}

// The window as the run sees it: every call reads or sets the controls as
// they are at that moment; once the window is gone the run is told so and
// touches nothing.
class WindowFrontEnd : public RunFrontEnd {
 public:
  int ChosenCount() override { return Count(Item(kInstalled)); }
  std::optional<std::string> ChosenAt(int index) override {
    if (index < 0 || index >= Count(Item(kInstalled))) return std::nullopt;
    return NameAt(Item(kInstalled), index);
  }
  std::string SourceFolder() override { return ToEngine(Text(Item(kSource))); }
  std::string DestinationFolder() override { return ToEngine(Text(Item(kDestination))); }
  void SetCaption(const std::string& caption) override {
    ::SetWindowTextW(g.hwnd, FromDatabankValue(caption).c_str());
  }
  void SetProgressRange(int minimum, int maximum) override {
    // As the Qt window's bar: a range without room (an empty list gives a
    // maximum of 0) keeps the previous setting of that end.
    PBRANGE range{};
    ::SendMessageW(Item(kP), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    if (minimum < range.iHigh) range.iLow = minimum;
    if (maximum > range.iLow) range.iHigh = maximum;
    ::SendMessageW(Item(kP), PBM_SETRANGE32, range.iLow, range.iHigh);
  }
  void SetProgress(int value) override { ::SendMessageW(Item(kP), PBM_SETPOS, value, 0); }
  int ProgressMaximum() override { return static_cast<int>(::SendMessageW(Item(kP), PBM_GETRANGE, FALSE, 0)); }
  bool ProcessEvents() override { return win32::ProcessEvents(); }
  bool StopRequested() override { return !g.gone && g.stop_requested; }
  bool InstallDespite(const std::vector<Problem>& problems) override;
};

// The boxes that list problems: at most this many lines.
constexpr std::size_t kShownProblems = 12;

// One line per problem, at most kShownProblems of them, then how many more.
std::wstring ProblemLines(const std::vector<Problem>& problems) {
  std::wstring lines;
  for (std::size_t i = 0; i < problems.size() && i < kShownProblems; ++i)
    lines += (i ? L"\n" : L"") + FromDatabankValue(DescribeProblem(problems[i]));
  if (problems.size() > kShownProblems)
    lines += L"\nand " + std::to_wstring(problems.size() - kShownProblems) + L" more.";
  return lines;
}

// The check before the copies found steps that would fail: one box lists
// them before anything is touched. Cancel is the default, and Esc or the
// close box cancel too.
bool WindowFrontEnd::InstallDespite(const std::vector<Problem>& problems) {
  if (g.gone) return false;
  enum : int { kInstallAnyway = 1001, kCancelRun };
  const std::wstring title = FromEngine(kCaptionEnd);
  const std::wstring content = ProblemLines(problems);
  const TASKDIALOG_BUTTON buttons[] = {{kInstallAnyway, L"Install anyway"}, {kCancelRun, L"Cancel"}};
  TASKDIALOGCONFIG box{};
  box.cbSize = sizeof box;
  box.hwndParent = g.hwnd;
  box.hInstance = g.instance;
  box.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  box.pszWindowTitle = title.c_str();
  box.pszMainIcon = TD_WARNING_ICON;
  box.pszMainInstruction = L"Some steps of this installation would fail.";
  box.pszContent = content.c_str();
  box.cButtons = static_cast<UINT>(std::size(buttons));
  box.pButtons = buttons;
  box.nDefaultButton = kCancelRun;
  int pressed = 0;
  // A box that cannot be shown answers nothing: the run copies nothing then.
  if (FAILED(::TaskDialogIndirect(&box, &pressed, nullptr, nullptr))) return false;
  return !g.gone && pressed == kInstallAnyway;
}

// The box at the end of a run that failed somewhere or was stopped; it
// names the run's log.
void ShowEndReport(const RunResult& result) {
  if (!result.finished && !result.stopped) return;
  const std::vector<std::string> restart = DescribeRestart(result);
  if (!result.stopped && result.problems.empty() && restart.empty()) return;
  std::wstring text;
  if (result.stopped) {
    const std::vector<std::string> stop = DescribeStop(result);
    for (std::size_t i = 0; i < stop.size(); ++i)
      text += (i == 1 ? L"\n\n" : i ? L"\n" : L"") + FromDatabankValue(stop[i]);
    if (!result.problems.empty())
      text += L"\n\n" + FromEngine(ProblemSummary(result.problems.size())) + L"\n" + ProblemLines(result.problems);
  } else {
    text = FromEngine(ProblemSummary(result.problems.size()));
    if (!result.problems.empty()) text += L"\n\n" + ProblemLines(result.problems);
  }
  for (std::size_t i = 0; i < restart.size(); ++i) text += (i ? L"\n" : L"\n\n") + FromDatabankValue(restart[i]);
  if (const std::string log = DescribeLog(result); !log.empty()) text += L"\n\n" + FromDatabankValue(log);
  Show(text, FromEngine(kCaptionEnd), MB_ICONWARNING);
}

// While a run goes on, the controls that would change what it works on or
// start another run are disabled; afterwards each gets its earlier state.
void SetRunning(bool running) {
  g.running = running;
  if (running) {
    g.stop_requested = g.close_after_run = false;
    g.enabled_before_run.clear();
    HWND focus = ::GetFocus();
    for (Id id : {kInstallNow, kAdd, kRemove, kBrowseSource, kBrowseDestination, kSource, kDestination}) {
      // A disabled control that keeps the focus would leave the keyboard
      // nowhere: the focus goes on to Exit.
      if (focus == Item(id)) ::SetFocus(Item(kExit));
      g.enabled_before_run.emplace_back(id, ::IsWindowEnabled(Item(id)) != FALSE);
      ::EnableWindow(Item(id), FALSE);
    }
    return;
  }
  for (const auto& [id, enabled] : g.enabled_before_run) ::EnableWindow(Item(id), enabled);
  g.enabled_before_run.clear();
}

void OnInstallNow() {
  // A second click (a double click, say) while a run goes on starts nothing.
  if (g.running) return;
  SetRunning(true);
  WindowFrontEnd front_end;
  RunResult result;
  const bool ran = Guarded("finish the installation", {}, [&] { result = RunInstallation(front_end); });
  if (g.gone) return;
  if (ran) ShowEndReport(result);
  SetRunning(false);
  if (g.close_after_run) ::DestroyWindow(g.hwnd);
}

// Exit, Esc and the close box. The run goes on in the events it processes:
// during a run the window stays until the run has ended, or its copies and
// registrations would go on unseen; the user may ask it to stop.
void OnClose() {
  if (!g.running) {
    ::DestroyWindow(g.hwnd);
    return;
  }
  if (g.stop_requested) return;
  const int answer = ::MessageBoxW(g.hwnd,
                                   L"Stop the installation?\n\nThe installation stops after the file being copied; "
                                   L"what was installed and what was not is shown before the window closes.",
                                   kTitle, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (answer != IDYES || !g.running || g.gone) return;
  g.stop_requested = true;
  g.close_after_run = true;
}

// Enter: the dialog manager sends IDOK. In the source field it lists the
// folder; on a button it presses the button.
void OnEnter() {
  HWND focus = ::GetFocus();
  if (focus == Item(kSource)) {
    ListSource(true);
    return;
  }
  wchar_t window_class[16] = L"";
  if (focus && ::GetParent(focus) == g.hwnd && ::GetClassNameW(focus, window_class, 16) &&
      ::lstrcmpiW(window_class, WC_BUTTONW) == 0)
    ::SendMessageW(focus, BM_CLICK, 0, 0);
}

void OnCommand(int id, int code) {
  switch (id) {
    case kSource:
      if (code == EN_CHANGE) OnSourceChange();
      if (code == EN_KILLFOCUS) ListSource(false);
      break;
    case kAdd: MoveSelected(Item(kCD), Item(kInstalled)); break;
    case kRemove: MoveSelected(Item(kInstalled), Item(kCD)); break;
    case kDetails: OnDetails(); break;
    case kHelp: OnHelp(); break;
    case kBrowseSource: OnBrowse(kSource); break;
    case kBrowseDestination: OnBrowse(kDestination); break;
    case kInstallNow: OnInstallNow(); break;
    case kExit: OnClose(); break;
    case IDOK: OnEnter(); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Look

int Px(int twips) { return TwipsToPixels(twips, g.dpi); }

unsigned WindowDpi(HWND window) {
  // GetDpiForWindow exists from Windows 10 1607 on; earlier systems have
  // one dpi for every monitor.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi && window)
    if (const UINT dpi = get_dpi(window)) return dpi;
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

int PixelWidth(Id id) {
  for (const Control& c : kControls)
    if (c.id == id) return Px(c.width);
  return 0;
}

// A font for a group of one-line labels that makes every caption fit its
// label's width, as fonts differ in width from system to system: `font`,
// shrunk a pixel at a time down to 6 points.
HFONT FittingFont(std::initializer_list<Id> group, LOGFONTW font) {
  HDC dc = ::GetDC(g.hwnd);
  const LONG smallest = -::MulDiv(6, static_cast<int>(g.dpi), 72);
  HFONT fitting = nullptr;
  for (;; ++font.lfHeight) {
    fitting = ::CreateFontIndirectW(&font);
    HGDIOBJ old = ::SelectObject(dc, fitting);
    bool fits = true;
    for (Id id : group) {
      const std::wstring text = Text(Item(id));
      SIZE size{};
      ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
      fits = fits && size.cx <= PixelWidth(id);
    }
    ::SelectObject(dc, old);
    if (fits || font.lfHeight >= smallest) break;
    ::DeleteObject(fitting);
  }
  ::ReleaseDC(g.hwnd, dc);
  return fitting;
}

// The system's message font at 8 points: the layout was drawn for 8 point
// text. The labels of a row share a font that fits them.
void MakeFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  LOGFONTW font = metrics.lfMessageFont;
  font.lfHeight = -::MulDiv(8, static_cast<int>(g.dpi), 72);
  font.lfWidth = 0;
  std::vector<HFONT> old = std::move(g.label_fonts);
  old.push_back(g.font);
  g.font = ::CreateFontIndirectW(&font);
  g.label_fonts.clear();
  for (const Control& control : kControls)
    ::SendMessageW(Item(control.id), WM_SETFONT, reinterpret_cast<WPARAM>(g.font), TRUE);
  for (std::initializer_list<Id> group : {std::initializer_list<Id>{kLabel1, kLabel2}, {kLabel3, kLabel4}}) {
    HFONT fitting = FittingFont(group, font);
    g.label_fonts.push_back(fitting);
    for (Id id : group) ::SendMessageW(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(fitting), TRUE);
  }
  for (HFONT f : old)
    if (f) ::DeleteObject(f);
}

// Places every control and gives the window its client size; `centre`
// also centres it on its monitor's work area.
void Layout(bool centre) {
  for (const Control& c : kControls)
    ::SetWindowPos(Item(c.id), nullptr, Px(c.left), Px(c.top), Px(c.width), Px(c.height),
                   SWP_NOZORDER | SWP_NOACTIVATE);
  RECT window{}, client{};
  ::GetWindowRect(g.hwnd, &window);
  ::GetClientRect(g.hwnd, &client);
  const int width = window.right - window.left - client.right + Px(kClientWidth);
  const int height = window.bottom - window.top - client.bottom + Px(kClientHeight);
  int x = window.left, y = window.top;
  if (centre) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(g.hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    x = monitor.rcWork.left + (monitor.rcWork.right - monitor.rcWork.left - width) / 2;
    y = monitor.rcWork.top + (monitor.rcWork.bottom - monitor.rcWork.top - height) / 2;
  }
  ::SetWindowPos(g.hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(g.hwnd, nullptr, TRUE);
}

// The banner, a PNG resource, through GDI+.
void LoadBanner() {
  HRSRC found = ::FindResourceW(g.instance, MAKEINTRESOURCEW(IDR_BANNER), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL loaded = found ? ::LoadResource(g.instance, found) : nullptr;
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return;
  IStream* stream = ::SHCreateMemStream(static_cast<const BYTE*>(bytes), ::SizeofResource(g.instance, found));
  if (!stream) return;
  if (Gdiplus::Bitmap* bitmap = Gdiplus::Bitmap::FromStream(stream)) {
    if (bitmap->GetLastStatus() == Gdiplus::Ok && bitmap->GetHBITMAP(Gdiplus::Color(0, 0, 0), &g.banner) == Gdiplus::Ok)
      g.banner_size = {static_cast<LONG>(bitmap->GetWidth()), static_cast<LONG>(bitmap->GetHeight())};
    delete bitmap;
  }
  stream->Release();
}

void Paint() {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(g.hwnd, &paint);
  RECT image = {Px(kImage1.left), Px(kImage1.top), Px(kImage1.right), Px(kImage1.bottom)};
  ::DrawEdge(dc, &image, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  if (g.banner) {
    HDC source = ::CreateCompatibleDC(dc);
    HGDIOBJ old = ::SelectObject(source, g.banner);
    ::SetStretchBltMode(dc, HALFTONE);
    ::SetBrushOrgEx(dc, 0, 0, nullptr);
    ::StretchBlt(dc, image.left, image.top, image.right - image.left, image.bottom - image.top, source, 0, 0,
                 g.banner_size.cx, g.banner_size.cy, SRCCOPY);
    ::SelectObject(source, old);
    ::DeleteDC(source);
  }
  ::EndPaint(g.hwnd, &paint);
}

// The lists report a click with the mouse, as the Qt window's lists do,
// whether or not it changed the selection.
LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  const LRESULT result = ::DefSubclassProc(list, message, wparam, lparam);
  if (message == WM_LBUTTONUP) ::PostMessageW(g.hwnd, kListClicked, static_cast<WPARAM>(::GetDlgCtrlID(list)), 0);
  return result;
}

void CreateControls(HWND window) {
  for (const Control& c : kControls) {
    HWND control = ::CreateWindowExW(c.ex_style, c.window_class, c.caption, c.style, 0, 0, 0, 0, window,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), g.instance, nullptr);
    if (c.id == kCD || c.id == kInstalled) ::SetWindowSubclass(control, ListProc, 1, 0);
  }
  ::SendMessageW(Item(kP), PBM_SETRANGE32, 0, 100);
  ::SendMessageW(Item(kP), PBM_SETPOS, 0, 0);
  MakeFont();
  Layout(true);
}

HWND saved_focus = nullptr;

LRESULT Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      g.hwnd = window;
      g.dpi = WindowDpi(window);
      CreateControls(window);
      return 0;
    case WM_COMMAND: OnCommand(LOWORD(wparam), HIWORD(wparam)); return 0;
    case kListClicked: ShowDescription(Item(static_cast<Id>(wparam))); return 0;
    case WM_PAINT: Paint(); return 0;
    case WM_ACTIVATE:
      // Keeps the focus on its control while another window is active.
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(window, focus)) saved_focus = focus;
      } else {
        const bool usable = saved_focus && ::IsWindow(saved_focus) && ::IsWindowEnabled(saved_focus);
        ::SetFocus(usable ? saved_focus : Item(g.running ? kExit : kDetails));
      }
      return 0;
    case 0x02E0: {  // WM_DPICHANGED: the window moved to a monitor of another dpi
      g.dpi = HIWORD(wparam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      MakeFont();
      Layout(false);
      return 0;
    }
    case WM_CLOSE: OnClose(); return 0;
    case WM_DESTROY:
      g.gone = true;
      ::PostQuitMessage(0);
      return 0;
    default: return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // No failure may cross the system's frames: every handler is guarded,
  // and anything else ends here in the same box.
  try {
    return Handle(window, message, wparam, lparam);
  } catch (const std::exception& failure) {
    ShowFailure("handle the window's event", {}, failure);
  } catch (...) {
    Show(L"Could not handle the window's event.", kTitle, MB_ICONWARNING);
  }
  return 0;
}

}  // namespace

int TwipsToPixels(int twips, unsigned dpi) { return static_cast<int>(std::lround(twips * static_cast<double>(dpi) / 1440.0)); }

int RunWindow(HINSTANCE instance, int show) {
  g.instance = instance;
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  Gdiplus::GdiplusStartupInput gdiplus_input;
  ULONG_PTR gdiplus = 0;
  Gdiplus::GdiplusStartup(&gdiplus, &gdiplus_input, nullptr);
  LoadBanner();

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_OXU), IMAGE_ICON, 32, 32, 0));
  window_class.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_OXU), IMAGE_ICON, 16, 16, 0));
  window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  ::RegisterClassExW(&window_class);

  // Fixed single border: no sizing frame and no maximise box.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  HWND window = ::CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, kTitle, style, CW_USEDEFAULT, CW_USEDEFAULT, 640,
                                  480, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ::ShowWindow(window, show);
  ::UpdateWindow(window);
  ::SetFocus(Item(kDetails));
  try {
    OnLoad();
  } catch (const std::exception& failure) {
    ShowFailure("start", {}, failure);
  }

  MSG msg;
  int status = 0;
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) {
      status = 1;
      break;
    }
    if (g.gone || !::IsDialogMessageW(g.hwnd, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  if (g.font) ::DeleteObject(g.font);
  for (HFONT f : g.label_fonts) ::DeleteObject(f);
  if (g.banner) ::DeleteObject(g.banner);
  Gdiplus::GdiplusShutdown(gdiplus);
  ::CoUninitialize();
  return status;
}

}  // namespace installer::win32
