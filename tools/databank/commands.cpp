/*
 * Maps each command name of the databank tool to one databank engine call, through a fixed table
 * whose rows hold the name, the argument help, the bounds on the argument count, a summary and a
 * function that runs it. main.cpp looks a row up with FindCommand and checks the word count
 * against min_args and max_args. It then calls run with the remaining words and prints the
 * returned line. Each run converts its text arguments where needed (on/off switches, 32-bit
 * numbers), calls the engine, and returns the engine's answer as text or "ok". Argument errors
 * here throw std::invalid_argument, which the caller prints as an error line.
 */
#include "tools/databank/commands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "databank/databank.h"
#include "platform/platform.h"

namespace databank_tool {
namespace {

using Args = std::vector<std::string>;

// A std::string, not a literal, so that lambdas returning it deduce std::string and still convert
// to the row's function pointer type; "ok" would deduce const char*.
const std::string kOk = "ok";

// Accepts exactly "on" or "off", case-sensitive; anything else, including "ON" or "", throws.
bool OnOff(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  throw std::invalid_argument("expected on or off, not \"" + text + "\"");
}

std::int32_t Number(const std::string& text) {
  // strtoll sets errno only on failure, so a stale ERANGE from an earlier call must be cleared
  // first.
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  // Empty text is tested separately because strtoll leaves end at the terminator for "", which
  // would pass as 0. "12x" stops at 'x' and is refused. "3000000000" fits a long long but exceeds
  // INT32_MAX, so it is refused too. Leading blanks are skipped by strtoll, so " 5" gives 5.
  if (text.empty() || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
    throw std::invalid_argument("expected a whole number from -2147483648 to 2147483647, not \"" + text + "\"");
  return static_cast<std::int32_t>(n);
}

// True for "" and for text made only of space characters; tabs count as non-blank.
bool Blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// Set returns without a word when its name, its path or its key is blank; a
// script that asked for a write must hear that nothing was written.
void CheckWillWrite(const std::string& name, const std::string& key) {
  if (Blank(name)) throw std::invalid_argument("nothing written: the databank name is blank");
  if (Blank(key)) throw std::invalid_argument("nothing written to \"" + name + "\": the key is blank");
  // The name is resolved here only to inspect the resulting path; Set does its own resolution.
  const std::string path = databank::ResolveDatabankPath(name);
  // An empty path, or one ending in a backslash, is taken as a folder rather than a databank file.
  if (path.empty() || path.back() == '\\')
    throw std::invalid_argument("nothing written: \"" + name + "\" names a folder (" + path + "), not a databank");
}

// Captureless lambdas convert to plain function pointers. Run in main.cpp checks the argument
// count before calling run, so every a[i] used below is in range.
const Command kCommands[] = {
    {"query", "NAME KEY", 2, 2, "the value of KEY, or an empty line",
     [](const Args& a) { return databank::Query(a[0], a[1]); }},
    {"set", "NAME KEY VALUE", 3, 3, "give KEY the VALUE (a blank VALUE removes KEY)",
     [](const Args& a) {
       // Checking first makes a write that Set would skip fail with an error instead of answering
       // ok.
       CheckWillWrite(a[0], a[1]);
       databank::Set(a[0], a[1], a[2]);
       return kOk;
     }},
    {"remove-entry", "NAME KEY", 2, 2, "remove every entry of KEY",
     [](const Args& a) {
       databank::RemoveEntry(a[0], a[1]);
       return kOk;
     }},
    {"resolve", "NAME", 1, 1, "the path of a databank name",
     [](const Args& a) { return databank::ResolveDatabankPath(a[0]); }},
    {"init-databank-access", "", 0, 0, "choose the temporary directory and the run path now",
     [](const Args&) {
       databank::InitDatabankAccess();
       return kOk;
     }},
    {"run-path", "TEXT", 1, 1, "set the run path, the folder of relative names",
     [](const Args& a) {
       databank::SetRunPath(a[0]);
       return kOk;
     }},
    {"temp-dir", "", 0, 0, "the temporary directory (empty before the first resolution)",
     [](const Args&) { return databank::TempDir(); }},
    {"cache-off", "on|off", 1, 1, "switch every cache off or on",
     [](const Args& a) {
       databank::SetCacheOff(OnOff(a[0]));
       return kOk;
     }},
    {"write-cache-off", "on|off", 1, 1, "switch the write cache off or on",
     [](const Args& a) {
       databank::SetWriteCacheOff(OnOff(a[0]));
       return kOk;
     }},
    {"allocate-swap", "NAME", 1, 1, "the swap path of a databank, after waiting for it to be free",
     [](const Args& a) { return databank::AllocateSwap(a[0]); }},
    {"start-io-log", "[preserve]", 0, 1, "switch the I/O log on (preserve keeps the old log as .x)",
     [](const Args& a) {
       // The only accepted argument is "preserve", so a non-empty list means the old log is kept.
       if (!a.empty() && a[0] != "preserve") throw std::invalid_argument("expected preserve, not \"" + a[0] + "\"");
       databank::StartIoLog(!a.empty());
       return kOk;
     }},
    {"write-io-log", "MESSAGE", 1, 1, "append one line to the I/O log",
     [](const Args& a) {
       databank::WriteIoLog(a[0]);
       return kOk;
     }},
    {"entry-key", "LINE", 1, 1, "the key of an entry line", [](const Args& a) { return databank::EntryKey(a[0]); }},
    {"entry-value", "LINE", 1, 1, "the value of an entry line",
     [](const Args& a) { return databank::EntryValue(a[0]); }},
    {"file-stamp", "PATH", 1, 1, "the stamp of a file (time, length, identity)",
     [](const Args& a) { return databank::FileStamp(a[0]); }},
    {"find-entry", "NAME TEXT", 2, 2, "the key of the last entry whose value holds TEXT",
     [](const Args& a) { return databank::FindEntry(a[0], a[1]); }},
    {"find-serial", "NAME TEXT VALUE", 3, 3, "the key of the last entry whose key holds TEXT and whose value is VALUE",
     [](const Args& a) { return databank::FindSerial(a[0], a[1], a[2]); }},
    {"find-serial-number", "NAME TEXT VALUE", 3, 3, "the member number of the key find-serial finds (0: none)",
     [](const Args& a) { return std::to_string(databank::FindSerialNumber(a[0], a[1], a[2])); }},
    {"remove-all-serials", "NAME TEXT", 2, 2, "remove every entry whose key holds TEXT",
     [](const Args& a) {
       databank::RemoveAllSerials(a[0], a[1]);
       return kOk;
     }},
    {"trailing-number", "TEXT", 1, 1, "the number after the leading letters of TEXT",
     [](const Args& a) { return std::to_string(databank::TrailingNumber(a[0])); }},
    {"next-serial", "NAME KEY", 2, 2, "the first free member number of the family KEY",
     [](const Args& a) { return std::to_string(databank::NextSerial(a[0], a[1])); }},
    {"append-serial", "NAME KEY VALUE", 3, 3, "add VALUE as the next member of the family KEY",
     [](const Args& a) {
       databank::AppendSerial(a[0], a[1], a[2]);
       return kOk;
     }},
    {"simple-add-serial", "NAME KEY VALUE NUMBER", 4, 4, "write VALUE as member NUMBER of the family KEY, at the end",
     [](const Args& a) {
       // A NUMBER that is not a 32-bit whole number throws before the engine is called.
       databank::SimpleAddSerial(a[0], a[1], a[2], Number(a[3]));
       return kOk;
     }},
    {"remove-serial", "NAME KEY VALUE", 3, 3, "remove the member holding VALUE; the last member takes its place",
     [](const Args& a) {
       databank::RemoveSerial(a[0], a[1], a[2]);
       return kOk;
     }},
    {"number-of-lines", "NAME", 1, 1, "the number of lines of a databank",
     [](const Args& a) { return std::to_string(databank::NumberOfLines(a[0])); }},
    {"query-by-line-number", "NAME NUMBER", 2, 2, "key TAB value of line NUMBER (an empty pair: a lone TAB)",
     [](const Args& a) {
       databank::EntryPair pair = databank::QueryByLineNumber(a[0], Number(a[1]));
       // A pair with empty key and value still yields one TAB, so the answer stays a single line.
       return pair.Key + "\t" + pair.Value;
     }},
    {"ensure-databank", "NAME", 1, 1, "create the databank, or restore its INTERNAL FLAG and TDS",
     [](const Args& a) {
       databank::EnsureDatabank(a[0]);
       return kOk;
     }},
    {"delete-databank", "NAME", 1, 1, "delete the databank (only flag it when its Unreal delete is YES)",
     [](const Args& a) {
       databank::DeleteDatabank(a[0]);
       return kOk;
     }},
    {"free-numbered-path", "DIR", 1, 1, "the first DIR\\N at which no file exists",
     [](const Args& a) {
       std::string directory = a[0];
       return databank::FreeNumberedPath(directory);
     }},
    {"share-folder", "DIR", 1, 1, "let every account that may write DIR or a file in it take the write locks there",
     [](const Args& a) {
       // Trailing separators are stripped but one character is always kept: "C:\\data\\\\" becomes
       // "C:\\data", and "\\" stays as it is.
       std::string folder = a[0];
       while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
       // The lock lies in the folder where the databanks really are.
       const std::string lock = platform::RealPath(folder) + "\\.oxu.lock";
       // The answer names the lock file, then gives ShareLock's text after a colon.
       return lock + ": " + platform::ShareLock(lock);
     }},
    {"clear-caches", "", 0, 0, "empty every cache",
     [](const Args&) {
       databank::ClearCaches();
       return kOk;
     }},
    {"forget-cached", "TEXT", 1, 1, "empty the cache slots of a databank path, name or key",
     [](const Args& a) {
       databank::ForgetCached(a[0]);
       return kOk;
     }},
};

}  // namespace

// The span covers the whole table in declared order, which is the order the help text lists.
std::span<const Command> Commands() { return kCommands; }

// Linear search with an exact, case-sensitive match. It returns nullptr for an unknown name, which
// Run reports as bad usage.
const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace databank_tool
