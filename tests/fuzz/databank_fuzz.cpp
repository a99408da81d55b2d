// Fuzz target: arbitrary databank bytes and a sequence of operations, run
// by the engine (with its caches on) and by a plain model of the format.
// Any difference in an answer or in the file's bytes, any crash and any
// sanitizer report is a failure.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "databank/databank.h"
#include "databank/state.h"
#include "tests/fuzz/model.h"

namespace {

namespace fs = std::filesystem;

// Takes bytes from the input, mapped onto small alphabets so that keys meet
// each other and the characters that matter ("=", blanks, CR, LF) come often.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  unsigned Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string Text(const char* alphabet, std::size_t max) {
    std::size_t n = Byte() % (max + 1);
    std::size_t k = std::char_traits<char>::length(alphabet);
    std::string s;
    for (std::size_t i = 0; i < n && !empty(); ++i) s += alphabet[Byte() % k];
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, pos_ = 0;
};

const char kContent[] = "ak=B 1\r\n\r=kK";
const char kKeys[] = "akAK 1";
const char kValues[] = "aAB 1=b";

fs::path Folder() {
  static fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("oxu-fuzz-" + std::to_string(std::random_device{}()));
    fs::create_directories(f / "tmp");
#ifdef _WIN32
    fs::create_directories(f / "c");
#else
    fs::create_directories(f / "drives" / "c:");
    setenv("OXU_DRIVES", (f / "drives").c_str(), 1);
#endif
    // Flushing to disk proves nothing here and would cost most of the time.
    static platform::Vfs fast = platform::NativeVfs();
    fast.sync = [](platform::File*) {};
    platform::SetVfs(&fast);
    static const fs::path* remove_at_exit = new fs::path(f);  // outlives the static path
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*remove_at_exit, ec);
    });
    return f;
  }();
  return folder;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

[[noreturn]] void Differ(const char* what, const std::string& engine, const std::string& model) {
  std::fprintf(stderr, "engine and model differ in %s:\n  engine: [%s]\n  model:  [%s]\n", what, engine.c_str(),
               model.c_str());
  std::abort();
}

// OXU_FUZZ_TRACE=1 prints each step, for reading a failing input.
bool Tracing() {
  static const bool on = std::getenv("OXU_FUZZ_TRACE") != nullptr;
  return on;
}

std::string Show(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return "[" + out + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
#ifdef _WIN32
  // A real Windows path: it holds a ":", so RunPath stays out of it.
  const fs::path file = Folder() / "c" / "db";
  const std::string db = file.string();
#else
  const fs::path file = Folder() / "drives" / "c:" / "db";
  const std::string db = "C:\\db";
#endif
  oxu_model::Databank model;
  model.bytes = in.Text(kContent, 64);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << model.bytes;
  }
  databank::ResetState();
  databank::State().TempDir = (Folder() / "tmp").string();
  databank::State().RunPath = "C:\\";

  if (Tracing()) std::fprintf(stderr, "content %s\n", Show(model.bytes).c_str());
  for (int step = 0; step < 24 && !in.empty(); ++step) {
    const unsigned op = in.Byte() % 8;
    if (Tracing()) std::fprintf(stderr, "op %u\n", op);
    switch (op) {
      case 0:
      case 1: {
        std::string key = in.Text(kKeys, 4);
        std::string got = databank::Query(db, key), want = model.Query(key);
        if (Tracing()) std::fprintf(stderr, "  Query %s -> %s\n", Show(key).c_str(), Show(got).c_str());
        // A Set of a value equal but for case writes nothing and leaves its
        // own spelling in the write cache, which then answers with it: the
        // answer may differ from the file in case only.
        if (oxu_model::Upper(got) != oxu_model::Upper(want)) Differ("Query", got, want);
        break;
      }
      case 2:
      case 3: {
        std::string key = in.Text(kKeys, 4), value = in.Text(kValues, 8);
        if (Tracing()) std::fprintf(stderr, "  Set %s %s\n", Show(key).c_str(), Show(value).c_str());
        bool refused = false;
        try {
          databank::Set(db, key, value);
        } catch (const databank::Error&) {
          refused = true;
        }
        if (refused == model.Set(key, value)) Differ("whether Set was refused", refused ? "yes" : "no", "");
        break;
      }
      case 4: {
        std::string key = in.Text(kKeys, 4);
        if (Tracing()) std::fprintf(stderr, "  RemoveEntry %s\n", Show(key).c_str());
        databank::RemoveEntry(db, key);
        model.Remove(key);
        break;
      }
      case 5: {
        auto got = std::to_string(databank::NumberOfLines(db)), want = std::to_string(model.NumberOfLines());
        if (got != want) Differ("NumberOfLines", got, want);
        std::int32_t n = static_cast<std::int32_t>(in.Byte() % 8);
        auto pair = databank::QueryByLineNumber(db, n);
        auto expected = model.QueryByLineNumber(n);
        if (pair.Key != expected.first || pair.Value != expected.second)
          Differ("QueryByLineNumber", pair.Key + "=" + pair.Value, expected.first + "=" + expected.second);
        break;
      }
      case 6: {
        std::string text = in.Text(kValues, 3);
        if (oxu_model::Trim(text).empty()) break;
        std::string got = databank::FindEntry(db, text), want = model.FindEntry(text);
        if (got != want) Differ("FindEntry", got, want);
        break;
      }
      case 7: {
        std::string text = in.Text(kKeys, 2), value = in.Text(kValues, 3);
        if (oxu_model::Trim(text).empty()) break;
        std::string got = databank::FindSerial(db, text, value), want = model.FindSerial(text, value);
        if (got != want) Differ("FindSerial", got, want);
        break;
      }
    }
    std::string bytes = ReadAll(file);
    if (bytes != model.bytes) Differ("the databank's bytes", bytes, model.bytes);
  }
  return 0;
}
