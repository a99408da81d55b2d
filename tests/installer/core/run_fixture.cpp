/*
 * Helpers for the installer core's tests. Tree and Entries turn a folder or a databank into sorted
 * "key=value" lines, so tests can compare them. RecordingFrontEnd answers the run's questions from
 * its public fields and records captions and progress; once ProcessEvents has answered false, it
 * counts every later call. RunTest prepares C: with the locator, C:\src and C:\OXU, and RunAll
 * starts the session, chooses every listed component and runs. Refusals and LockTrace swap
 * function pointers in the TestPlatform table, reach their object through a static current_ (the
 * lambdas capture nothing), and put the saved pointers back in their destructors, so wrappers must
 * be destroyed in reverse order of creation.
 */
#include "tests/installer/core/run_fixture.h"

#include <algorithm>

#include "databank/databank.h"

namespace core_test {

Lines Tree(const fs::path& root) {
  Lines files;
  if (!fs::exists(root)) return files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // Folders and the sandbox's write-lock files are left out.
    if (!entry.is_regular_file() || oxu_test::Sandbox::IsWriteLock(entry.path())) continue;
    // The installer's record of a destination has tests of its own (RecordTest).
    if (entry.path().filename() == "Installed.Components") continue;
    // One line per file, e.g. "Core/lib.dll=version 1".
    files.push_back(fs::relative(entry.path(), root).generic_string() + "=" + oxu_test::Sandbox::Read(entry.path()));
  }
  // Sorting makes the result independent of directory iteration order.
  std::sort(files.begin(), files.end());
  return files;
}

Lines Entries(const fs::path& file) {
  Lines entries;
  if (!fs::exists(file)) return entries;
  const std::string text = oxu_test::Sandbox::Read(file);
  // Trims spaces only; an all-space text becomes "" (the first erase clears it, the second erases
  // from 0).
  auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  // Splits on "\r\n"; a last line without it ends at the text's end, and end + 2 past the end
  // stops the loop. Lines without '=' are dropped; the split is at the first '=', so "A = b=c"
  // gives "A=b=c".
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (const std::size_t eq = line.find('='); eq != std::string::npos)
      entries.push_back(trim(line.substr(0, eq)) + "=" + trim(line.substr(eq + 1)));
    start = end + 2;
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// {"a=1","b=2"} gives "a=1\r\nb=2\r\n"; no lines give "".
std::string Databank(const Lines& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// Reads through the engine's platform layer in 4096-byte chunks until Read returns 0.
std::string ReadEngineFile(const std::string& path) {
  platform::FileGuard file(platform::Open(path, platform::OpenMode::Read));
  std::string bytes;
  char buffer[4096];
  while (const std::size_t got = platform::Read(file.get(), buffer, sizeof buffer)) bytes.append(buffer, got);
  return bytes;
}

Lines Describe(const std::vector<installer::Problem>& problems) {
  Lines lines;
  for (const installer::Problem& p : problems) lines.push_back(installer::DescribeProblem(p));
  return lines;
}

// ---------------------------------------------------------------------------

bool RecordingFrontEnd::InstallDespite(const std::vector<installer::Problem>& problems) {
  // Every method calls Called first, so calls after a false ProcessEvents are counted.
  Called();
  asked.push_back(problems);
  return install_despite;
}

int RecordingFrontEnd::ChosenCount() {
  Called();
  return static_cast<int>(chosen.size());
}

std::optional<std::string> RecordingFrontEnd::ChosenAt(int index) {
  Called();
  // Negative or past-the-end indexes give nullopt.
  if (index < 0 || index >= static_cast<int>(chosen.size())) return std::nullopt;
  return chosen[static_cast<std::size_t>(index)];
}

installer::Session& RecordingFrontEnd::InstallSession() {
  Called();
  return session;
}

std::string RecordingFrontEnd::DestinationFolder() {
  Called();
  return destination;
}

void RecordingFrontEnd::SetCaption(const std::string& caption) {
  Called();
  captions.push_back(caption);
  // The progress value at each caption, paired by index with captions.
  values_at_captions.push_back(value);
}

void RecordingFrontEnd::SetProgressRange(int min, int max) {
  Called();
  // The minimum is taken only below the current maximum, then the maximum only above the resulting
  // minimum. From 0..100, (50,20) gives 50..100; (100,100) leaves 0..100.
  if (min < maximum) minimum = min;
  if (max > minimum) maximum = max;
}

void RecordingFrontEnd::SetProgress(int v) {
  Called();
  // Only changes are recorded: setting the same value twice appends once.
  if (v != value) values.push_back(v);
  value = v;
}

int RecordingFrontEnd::ProgressMaximum() {
  Called();
  return maximum;
}

bool RecordingFrontEnd::ProcessEvents() {
  Called();
  // Reads captions.back(), so a caption must have been set before the first ProcessEvents.
  if (on_events) on_events(captions.back());
  // answered_gone_ never resets, so every later call adds to calls_after_gone.
  if (gone) answered_gone_ = true;
  return !gone;
}

bool RecordingFrontEnd::StopRequested() {
  Called();
  return stop;
}

// ---------------------------------------------------------------------------

RunTest::RunTest() {
  // The locator names the function server databank; src and OXU start empty.
  oxu_test::Sandbox::Write(sb.C("FileLoc"), Databank({"OXUC_Function_Server_Databank=C:\\Functions.dat"}));
  fs::create_directories(sb.C("src"));
  fs::create_directories(sb.C("OXU"));
}

fs::path RunTest::Native(std::string value) {
  std::replace(value.begin(), value.end(), '\\', '/');
  while (!value.empty() && value.front() == '/') value.erase(0, 1);
  return fs::path(value);
}

void RunTest::WriteFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  oxu_test::Sandbox::Write(file, bytes);
}

void RunTest::Add(const std::vector<Descriptor>& descriptors) {
  for (const Descriptor& d : descriptors) {
    // The first element names the descriptor file in C:\src; the rest are its lines.
    const Lines lines(d.begin() + 1, d.end());
    oxu_test::Sandbox::Write(sb.C("src") / d.front(), Databank(lines));
    for (const std::string& line : lines) {
      const std::size_t eq = line.find('=');
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      // Only File<n> values that stay inside C:\src get a file: empty ones and those with ".." or
      // ':' are skipped. "File1=\\lib.dll" writes src/lib.dll holding "content of \\lib.dll".
      if (key.rfind("File", 0) != 0 || value.empty() || value.find("..") != std::string::npos ||
          value.find(':') != std::string::npos)
        continue;
      WriteFile(sb.C("src") / Native(value), Content(value));
    }
  }
}

void RunTest::MakeFolders(const Lines& folders) {
  for (const std::string& f : folders) fs::create_directories(sb.C(f));
}

void RunTest::Start() { ui.session.Start(); }

installer::RunResult RunTest::RunAll() {
  Start();
  ui.chosen = installer::ListComponents(ui.session.Source());
  return Run();
}

// ---------------------------------------------------------------------------

Refusals::Refusals(oxu_test::TestPlatform& platform) : platform_(platform) {
  // The open lambda captures nothing, so it reaches this object through current_; only one
  // Refusals may exist at a time.
  current_ = this;
  open_ = platform.table.open;
  platform.table.open = [](const std::string& path, platform::OpenMode mode) {
    // A copy opens its source as an ordinary file, then creates its new
    // file in the target's folder.
    // The check before the copies opens each source too: a source whose copy
    // never came is replaced by the next one.
    auto& copies = current_->copies;
    // A plain read of a source starts a new pair unless the last pair still lacks its copy, in
    // which case that source is overwritten. Open A, open B, create x.oxu-copy-1 gives {(B,
    // x.oxu-copy-1)}.
    if (mode == platform::OpenMode::ReadRegular) {
      if (copies.empty() || !copies.back().second.empty()) copies.emplace_back();
      copies.back().first = path;
      // Check throws before the saved open runs, so a refused file is never opened.
      current_->Check("open for copying", path);
    } else if (mode == platform::OpenMode::CreateNew && path.find(".oxu-copy-") != std::string::npos &&
               !copies.empty() && copies.back().second.empty()) {
      current_->copies.back().second = path;
      current_->Check("create copy", path);
    } else {
      current_->Check("open for reading", path);
    }
    // Calls the saved pointer, so a wrapper installed earlier still runs.
    return current_->open_(path, mode);
  };
}

Refusals::~Refusals() {
  platform_.table.open = open_;
  current_ = nullptr;
}

void Refusals::Check(const char* step, const std::string& path) const {
  // Substring match: any refused text inside the path fails the open, and the exception names the
  // step.
  for (const std::string& text : refused)
    if (path.find(text) != std::string::npos)
      throw platform::Error(platform::ErrorKind::AccessDenied, step, path, "Permission denied");
}

LockTrace::LockTrace(oxu_test::TestPlatform& platform, std::string watched)
    : platform_(platform), watched_(std::move(watched)) {
  current_ = this;
  lock_ = platform.table.lock_byte;
  close_ = platform.table.close;
  open_ = platform.table.open;
  platform.table.lock_byte = [](platform::File* file, std::uint64_t offset) {
    // The event is recorded only after the saved lock returns.
    current_->lock_(file, offset);
    current_->locks_.push_back(file);
    current_->Event("lock");
  };
  platform.table.close = [](platform::File* file) {
    auto& locks = current_->locks_;
    // Closing a locked file records "unlock" once, before the real close; closing any other file
    // records nothing.
    if (auto it = std::find(locks.begin(), locks.end(), file); it != locks.end()) {
      locks.erase(it);
      current_->Event("unlock");
    }
    current_->close_(file);
  };
  platform.table.open = [](const std::string& path, platform::OpenMode mode) {
    // "open" is recorded before the open itself, so it appears even if the open fails.
    if (path.find(current_->watched_) != std::string::npos) current_->Event("open");
    return current_->open_(path, mode);
  };
}

LockTrace::~LockTrace() {
  platform_.table.lock_byte = lock_;
  platform_.table.close = close_;
  platform_.table.open = open_;
  current_ = nullptr;
}

}  // namespace core_test
