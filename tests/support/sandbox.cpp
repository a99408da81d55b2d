#include "tests/support/sandbox.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "databank/databank.h"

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

}  // namespace

TestPlatform* TestPlatform::current() { return g_current; }

void TestPlatform::Count(const char* what) {
  ++calls_;
  if (before_call) before_call(what);
  if (fail_at_ > 0 && calls_ == fail_at_)
    throw platform::Error(platform::ErrorKind::Other, std::string("injected fault in ") + what, "",
                          "call " + std::to_string(calls_));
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
#define OXU_COUNTED(field, ...)                                      \
  table.field = [](auto... a) {                                      \
    g_current->Count(#field);                                        \
    return platform::NativeVfs().field(a...);                        \
  };
  OXU_COUNTED(open)
  OXU_COUNTED(read)
  OXU_COUNTED(read_at)
  OXU_COUNTED(write)
  OXU_COUNTED(write_at)
  OXU_COUNTED(sync)
  OXU_COUNTED(rename)
  OXU_COUNTED(replace)
  OXU_COUNTED(remove)
  OXU_COUNTED(copy)
#undef OXU_COUNTED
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

Sandbox::Sandbox() {
  std::random_device rd;
  std::mt19937_64 rng(rd());
  root_ = std::filesystem::temp_directory_path() / ("oxu-test-" + std::to_string(rng()));
  std::filesystem::create_directories(root_ / "drives" / "c:");
  std::filesystem::create_directories(root_ / "tmp");
  std::filesystem::create_directories(root_ / "prog");
  if (const char* d = std::getenv("OXU_DRIVES")) old_drives_ = d;
  SetEnvVar("OXU_DRIVES", (root_ / "drives").string());
  platform_.SetProgramDir((root_ / "prog").string());
  platform_.SetEnv("OXU", std::nullopt);
  platform_.SetEnv("TEMP", tmp());
  platform_.SetEnv("TMP", std::nullopt);
  databank::ResetState();
}

Sandbox::~Sandbox() {
  databank::ResetState();
  SetEnvVar("OXU_DRIVES", old_drives_);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

// Names without ":" are taken relative to RunPath, so sandbox paths must be
// absolute the engine's way: on a drive. On POSIX systems that drive is the
// sandbox's own drive map.
std::string Sandbox::Path(const std::string& rel) const {
#ifdef _WIN32
  return root_.string() + "\\" + rel;
#else
  return "C:\\" + rel;
#endif
}

std::filesystem::path Sandbox::File(const std::string& rel) const {
#ifdef _WIN32
  std::filesystem::path p = root_;
#else
  std::filesystem::path p = C();
#endif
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
  return r.empty() ? root_ / "drives" / "c:" : root_ / "drives" / "c:" / r;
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
