#include "tests/support/sandbox.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "databank/databank.h"
#include "databank/lock.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace oxu_test {
namespace {

TestPlatform* g_current = nullptr;

void SetEnvVar(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// The folder that stands for drive C: ("c:" as in a Wine prefix; Windows
// file names cannot hold a colon).
const char* const kDriveC =
#ifdef _WIN32
    "c";
#else
    "c:";
#endif

// Arguments of a native call: engine paths go through the test's drive
// folders (Windows), everything else as it is.
template <typename T>
T Mapped(T value) {
  return value;
}
std::string Mapped(const std::string& path) { return g_current ? g_current->MapDrive(path) : path; }

void Unmap(std::string& text, const std::string& mapped, const std::string& original) {
  if (mapped == original) return;
  for (std::size_t at = text.find(mapped); at != std::string::npos; at = text.find(mapped, at + original.size()))
    text.replace(at, mapped.size(), original);
}
template <typename T>
void Unmap(std::string&, const T&) {}
void Unmap(std::string& text, const std::string& path) { Unmap(text, Mapped(path), path); }

// Calls a function of the native table; a failure names the engine paths
// that the test used, not the folders they were sent to.
template <typename F, typename... A>
auto CallNative(F f, const A&... a) {
  try {
    return f(Mapped(a)...);
  } catch (const platform::Error& e) {
    std::string step = e.step(), path = e.path();
    (Unmap(step, a), ...);
    (Unmap(path, a), ...);
    throw platform::Error(e.kind(), step, path, e.reason());
  }
}

// Removes a folder and everything in it, as far as it goes, in one pass.
// (libstdc++'s remove_all on Windows goes round forever when a file in the
// tree is still open: a deleted open file stays listed until it is closed.)
void RemoveTree(const std::filesystem::path& path) {
  std::error_code ec;
#ifdef _WIN32
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
    std::vector<std::filesystem::path> entries;
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) entries.push_back(e.path());
    for (const auto& e : entries) RemoveTree(e);
  }
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  std::filesystem::remove(path, ec);
#else
  std::filesystem::remove_all(path, ec);
#endif
}

}  // namespace

TestPlatform* TestPlatform::current() { return g_current; }

std::string TestPlatform::MapDrive(const std::string& given) {
#ifdef _WIN32
  // "\\?\C:\x" is "C:\x" in the system's own namespace: mapped alike, and
  // given its prefix again (the drive folders are full paths).
  const std::string classic = platform::ClassicPath(given);
  if (classic != given && !platform::IsUncPath(classic)) {
    const std::string mapped = MapDrive(classic);
    return mapped == classic ? given : "\\\\?\\" + mapped;
  }
  const std::string& path = given;
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (drives_.empty() || path.size() < 2 || path[1] != ':' || !is_letter(path[0])) return path;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; };
  auto in = [&](const std::string& keep) {
    if (keep.empty() || path.size() < keep.size()) return false;
    for (std::size_t i = 0; i < keep.size(); ++i)
      if (fold(path[i]) != fold(keep[i]) && !(platform::IsSeparator(path[i]) && platform::IsSeparator(keep[i])))
        return false;
    return path.size() == keep.size() || platform::IsSeparator(path[keep.size()]);
  };
  for (const std::string& keep : keep_)
    if (in(keep)) return path;  // inside the sandbox, or a share's folder, on a real drive
  const char letter = static_cast<char>(path[0] | 0x20);
  std::string root = drives_ + "\\" + letter;
  if (!(drives_made_ & (1u << (letter - 'a')))) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    drives_made_ |= 1u << (letter - 'a');
  }
  // "C:x" is x in the drive's root folder, as with the drive map, and ".."
  // at the drive's root stays there, as Windows keeps C:\.. at C:\ (the
  // system would take it out of the drive folder).
  std::vector<std::string> parts;
  const std::string rest = path.substr(2);
  for (std::size_t i = 0; i < rest.size();) {
    std::size_t j = rest.find_first_of("\\/", i);
    if (j == std::string::npos) j = rest.size();
    const std::string part = rest.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string mapped = root;
  for (const auto& part : parts) mapped += "\\" + part;
  if (!parts.empty() && platform::IsSeparator(rest.back())) mapped += "\\";
  return mapped;
#else
  return given;
#endif
}

void TestPlatform::Count(const char* what) {
  const long call = ++calls_;  // the engine's scans read from several threads
  if (before_call) before_call(what);
  if (fail_at_ > 0 && call == fail_at_)
    throw platform::Error(platform::ErrorKind::Other, std::string("injected fault in ") + what, "",
                          "call " + std::to_string(call));
}

void TestPlatform::CountWrite(const char* what, const std::function<void(std::size_t)>& write, std::size_t size) {
  if (!fail_half_way_) return Count(what);
  try {
    Count(what);
  } catch (const platform::Error&) {
    write(size / 2);
    throw;
  }
}

void TestPlatform::SetClock(int hour, int minute, int second, double fraction, double step) {
  fixed_clock_ = true;
  seconds_ = hour * 3600.0 + minute * 60.0 + second + fraction;
  step_ = step;
}

void TestPlatform::SetEnv(const std::string& name, std::optional<std::string> value) {
  for (auto& e : env_)
    if (e.first == name) {
      e.second = std::move(value);
      return;
    }
  env_.emplace_back(name, std::move(value));
}

TestPlatform::TestPlatform() {
  table = platform::NativeVfs();
  table.name = "test";
#define OXU_MAPPED(field) \
  table.field = [](auto... a) { return CallNative(platform::NativeVfs().field, a...); };
#define OXU_COUNTED(field)                                  \
  table.field = [](auto... a) {                             \
    g_current->Count(#field);                               \
    return CallNative(platform::NativeVfs().field, a...);   \
  };
  OXU_MAPPED(stat)
  OXU_MAPPED(find_first)
  OXU_MAPPED(list)
  OXU_MAPPED(real_path)
  OXU_MAPPED(open_lock)
  OXU_MAPPED(make_replaceable)
  OXU_MAPPED(replace_at_restart)
  OXU_MAPPED(identity_at)
  OXU_MAPPED(list_hidden)
  OXU_MAPPED(share_lock)
  OXU_MAPPED(sync_file_system)
  OXU_MAPPED(sync_folder)
  OXU_COUNTED(open)
  OXU_COUNTED(read)
  OXU_COUNTED(read_at)
  table.write = [](platform::File* f, const char* data, std::size_t size) {
    g_current->CountWrite("write", [&](std::size_t n) { CallNative(platform::NativeVfs().write, f, data, n); }, size);
    CallNative(platform::NativeVfs().write, f, data, size);
  };
  table.write_at = [](platform::File* f, std::uint64_t offset, const char* data, std::size_t size) {
    g_current->CountWrite(
        "write_at", [&](std::size_t n) { CallNative(platform::NativeVfs().write_at, f, offset, data, n); }, size);
    CallNative(platform::NativeVfs().write_at, f, offset, data, size);
  };
  OXU_COUNTED(sync)
  OXU_COUNTED(copy_range)
  OXU_COUNTED(rename)
  OXU_COUNTED(replace)
  OXU_COUNTED(remove)
#undef OXU_COUNTED
#undef OXU_MAPPED
  table.program_dir = [] { return g_current->program_dir_.empty() ? platform::NativeVfs().program_dir()
                                                                  : g_current->program_dir_; };
  table.getenv = [](const std::string& name) -> std::optional<std::string> {
    for (const auto& e : g_current->env_)
      if (e.first == name) return e.second;
    return platform::NativeVfs().getenv(name);
  };
  table.now = [] {
    TestPlatform* t = g_current;
    if (!t->fixed_clock_) return platform::NativeVfs().now();
    platform::LocalTime lt;
    lt.year = 2003;
    lt.month = 7;
    lt.day = 5;
    double s = std::fmod(t->seconds_, 86400.0);
    lt.hour = static_cast<int>(s / 3600);
    lt.minute = static_cast<int>(std::fmod(s, 3600.0) / 60);
    lt.second = static_cast<int>(std::fmod(s, 60.0));
    lt.seconds_since_midnight = static_cast<float>(s);
    t->seconds_ += t->step_;
    if (t->on_clock) t->on_clock(s);
    return lt;
  };
  table.sleep_ms = [](int) {};
  g_current = this;
  platform::SetVfs(&table);
}

TestPlatform::~TestPlatform() {
  platform::SetVfs(nullptr);
  g_current = nullptr;
}

// The real drive C: while a test shares it with child processes: the lock
// that makes such tests take turns, and what to put back at the end.
struct Sandbox::RealDriveC {
#ifdef _WIN32
  HANDLE lock = INVALID_HANDLE_VALUE;
  std::set<std::filesystem::path> before;
  bool had_locator = false;
  std::string locator;

  RealDriveC() {
    // Opened without sharing and deleted on close: the next test waits here.
    for (;;) {
      lock = ::CreateFileW(L"C:\\oxu-tests.lock", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (lock != INVALID_HANDLE_VALUE) break;
      DWORD err = ::GetLastError();
      if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED)
        throw std::runtime_error("cannot take C:\\oxu-tests.lock: error " + std::to_string(err));
      ::Sleep(20);
    }
    for (const auto& e : std::filesystem::directory_iterator("C:\\")) before.insert(e.path());
    had_locator = std::filesystem::exists("C:\\FileLoc");
    if (had_locator) locator = Read("C:\\FileLoc");
  }
  ~RealDriveC() {
    std::error_code ec;
    std::vector<std::filesystem::path> added;
    for (const auto& e : std::filesystem::directory_iterator("C:\\", ec))
      if (!before.count(e.path()) && e.path().filename() != "oxu-tests.lock") added.push_back(e.path());
    for (const auto& p : added) RemoveTree(p);
    if (had_locator) {
      RemoveTree("C:\\FileLoc");
      Write("C:\\FileLoc", locator);
    }
    ::CloseHandle(lock);
  }
#endif
};

Sandbox::Sandbox() {
  std::random_device rd;
  std::mt19937_64 rng(rd());
  root_ = std::filesystem::temp_directory_path() / ("oxu-test-" + std::to_string(rng()));
  drive_c_ = root_ / "drives" / kDriveC;
  std::filesystem::create_directories(drive_c_);
  std::filesystem::create_directories(root_ / "tmp");
  std::filesystem::create_directories(root_ / "prog");
#ifdef _WIN32
  // The engine locks and rewrites at final paths (long names, links
  // followed): the sandbox must know its folder by that name too, or the
  // test table would send such paths to its drive folders.
  root_ = platform::NativeVfs().real_path(root_.string());
  drive_c_ = root_ / "drives" / kDriveC;
#endif
  if (const char* d = std::getenv("OXU_DRIVES")) old_drives_ = d;
  SetEnvVar("OXU_DRIVES", (root_ / "drives").string());
  platform_.SetProgramDir((root_ / "prog").string());
  platform_.SetDriveFolders((root_ / "drives").string(), root_.string());
  platform_.SetEnv("OXU", std::nullopt);
  platform_.SetEnv("TEMP", tmp());
  platform_.SetEnv("TMP", std::nullopt);
  databank::ResetState();
}

void Sandbox::ShareDrivesWithChildProcesses() {
#ifdef _WIN32
  if (real_c_) return;
  real_c_ = std::make_unique<RealDriveC>();
  drive_c_ = "C:\\";
  platform_.SetDriveFolders("", "");
#endif
}

int Sandbox::RunCommand(const std::string& command) {
#ifdef _WIN32
  // cmd /c takes the first and the last quote off a line that begins with
  // one; a pair around the whole line leaves the inner quotes alone.
  const std::string line = "\"" + command + "\"";
  // 9009: cmd could not start the program. Under load Wine now and then
  // fails so to start one that is there (cmd then says it does not know the
  // command): that start alone is tried once more, as cmake/wine-test.sh
  // does for a test program; a program that ran and failed is not.
  constexpr int kNotStarted = 9009;
  const int status = std::system(line.c_str());
  return status == kNotStarted ? std::system(line.c_str()) : status;
#else
  int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

bool Sandbox::SharesPossible() {
#ifdef _WIN32
  const char* prefix = std::getenv("WINEPREFIX");
  return prefix && *prefix;
#else
  return true;
#endif
}

Sandbox::Share Sandbox::MakeShare(const std::string& share) {
  if (server_.empty()) {
#ifdef _WIN32
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix || !*prefix) throw std::runtime_error("no Wine prefix (WINEPREFIX) to serve a share from");
    // Wine shows the build machine's "/" as drive Z:.
    const std::filesystem::path unc = std::filesystem::path(std::string("Z:") + prefix) / "dosdevices" / "unc";
#else
    const std::filesystem::path unc = root_ / "drives" / "unc";
#endif
    server_ = "oxu-" + root_.filename().string().substr(std::string("oxu-test-").size(), 12);
    server_folder_ = unc / server_;
#ifdef _WIN32
    // The system names files on the share by this folder too.
    platform_.KeepDriveFolder(server_folder_.string());
#endif
  }
  const std::filesystem::path folder = server_folder_ / share;
  std::filesystem::create_directories(folder);
  return Share{"\\\\" + server_ + "\\" + share, folder};
}

Sandbox::~Sandbox() {
  databank::ResetState();
  if (!server_folder_.empty()) RemoveTree(server_folder_);
  real_c_.reset();
  SetEnvVar("OXU_DRIVES", old_drives_);
  RemoveTree(root_);
}

// Names without ":" are taken relative to RunPath, so sandbox paths must be
// absolute the engine's way: on a drive. That drive is the sandbox's own:
// the drive map on POSIX systems, the test table's drive folders on Windows.
std::string Sandbox::Path(const std::string& rel) const { return "C:\\" + rel; }

std::filesystem::path Sandbox::File(const std::string& rel) const {
  std::filesystem::path p = C();
  std::string part;
  for (char c : rel) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) p /= part;
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) p /= part;
  return p;
}

std::filesystem::path Sandbox::C(const std::string& rest) const {
  std::string r = rest;
  for (char& c : r)
    if (c == '\\') c = '/';
  while (!r.empty() && r.front() == '/') r.erase(0, 1);
  return r.empty() ? drive_c_ : drive_c_ / r;
}

bool Sandbox::IsWriteLock(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  return name == databank::detail::kFolderLockFile || name == databank::detail::kLocalLockFile;
}

void Sandbox::Hide(const std::filesystem::path& p) {
#ifdef _WIN32
  DWORD attributes = ::GetFileAttributesW(p.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(p.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
#else
  (void)p;
#endif
}

std::string Sandbox::Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Sandbox::Write(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> Sandbox::LogMessages() const {
  std::vector<std::string> messages;
  std::string text = Read(log_path());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    std::size_t bar = line.find("| ");
    messages.push_back(bar == std::string::npos ? line : line.substr(bar + 2));
    pos = end + 2;
  }
  return messages;
}

void Sandbox::ClearLog() const {
  std::error_code ec;
  std::filesystem::remove(log_path(), ec);
}

}  // namespace oxu_test
