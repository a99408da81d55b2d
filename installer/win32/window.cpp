// The installer's window on the plain Win32 API, a view of the window model
// (installer/core/window_model.h), as one small statically linked program.
// Positions and sizes are the model's, in twips, converted with the
// window's dpi, which it follows when it moves to another monitor. Engine
// texts (names, paths) are the system's ANSI code page.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlwapi.h>
#include <shobjidl.h>
// GDI+ decodes the PNG banner; its headers want min and max as macros.
#include <gdiplus.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "installer/core/help.h"
#include "installer/core/window_model.h"
#include "installer/win32/resource.h"
#include "platform/platform.h"

namespace installer::win32 {
namespace {

const wchar_t kClassName[] = L"OXU.Installer";

// A click in a list, posted by the lists' subclass: wParam holds the list's id.
constexpr UINT kListClicked = WM_APP + 1;

// Control ids. Exit is the cancel button: the dialog manager turns Esc into
// a command with its id.
int Id(Control control) { return control == Control::Exit ? IDCANCEL : 100 + static_cast<int>(control); }
Control FromId(int id) { return id == IDCANCEL ? Control::Exit : static_cast<Control>(id - 100); }

// The window's state beside the model's: one window per program.
struct State {
  HINSTANCE instance = nullptr;
  HWND hwnd = nullptr;
  unsigned dpi = 96;
  HFONT font = nullptr;
  std::vector<HFONT> label_fonts;  // shrunk fonts of label groups
  HBITMAP banner = nullptr;
  SIZE banner_size{};
  bool gone = false;  // the window has been destroyed
  HWND saved_focus = nullptr;
};
State g;

// Texts: names and paths are the engine's bytes in the system's ANSI code
// page; the model's texts are UTF-8.

std::wstring Widen(const std::string& text, UINT code_page) {
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& text, UINT code_page) {
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(code_page, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) ::WideCharToMultiByte(code_page, 0, text.data(), size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::wstring FromEngine(const std::string& text) { return Widen(text, CP_ACP); }
std::string ToEngine(const std::wstring& text) { return Narrow(text, CP_ACP); }
std::wstring FromUtf8(const std::string& text) { return Widen(text, CP_UTF8); }

HWND Item(Control control) { return ::GetDlgItem(g.hwnd, Id(control)); }

std::wstring Text(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void SetText(HWND window, const std::wstring& text) { ::SetWindowTextW(window, text.c_str()); }

void Dispatch(MSG& msg) {
  if (g.gone || !::IsDialogMessageW(g.hwnd, &msg)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// The window as the model sees it.
class View : public WindowView {
 public:
  void Draw(unsigned parts) override {
    if (g.gone) return;
    if (parts & kDrawLists)
      for (Control list : {Control::CD, Control::Installed}) {
        HWND box = Item(list);
        ::SendMessageW(box, WM_SETREDRAW, FALSE, 0);
        ::SendMessageW(box, LB_RESETCONTENT, 0, 0);
        for (const std::string& name : model.Items(list))
          ::SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(FromEngine(name).c_str()));
        ::SendMessageW(box, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(box, nullptr, TRUE);
      }
    if (parts & kDrawDescription) SetText(Item(Control::Describtion), FromUtf8(model.Description()));
    // A disabled control that keeps the focus would leave the keyboard
    // nowhere: the focus goes on to Exit.
    if (parts & kDrawEnabled)
      for (HWND focus = ::GetFocus(); Control control : kLockedDuringRun) {
        if (!model.Enabled(control) && focus == Item(control)) ::SetFocus(Item(Control::Exit));
        ::EnableWindow(Item(control), model.Enabled(control));
      }
    if (parts & kDrawSource) SetText(Item(Control::Source), FromEngine(model.Field(Control::Source)));
    if (parts & kDrawDestination) SetText(Item(Control::Destination), FromEngine(model.Field(Control::Destination)));
    if (parts & kDrawCaption) SetText(g.hwnd, FromUtf8(model.Caption()));
    if (parts & kDrawProgressRange)
      ::SendMessageW(Item(Control::P), PBM_SETRANGE32, model.ProgressMinimum(), model.ProgressMaximum());
    if (parts & kDrawProgressValue) ::SendMessageW(Item(Control::P), PBM_SETPOS, model.ProgressValue(), 0);
  }

  void Moved(Control list, int from, int to) override {
    if (g.gone) return;
    const Control other = list == Control::CD ? Control::Installed : Control::CD;
    const std::wstring name = FromEngine(model.Items(other)[static_cast<std::size_t>(to)]);
    ::SendMessageW(Item(other), LB_INSERTSTRING, static_cast<WPARAM>(to), reinterpret_cast<LPARAM>(name.c_str()));
    ::SendMessageW(Item(list), LB_DELETESTRING, static_cast<WPARAM>(from), 0);
    ::InvalidateRect(Item(list), nullptr, TRUE);
  }

  bool Show(const Box& box) override {
    const std::wstring title = FromUtf8(box.title), text = FromUtf8(box.text), more = FromUtf8(box.informative);
    if (box.answers != BoxAnswers::InstallAnywayCancel) {
      const UINT style = box.answers == BoxAnswers::YesNo
                             ? MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2
                             : MB_OK | (box.icon == BoxIcon::Warning ? MB_ICONWARNING : MB_ICONINFORMATION);
      const std::wstring all = more.empty() ? text : text + L"\n\n" + more;
      return ::MessageBoxW(g.gone ? nullptr : g.hwnd, all.c_str(), title.c_str(), style) == IDYES && !g.gone;
    }
    if (g.gone) return false;
    enum : int { kAnyway = 1001, kCancelRun };
    const std::wstring anyway = FromUtf8(kInstallAnyway), cancel = FromUtf8(kCancel);
    const TASKDIALOG_BUTTON buttons[] = {{kAnyway, anyway.c_str()}, {kCancelRun, cancel.c_str()}};
    TASKDIALOGCONFIG dialog{};
    dialog.cbSize = sizeof dialog;
    dialog.hwndParent = g.hwnd;
    dialog.hInstance = g.instance;
    dialog.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    dialog.pszWindowTitle = title.c_str();
    dialog.pszMainIcon = TD_WARNING_ICON;
    dialog.pszMainInstruction = text.c_str();
    dialog.pszContent = more.c_str();
    dialog.cButtons = static_cast<UINT>(std::size(buttons));
    dialog.pButtons = buttons;
    dialog.nDefaultButton = kCancelRun;
    int pressed = 0;
    // A box that cannot be shown answers nothing: the run copies nothing then.
    return SUCCEEDED(::TaskDialogIndirect(&dialog, &pressed, nullptr, nullptr)) && !g.gone && pressed == kAnyway;
  }

  // Lets the window process its pending messages (repaint and input).
  bool ProcessEvents() override {
    MSG msg;
    while (!g.gone && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the main loop
        break;
      }
      Dispatch(msg);
    }
    return !g.gone;
  }

  void Close() override { ::DestroyWindow(g.hwnd); }
  std::string EngineText(const std::string& bytes) override { return Narrow(FromEngine(bytes), CP_UTF8); }

  WindowModel model{*this, BoxLook::Plain};
};
View view;
WindowModel& model = view.model;

// Events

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

void OnBrowse(Control field) {
  std::optional<std::wstring> folder;
  if (!model.Guarded("choose a folder", {}, [&] { folder = ChooseFolder(Text(Item(field))); }) || !folder || g.gone)
    return;
  SetText(Item(field), *folder);  // as the chooser spells it
  model.FolderChosen(field, ToEngine(*folder));
}

void OnMove(Control from) {
  model.Move(from, [from](int index) { return ::SendMessageW(Item(from), LB_GETSEL, index, 0) > 0; });
}

// Enter: the dialog manager sends IDOK. In the source field it lists the
// folder; on a button it presses the button.
void OnEnter() {
  HWND focus = ::GetFocus();
  if (focus == Item(Control::Source)) {
    model.SourceConfirmed(true);
    return;
  }
  wchar_t window_class[16] = L"";
  if (focus && ::GetParent(focus) == g.hwnd && ::GetClassNameW(focus, window_class, 16) &&
      ::lstrcmpiW(window_class, WC_BUTTONW) == 0)
    ::SendMessageW(focus, BM_CLICK, 0, 0);
}

void OnCommand(int id, int code) {
  if (id == IDOK) return OnEnter();
  switch (const Control control = FromId(id)) {
    case Control::Source:
    case Control::Destination:
      if (code == EN_CHANGE) model.FieldChanged(control, ToEngine(Text(Item(control))));
      if (code == EN_KILLFOCUS && control == Control::Source) model.SourceConfirmed(false);
      break;
    case Control::Add: OnMove(Control::CD); break;
    case Control::Remove: OnMove(Control::Installed); break;
    case Control::Details: model.DetailsPressed(); break;
    case Control::Help: view.Show({BoxIcon::Information, BoxAnswers::Ok, kHelpTitle, HelpText(), {}, {}}); break;
    case Control::BrowseSource: OnBrowse(Control::Source); break;
    case Control::BrowseDestination: OnBrowse(Control::Destination); break;
    case Control::InstallNow:
      model.InstallNowPressed([](Control control) { return ::IsWindowEnabled(Item(control)) != FALSE; });
      break;
    // Exit, Esc and the close box.
    case Control::Exit:
      if (model.CloseAsked()) ::DestroyWindow(g.hwnd);
      break;
    default: break;
  }
}

// Look

int Px(int twips) { return TwipsToPixels(twips, g.dpi); }

// Frames hold no control of their own, and the window draws the banner itself.
bool HasWindow(const ControlPlace& place) {
  return place.kind != ControlKind::Frame && place.kind != ControlKind::Picture;
}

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

// The system's message font at `points`, at the window's dpi.
HFONT MessageFont(double points) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  LOGFONTW font = metrics.lfMessageFont;
  font.lfHeight = -static_cast<LONG>(std::lround(points * g.dpi / 72.0));
  font.lfWidth = 0;
  return ::CreateFontIndirectW(&font);
}

// The one font of a group of labels at which every caption fits its label.
HFONT FittingFont(const std::array<Control, 2>& group) {
  HDC dc = ::GetDC(g.hwnd);
  const double points = LabelGroupPoints([&](double size) {
    HFONT font = MessageFont(size);
    HGDIOBJ old = ::SelectObject(dc, font);
    bool fits = true;
    for (Control control : group) {
      const std::wstring text = Text(Item(control));
      SIZE extent{};
      ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
      fits = fits && extent.cx <= Px(PlaceOf(control).width);
    }
    ::DeleteObject(::SelectObject(dc, old));
    return fits;
  });
  ::ReleaseDC(g.hwnd, dc);
  return MessageFont(points);
}

// The layout's text size; the labels of a row share a font that fits them.
void MakeFont() {
  std::vector<HFONT> old = std::move(g.label_fonts);
  old.push_back(g.font);
  g.font = MessageFont(kTextPoints);
  g.label_fonts.clear();
  for (const ControlPlace& place : Layout())
    if (HasWindow(place)) ::SendMessageW(Item(place.control), WM_SETFONT, reinterpret_cast<WPARAM>(g.font), TRUE);
  for (const auto& group : kLabelGroups) {
    HFONT fitting = FittingFont(group);
    g.label_fonts.push_back(fitting);
    for (Control control : group) ::SendMessageW(Item(control), WM_SETFONT, reinterpret_cast<WPARAM>(fitting), TRUE);
  }
  for (HFONT f : old)
    if (f) ::DeleteObject(f);
}

// Places every control and gives the window its client size; `centre`
// also centres it on its monitor's work area.
void PlaceControls(bool centre) {
  for (const ControlPlace& place : Layout())
    if (HasWindow(place)) {
      const ControlPlace at = ClientPlace(place.control);
      ::SetWindowPos(Item(at.control), nullptr, Px(at.left), Px(at.top), Px(at.width), Px(at.height),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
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
  const ControlPlace at = ClientPlace(Control::Image1);
  RECT image = {Px(at.left), Px(at.top), Px(at.left + at.width), Px(at.top + at.height)};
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

void CreateControl(HWND window, const ControlPlace& place) {
  const wchar_t* window_class = WC_STATICW;
  DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP, ex_style = 0;
  switch (place.kind) {
    case ControlKind::Button: window_class = WC_BUTTONW, style |= BS_PUSHBUTTON; break;
    case ControlKind::List:
      window_class = WC_LISTBOXW, ex_style = WS_EX_CLIENTEDGE;
      style |= WS_VSCROLL | LBS_EXTENDEDSEL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS;
      break;
    case ControlKind::TextBox: window_class = WC_EDITW, ex_style = WS_EX_CLIENTEDGE, style |= ES_AUTOHSCROLL; break;
    case ControlKind::ProgressBar: window_class = PROGRESS_CLASSW, style = WS_CHILD | WS_VISIBLE; break;
    default:
      style = WS_CHILD | WS_VISIBLE | SS_NOPREFIX | (place.centred ? SS_CENTER : SS_LEFTNOWORDWRAP);
      ex_style = place.sunken ? WS_EX_CLIENTEDGE : 0;
      break;
  }
  HWND control = ::CreateWindowExW(ex_style, window_class, FromUtf8(place.caption).c_str(), style, 0, 0, 0, 0, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id(place.control))), g.instance,
                                   nullptr);
  if (place.kind == ControlKind::List) ::SetWindowSubclass(control, ListProc, 1, 0);
}

void CreateControls(HWND window) {
  // The order of creation is the focus order; controls that take no focus follow.
  for (Control control : kFocusOrder) CreateControl(window, PlaceOf(control));
  for (const ControlPlace& place : Layout())
    if (HasWindow(place) && std::find(kFocusOrder.begin(), kFocusOrder.end(), place.control) == kFocusOrder.end())
      CreateControl(window, place);
  MakeFont();
  PlaceControls(true);
  view.Draw(kDrawAll);
}

LRESULT Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      g.hwnd = window;
      g.dpi = WindowDpi(window);
      CreateControls(window);
      return 0;
    case WM_COMMAND: OnCommand(LOWORD(wparam), HIWORD(wparam)); return 0;
    case kListClicked: {
      const Control list = FromId(static_cast<int>(wparam));
      const auto index = static_cast<std::size_t>(::SendMessageW(Item(list), LB_GETCARETINDEX, 0, 0));
      const std::vector<std::string>& names = model.Items(list);
      model.ItemClicked(index < names.size() ? names[index] : std::string());
      return 0;
    }
    case WM_PAINT: Paint(); return 0;
    case WM_ACTIVATE:
      // Keeps the focus on its control while another window is active.
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(window, focus)) g.saved_focus = focus;
      } else {
        const bool usable = g.saved_focus && ::IsWindow(g.saved_focus) && ::IsWindowEnabled(g.saved_focus);
        ::SetFocus(usable ? g.saved_focus : Item(model.Running() ? Control::Exit : kFocusOrder.front()));
      }
      return 0;
    case 0x02E0: {  // WM_DPICHANGED: the window moved to a monitor of another dpi
      g.dpi = HIWORD(wparam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      MakeFont();
      PlaceControls(false);
      return 0;
    }
    case WM_CLOSE: OnCommand(IDCANCEL, 0); return 0;
    case WM_DESTROY:
      g.gone = true;
      ::PostQuitMessage(0);
      return 0;
    default: return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // No failure may cross the system's frames: the model guards its steps,
  // and anything else ends here in the same box.
  try {
    return Handle(window, message, wparam, lparam);
  } catch (const std::exception& failure) {
    model.ShowFailure("handle the window's event", {}, failure);
  } catch (...) {
    ::MessageBoxW(g.gone ? nullptr : g.hwnd, L"Could not handle the window's event.", L"Install OXU",
                  MB_OK | MB_ICONWARNING);
  }
  return 0;
}

// Creates the window, shows it, runs its load step and then its messages
// until it is closed. Returns the program's exit status.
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
  HWND window = ::CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, FromUtf8(kWindowTitle).c_str(), style,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ::ShowWindow(window, show);
  ::UpdateWindow(window);
  ::SetFocus(Item(kFocusOrder.front()));
  try {
    model.Load();
  } catch (const std::exception& failure) {
    model.ShowFailure("start", {}, failure);
  }

  MSG msg{};
  BOOL got;
  while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) > 0) Dispatch(msg);
  const int status = got == 0 ? static_cast<int>(msg.wParam) : 1;
  if (g.font) ::DeleteObject(g.font);
  for (HFONT f : g.label_fonts) ::DeleteObject(f);
  if (g.banner) ::DeleteObject(g.banner);
  Gdiplus::GdiplusShutdown(gdiplus);
  ::CoUninitialize();
  return status;
}

}  // namespace
}  // namespace installer::win32

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  return installer::win32::RunWindow(instance, show);
}
