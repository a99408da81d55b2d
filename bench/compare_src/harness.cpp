// The databank engine next to the usual key/value file libraries, on the
// same files and the same tasks, in one run. Run through bench/compare; see
// docs/performance.md for the tasks and how to read the table.
//
//   compare_harness [--sizes 100,10000,1000000] [--budget SECONDS]
//                   [--python bench/compare_src/configparser_peer.py]
//                   [--tasks read-changed,...] [--markdown FILE] [--keep]
//
// Every measurement runs in a process of its own (this program started
// again with --child, or the Python peer), so that its peak memory can be
// read from the system when it ends (wait4), and no peer profits from what
// another left in memory. A child repeats its task until a time budget is
// spent (at least three times, unless one repetition takes several budgets)
// and prints one line per repetition; the parent prints medians.
//
// Peers need an INI section header: they read a copy of each databank that
// begins with the line "[main]" and then holds the same key=value lines.
#include <fcntl.h>
#include <glib.h>
#include <ini.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "databank/databank.h"
#include "databank/state.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// The files

constexpr int kFamily = 10000;  // members of the serial family

// Values of 10 to 60 letters.
std::string ValueOf(long long i, char base = 'a') {
  return std::string(10 + static_cast<std::size_t>((i * 7919) % 51), static_cast<char>(base + i % 26));
}
// The key asked for: near the end, not the last.
long long AskedIndex(long long lines) { return lines - 1 - lines / 100; }
std::string Key(long long i) { return "key" + std::to_string(i); }

struct Files {
  fs::path work;
  long long lines;
  // Ours (engine names on drive C: of the drive map) and the peers' copies
  // with the section header; masters are kept to restore a changed file.
  std::string OursName(const std::string& stem) const { return "C:\\" + stem + std::to_string(lines); }
  fs::path Ours(const std::string& stem) const { return work / "drives" / "c:" / (stem + std::to_string(lines)); }
  fs::path Peer(const std::string& stem) const { return work / (stem + std::to_string(lines) + ".ini"); }
  fs::path Master(const std::string& stem, bool peer) const {
    return work / "masters" / (stem + std::to_string(lines) + (peer ? ".ini" : ""));
  }
};

void WriteLines(const fs::path& path, bool header, long long lines, bool family) {
  std::ofstream out(path, std::ios::binary);
  if (header) out << "[main]\r\n";
  std::string line;
  for (long long i = 0; i < lines; ++i) out << "key" << i << '=' << ValueOf(i) << "\r\n";
  if (family)
    for (long long i = 1; i <= kFamily; ++i) out << "Name" << i << '=' << ValueOf(i, 'A') << "\r\n";
  if (!out) Fail("cannot write " + path.string());
}

// The databank file and the family file (the same lines and 10,000 members
// Name1 to Name10000 after them), for us and with a header for the peers.
void MakeFiles(const Files& f) {
  fs::create_directories(f.work / "drives" / "c:");
  fs::create_directories(f.work / "masters");
  fs::create_directories(f.work / "tmp");
  for (bool peer : {false, true}) {
    WriteLines(f.Master("db", peer), peer, f.lines, false);
    WriteLines(f.Master("fam", peer), peer, f.lines, true);
  }
}

void Restore(const Files& f, const std::string& stem, bool peer) {
  fs::copy_file(f.Master(stem, peer), peer ? f.Peer(stem) : f.Ours(stem), fs::copy_options::overwrite_existing);
}

void SyncFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) Fail("fsync " + path.string());
  ::close(fd);
}

// Another process changes the asked value in place (the same length) and
// the file's time moves on by a second: what every reader must notice.
class InPlaceChanger {
 public:
  // Finds the key's line block by block: the harness itself keeps no copy
  // of the file in memory, which would show in the peak memory.
  explicit InPlaceChanger(fs::path path, const std::string& key) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    const std::string needle = "\n" + key + "=";
    std::string window;
    std::uint64_t window_at = 0;  // file offset of window[0]
    std::vector<char> block(1 << 16);
    for (;;) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) Fail("no " + key + " in " + path_.string());
      window.append(block.data(), got);
      const std::size_t at = window.find(needle);
      const std::size_t cr = at == std::string::npos ? at : window.find('\r', at + needle.size());
      if (cr != std::string::npos) {
        offset_ = window_at + at + needle.size();
        original_ = window.substr(at + needle.size(), cr - at - needle.size());
        return;
      }
      if (at == std::string::npos && window.size() > 256) {  // keep a tail for a line cut in two
        window_at += window.size() - 256;
        window.erase(0, window.size() - 256);
      }
    }
  }
  // Writes the other of two values and returns it.
  std::string Change() {
    flip_ = !flip_;
    const std::string value = flip_ ? std::string(original_.size(), '#') : original_;
    int fd = ::open(path_.c_str(), O_WRONLY);
    if (fd < 0 || ::pwrite(fd, value.data(), value.size(), static_cast<off_t>(offset_)) !=
                      static_cast<ssize_t>(value.size()))
      Fail("change " + path_.string());
    struct timespec times[2] = {{static_cast<time_t>(1700000000 + ++tick_), 0},
                                {static_cast<time_t>(1700000000 + tick_), 0}};
    ::futimens(fd, times);
    ::close(fd);
    return value;
  }

 private:
  fs::path path_;
  std::size_t offset_ = 0;
  std::string original_;
  bool flip_ = false;
  long tick_ = 0;
};

// ---------------------------------------------------------------------------
// The peers: the same few operations, each done the way the library does it.

class Peer {
 public:
  virtual ~Peer() = default;
  // Makes the library's object for the file, reading it where the library
  // reads at once.
  virtual void Open(const fs::path& file, const std::string& name) = 0;
  virtual void Close() = 0;
  // A value of a file that another process may have changed: the library
  // notices the change the way it does by itself (checks, or reads again).
  virtual std::string Fresh(const std::string& key) = 0;
  // A value again, from a file that nothing has changed: what a program
  // holding the library's object does (no look at the file).
  virtual std::string Again(const std::string& key) = 0;
  // Gives the key the value and has it on disk.
  virtual void SetDurable(const std::string& key, const std::string& value) = 0;
  // The first member number without a value.
  virtual long long NextMember(const std::string& family) = 0;
  virtual bool writes() const { return true; }
};

class Ours : public Peer {
 public:
  void Open(const fs::path& file, const std::string& name) override {
    file_ = file;
    name_ = name;
  }
  void Close() override { databank::ClearCaches(); }
  std::string Fresh(const std::string& key) override { return databank::Query(name_, key); }
  std::string Again(const std::string& key) override { return databank::Query(name_, key); }
  // Set writes an inscription or an appended line in place and leaves the
  // flush to the caller; a rewrite is flushed by Set itself.
  void SetDurable(const std::string& key, const std::string& value) override {
    databank::Set(name_, key, value);
    SyncFile(file_);
  }
  long long NextMember(const std::string& family) override { return databank::NextSerial(name_, family); }
  void AppendMember(const std::string& family, const std::string& value) {
    databank::AppendSerial(name_, family, value);
    SyncFile(file_);
  }

 private:
  fs::path file_;
  std::string name_;
};

class QtPeer : public Peer {
 public:
  void Open(const fs::path& file, const std::string&) override {
    settings_ = std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
    settings_->beginGroup("main");
  }
  void Close() override { settings_.reset(); }
  // QSettings::sync() reads the file again when its size or time changed.
  std::string Fresh(const std::string& key) override {
    settings_->sync();
    return Again(key);
  }
  std::string Again(const std::string& key) override {
    return settings_->value(QString::fromStdString(key)).toString().toStdString();
  }
  // sync() writes the whole file through QSaveFile, which flushes it.
  void SetDurable(const std::string& key, const std::string& value) override {
    settings_->setValue(QString::fromStdString(key), QString::fromStdString(value));
    settings_->sync();
    if (settings_->status() != QSettings::NoError) Fail("QSettings::sync");
  }
  long long NextMember(const std::string& family) override {
    long long n = 1;
    while (settings_->contains(QString::fromStdString(family + std::to_string(n)))) ++n;
    return n;
  }

 private:
  std::unique_ptr<QSettings> settings_;
};

class GlibPeer : public Peer {
 public:
  ~GlibPeer() override { Close(); }
  void Open(const fs::path& file, const std::string&) override {
    file_ = file;
    Load();
  }
  void Close() override {
    if (kf_) g_key_file_free(kf_);
    kf_ = nullptr;
  }
  // GKeyFile does not look at the file again by itself: it is loaded anew.
  std::string Fresh(const std::string& key) override {
    Load();
    return Again(key);
  }
  std::string Again(const std::string& key) override {
    gchar* v = g_key_file_get_value(kf_, "main", key.c_str(), nullptr);
    std::string value = v ? v : "";
    g_free(v);
    return value;
  }
  // g_key_file_save_to_file writes a new file and flushes it before the
  // rename (g_file_set_contents on an existing file).
  void SetDurable(const std::string& key, const std::string& value) override {
    g_key_file_set_value(kf_, "main", key.c_str(), value.c_str());
    GError* error = nullptr;
    if (!g_key_file_save_to_file(kf_, file_.c_str(), &error)) Fail(error ? error->message : "save");
  }
  long long NextMember(const std::string& family) override {
    long long n = 1;
    while (g_key_file_has_key(kf_, "main", (family + std::to_string(n)).c_str(), nullptr)) ++n;
    return n;
  }

 private:
  void Load() {
    Close();
    kf_ = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(kf_, file_.c_str(), G_KEY_FILE_NONE, &error))
      Fail(error ? error->message : "load");
  }
  fs::path file_;
  GKeyFile* kf_ = nullptr;
};

// inih is a parser: a program keeps what the handler hands it. It writes
// nothing.
class InihPeer : public Peer {
 public:
  void Open(const fs::path& file, const std::string&) override {
    file_ = file;
    Parse();
  }
  void Close() override { values_.clear(); }
  // Parses the file again (the handler sees every line).
  std::string Fresh(const std::string& key) override {
    struct Want {
      const std::string* key;
      std::string value;
    } want{&key, {}};
    if (ini_parse(
            file_.c_str(),
            [](void* user, const char* section, const char* name, const char* value) {
              auto* w = static_cast<Want*>(user);
              if (std::strcmp(section, "main") == 0 && *w->key == name) w->value = value;
              return 1;
            },
            &want) < 0)
      Fail("ini_parse");
    return want.value;
  }
  std::string Again(const std::string& key) override {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }
  void SetDurable(const std::string&, const std::string&) override { Fail("inih writes nothing"); }
  long long NextMember(const std::string& family) override {
    long long n = 1;
    while (values_.count(family + std::to_string(n))) ++n;
    return n;
  }
  bool writes() const override { return false; }

 private:
  void Parse() {
    values_.clear();
    if (ini_parse(
            file_.c_str(),
            [](void* user, const char* section, const char* name, const char* value) {
              if (std::strcmp(section, "main") == 0)
                static_cast<std::unordered_map<std::string, std::string>*>(user)->emplace(name, value);
              return 1;
            },
            &values_) < 0)
      Fail("ini_parse");
  }
  fs::path file_;
  std::unordered_map<std::string, std::string> values_;
};

// ---------------------------------------------------------------------------
// The tasks

const char* const kTasks[] = {"read-changed", "read-unchanged", "read-1000",  "change-same", "change-shorter",
                              "change-longer", "add-key",       "serial-count", "serial-append"};
const char* const kPeers[] = {"ours", "qsettings", "gkeyfile", "inih", "configparser", "limit"};

struct TaskInfo {
  const char* title;
  const char* unit;  // of the medians
  double scale;      // seconds to unit
  const char* limit;
};
TaskInfo Info(const std::string& task) {
  if (task == "read-changed") return {"read one value, file changed", "us", 1e6, "plain read"};
  if (task == "read-unchanged") return {"read one value, file unchanged", "us", 1e6, "stat"};
  if (task == "read-1000") return {"read one value 1,000 times", "ms", 1e3, "read + 999 stat"};
  if (task == "change-same") return {"change a value, same length", "ms", 1e3, "copy + fsync"};
  if (task == "change-shorter") return {"change a value, shorter", "ms", 1e3, "copy + fsync"};
  if (task == "change-longer") return {"change a value, longer", "ms", 1e3, "copy + fsync"};
  if (task == "add-key") return {"add a new key (per key)", "ms", 1e3, "read + append + fsync"};
  if (task == "serial-count") return {"count a 10,000-member family", "ms", 1e3, "plain read"};
  if (task == "serial-append") return {"append a member (per member)", "ms", 1e3, "read + append + fsync"};
  return {"?", "", 1, ""};
}

// Runs `body` (timed), after `before` (not timed), until the budget is
// spent; prints one line per repetition.
void Repeat(double budget, int max_reps, const std::function<void()>& before, const std::function<void()>& body) {
  const double start = Now();
  for (int rep = 0; rep < max_reps; ++rep) {
    const double spent = Now() - start;
    if (rep >= 3 && spent > budget) break;
    if (rep >= 1 && spent > 3 * budget) break;
    if (before) before();
    const double t0 = Now();
    body();
    std::printf("rep %.9f\n", Now() - t0);
    std::fflush(stdout);
  }
}

void Check(const std::string& got, const std::string& want, const char* what) {
  if (got != want) Fail(std::string(what) + ": read [" + got + "], wanted [" + want + "]");
}

// Reads the whole file with read(2), as a program that only reads it would.
void PlainRead(const fs::path& path) {
  static char buffer[1 << 16];
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail("open " + path.string());
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  ::close(fd);
}

void AppendDurable(const fs::path& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0)
    Fail("append " + path.string());
  ::close(fd);
}

void CopyDurable(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  SyncFile(to);
}

// What the machine needs at least, with the primitives of the table's
// limit column.
void RunLimit(const std::string& task, const Files& f, double budget) {
  const fs::path db = f.Ours("db"), fam = f.Ours("fam");
  Restore(f, "db", false);
  Restore(f, "fam", false);
  struct stat st;
  if (task == "read-changed") {
    InPlaceChanger changer(db, Key(AskedIndex(f.lines)));
    Repeat(budget, 2000, [&] { changer.Change(); }, [&] { PlainRead(db); });
  } else if (task == "read-unchanged") {
    Repeat(budget, 100000, nullptr, [&] { ::stat(db.c_str(), &st); });
  } else if (task == "read-1000") {
    Repeat(budget, 200, nullptr, [&] {
      PlainRead(db);
      for (int i = 1; i < 1000; ++i) ::stat(db.c_str(), &st);
    });
  } else if (task.rfind("change-", 0) == 0) {
    const fs::path copy = f.work / "copy";
    Repeat(budget, 200, nullptr, [&] { CopyDurable(db, copy); });
  } else if (task == "add-key" || task == "serial-append") {
    const fs::path& file = task == "add-key" ? db : fam;
    long long i = 0;
    Repeat(budget, 1000, nullptr, [&] {
      PlainRead(file);
      ++i;
      AppendDurable(file, "added" + std::to_string(i) + "=" + ValueOf(i) + "\r\n");
    });
  } else if (task == "serial-count") {
    Repeat(budget, 2000, nullptr, [&] { PlainRead(fam); });
  }
}

void RunPeer(const std::string& peer_name, const std::string& task, const Files& f, double budget) {
  std::unique_ptr<Peer> peer;
  if (peer_name == "ours") peer = std::make_unique<Ours>();
  if (peer_name == "qsettings") peer = std::make_unique<QtPeer>();
  if (peer_name == "gkeyfile") peer = std::make_unique<GlibPeer>();
  if (peer_name == "inih") peer = std::make_unique<InihPeer>();
  if (!peer) Fail("no peer " + peer_name);
  const bool ours = peer_name == "ours";
  if (!peer->writes() && (task.rfind("change-", 0) == 0 || task == "add-key" || task == "serial-append")) {
    std::printf("n/a\n");
    return;
  }
  const std::string stem = task.rfind("serial-", 0) == 0 ? "fam" : "db";
  const fs::path file = ours ? f.Ours(stem) : f.Peer(stem);
  const std::string name = f.OursName(stem);
  const std::string key = Key(AskedIndex(f.lines));
  const std::string original = ValueOf(AskedIndex(f.lines));
  Restore(f, stem, !ours);

  if (task == "read-changed") {
    peer->Open(file, name);
    Check(peer->Fresh(key), original, "first read");
    InPlaceChanger changer(file, key);
    std::string expected;
    Repeat(budget, 2000, [&] { expected = changer.Change(); }, [&] { Check(peer->Fresh(key), expected, "read"); });
  } else if (task == "read-unchanged") {
    peer->Open(file, name);
    Check(peer->Fresh(key), original, "first read");
    Repeat(budget, 100000, nullptr, [&] { Check(peer->Fresh(key), original, "read"); });
  } else if (task == "read-1000") {
    Repeat(budget, 200, [&] { peer->Close(); }, [&] {
      peer->Open(file, name);
      for (int i = 0; i < 1000; ++i) Check(peer->Again(key), original, "read");
    });
  } else if (task.rfind("change-", 0) == 0) {
    // Digits: a value that differs from the old one in more than case.
    std::string value(original.size(), '7');
    if (task == "change-shorter") value.resize(value.size() / 2);
    if (task == "change-longer") value += std::string(20, '8');
    Repeat(
        budget, 200,
        [&] {
          peer->Close();
          Restore(f, stem, !ours);
        },
        [&] {
          peer->Open(file, name);
          peer->SetDurable(key, value);
        });
    peer->Close();
    peer->Open(file, name);
    Check(peer->Fresh(key), value, "after the change");
  } else if (task == "add-key") {
    peer->Open(file, name);
    long long i = 0;
    Repeat(budget, 1000, nullptr, [&] {
      ++i;
      peer->SetDurable("added" + std::to_string(i), ValueOf(i));
    });
    Check(peer->Fresh("added1"), ValueOf(1), "an added key");
  } else if (task == "serial-count") {
    Repeat(budget, 2000, [&] { peer->Close(); }, [&] {
      peer->Open(file, name);
      const long long n = peer->NextMember("Name");
      if (n != kFamily + 1) Fail("counted " + std::to_string(n));
    });
  } else if (task == "serial-append") {
    peer->Open(file, name);
    long long n = peer->NextMember("Name");  // counted once, before the clock runs
    if (n != kFamily + 1) Fail("counted " + std::to_string(n));
    Repeat(budget, 1000, nullptr, [&] {
      const std::string value = ValueOf(n, 'A');
      if (ours)
        static_cast<Ours*>(peer.get())->AppendMember("Name", value);
      else
        peer->SetDurable("Name" + std::to_string(n), value);
      ++n;
    });
    peer->Close();
    peer->Open(file, name);
    if (peer->NextMember("Name") != n) Fail("members after appending");
  } else {
    Fail("no task " + task);
  }
}

int Child(const std::string& peer, const std::string& task, const fs::path& work, long long lines, double budget) {
  const Files f{work, lines};
  setenv("OXU_DRIVES", (work / "drives").c_str(), 1);
  databank::ResetState();
  databank::State().TempDir = (work / "tmp").string();
  databank::SetRunPath("C:\\");
  if (task == "idle") return 0;
  if (peer == "limit")
    RunLimit(task, f, budget);
  else
    RunPeer(peer, task, f, budget);
  return 0;
}

// ---------------------------------------------------------------------------
// The parent

struct Cell {
  bool ran = false;
  bool na = false;
  std::string error;
  std::vector<double> reps;
  long max_rss_kb = 0;
  double Median() const {
    std::vector<double> r = reps;
    std::sort(r.begin(), r.end());
    if (r.empty()) return 0;
    return r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
  }
};

Cell RunChild(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) Fail("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::perror("exec");
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  Cell cell;
  cell.ran = true;
  cell.max_rss_kb = usage.ru_maxrss;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("rep ", 0) == 0) cell.reps.push_back(std::stod(line.substr(4)));
    if (line == "n/a") cell.na = true;
    if (line.rfind("error ", 0) == 0) cell.error = line.substr(6);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    if (cell.error.empty()) cell.error = "exit status " + std::to_string(status);
  return cell;
}

std::string Format(double v) {
  char text[32];
  if (v >= 100)
    std::snprintf(text, sizeof text, "%.0f", v);
  else if (v >= 10)
    std::snprintf(text, sizeof text, "%.1f", v);
  else
    std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::string Ratio(const Cell& ours, const Cell& other) {
  if (!ours.ran || !other.ran || ours.na || other.na || ours.reps.empty() || other.reps.empty()) return "-";
  return Format(ours.Median() / other.Median());
}

std::string Shown(const Cell& c, double scale) {
  if (!c.ran) return "";
  if (c.na) return "n/a";
  if (!c.error.empty()) return "error";
  return Format(c.Median() * scale);
}

std::string Machine() {
  std::string cpu;
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line))
    if (line.rfind("model name", 0) == 0) {
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  return cpu + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " processors";
}

int Parent(int argc, char** argv) {
  std::vector<long long> sizes = {100, 10000, 1000000};
  double budget = 1.5;
  std::string python, markdown;
  bool keep = false;
  std::vector<std::string> tasks(std::begin(kTasks), std::end(kTasks));
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--sizes") {
      sizes.clear();
      std::stringstream list(next());
      std::string item;
      while (std::getline(list, item, ',')) sizes.push_back(std::stoll(item));
    } else if (a == "--budget") {
      budget = std::stod(next());
    } else if (a == "--python") {
      python = next();
    } else if (a == "--markdown") {
      markdown = next();
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--tasks") {
      tasks.clear();
      std::stringstream list(next());
      std::string item;
      while (std::getline(list, item, ',')) tasks.push_back(item);
    } else {
      Fail("unknown argument " + a);
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path work = fs::path(tmp && *tmp ? tmp : "/tmp") / ("oxu-compare-" + std::to_string(::getpid()));
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::ostringstream table;
  table << "Machine: " << Machine() << "\n"
        << "Medians; ratios are ours / peer and ours / limit (below 1: ours is faster). Budget per cell "
        << budget << " s.\n\n";
  std::ostringstream memory;
  memory << "\nPeak memory of each task's process (MB, max RSS)\n\n";
  memory << "| task | lines | ours | QSettings | GKeyFile | inih | configparser |\n|---|--:|--:|--:|--:|--:|--:|\n";
  table << "| task | lines | unit | ours | QSettings | GKeyFile | inih | configparser | limit | limit is "
        << "| ours/QSettings | ours/GKeyFile | ours/inih | ours/configparser | ours/limit |\n"
        << "|---|--:|---|--:|--:|--:|--:|--:|--:|---|--:|--:|--:|--:|--:|\n";
  std::printf("%s", table.str().c_str());
  std::fflush(stdout);
  std::string rows_so_far = table.str();

  // Baselines: a process of each kind that does nothing.
  std::map<std::string, long> idle;
  fs::create_directories(work);
  idle["c++"] = RunChild({self, "--child", "ours", "idle", work.string(), "100", "0"}).max_rss_kb;
  if (!python.empty())
    idle["python"] = RunChild({"python3", python, "idle", work.string(), "100", "0"}).max_rss_kb;

  const double started = Now();
  for (long long lines : sizes) {
    const Files f{work, lines};
    MakeFiles(f);
    for (const std::string& task : tasks) {
      const TaskInfo info = Info(task);
      std::map<std::string, Cell> cells;
      for (const char* peer : kPeers) {
        std::vector<std::string> args;
        if (std::string(peer) == "configparser") {
          if (python.empty()) continue;
          args = {"python3", python, task, work.string(), std::to_string(lines), std::to_string(budget)};
        } else {
          args = {self, "--child", peer, task, work.string(), std::to_string(lines), std::to_string(budget)};
        }
        cells[peer] = RunChild(args);
        if (!cells[peer].error.empty())
          std::fprintf(stderr, "%s %s %lld: %s\n", peer, task.c_str(), lines, cells[peer].error.c_str());
      }
      std::ostringstream row;
      const Cell& ours = cells["ours"];
      row << "| " << info.title << " | " << lines << " | " << info.unit;
      for (const char* peer : kPeers) row << " | " << Shown(cells[peer], info.scale);
      row << " | " << info.limit;
      for (const char* peer : {"qsettings", "gkeyfile", "inih", "configparser", "limit"})
        row << " | " << Ratio(ours, cells[peer]);
      row << " |\n";
      std::printf("%s", row.str().c_str());
      std::fflush(stdout);
      table << row.str();
      memory << "| " << info.title << " | " << lines;
      for (const char* peer : {"ours", "qsettings", "gkeyfile", "inih", "configparser"}) {
        const Cell& c = cells[peer];
        memory << " | " << (c.ran && !c.na ? Format(c.max_rss_kb / 1024.0) : c.na ? "n/a" : "");
      }
      memory << " |\n";
    }
  }
  memory << "| (a process that does nothing) | | " << Format(idle["c++"] / 1024.0) << " | "
         << Format(idle["c++"] / 1024.0) << " | " << Format(idle["c++"] / 1024.0) << " | "
         << Format(idle["c++"] / 1024.0) << " | " << (python.empty() ? "" : Format(idle["python"] / 1024.0))
         << " |\n";
  std::printf("%s", memory.str().c_str());
  std::printf("\nWhole run: %.0f s\n", Now() - started);
  if (!markdown.empty()) {
    std::ofstream out(markdown);
    out << table.str() << memory.str();
  }
  if (!keep) {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::string(argv[1]) == "--child") {
      if (argc < 7) Fail("usage: --child PEER TASK WORK LINES BUDGET");
      return Child(argv[2], argv[3], argv[4], std::stoll(argv[5]), std::stod(argv[6]));
    }
    return Parent(argc, argv);
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    std::fprintf(stderr, "compare_harness: %s\n", e.what());
    return 1;
  }
}
