#include "tools/databank/commands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "databank/databank.h"

namespace databank_tool {
namespace {

using Args = std::vector<std::string>;

const std::string kOk = "ok";

bool OnOff(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  throw std::invalid_argument("expected on or off, not \"" + text + "\"");
}

[[maybe_unused]] std::int32_t Number(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
    throw std::invalid_argument("expected a whole number from -2147483648 to 2147483647, not \"" + text + "\"");
  return static_cast<std::int32_t>(n);
}

const Command kCommands[] = {
    {"query", "NAME KEY", 2, 2, "the value of KEY, or an empty line",
     [](const Args& a) { return databank::Query(a[0], a[1]); }},
    {"set", "NAME KEY VALUE", 3, 3, "give KEY the VALUE (a blank VALUE removes KEY)",
     [](const Args& a) {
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
       databank::State().RunPath = a[0];
       return kOk;
     }},
    {"temp-dir", "", 0, 0, "the temporary directory (empty before the first resolution)",
     [](const Args&) { return databank::State().TempDir; }},
    {"cache-off", "on|off", 1, 1, "switch every cache off or on",
     [](const Args& a) {
       databank::State().CacheOff = OnOff(a[0]);
       return kOk;
     }},
    {"write-cache-off", "on|off", 1, 1, "switch the write cache off or on",
     [](const Args& a) {
       databank::State().WriteCacheOff = OnOff(a[0]);
       return kOk;
     }},
    {"allocate-swap", "NAME", 1, 1, "the swap path of a databank, after waiting for it to be free",
     [](const Args& a) { return databank::AllocateSwap(a[0]); }},
    {"start-io-log", "[preserve]", 0, 1, "switch the I/O log on (preserve keeps the old log as .x)",
     [](const Args& a) {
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
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace databank_tool
