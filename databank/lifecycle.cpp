// The life of a databank: creating it with the entries it keeps about
// itself, repairing them, deleting or flagging it, and free numbered names.

#include "databank/channel.h"
#include "databank/databank.h"
#include "databank/lock.h"
#include "databank/numbers.h"
#include "databank/text.h"
#include "databank/write_target.h"

namespace databank {
namespace {

// "14:05:09 03-21-2004": the time first, then the date.
std::string CreationText(const platform::LocalTime& t) {
  return detail::TimeText(t.hour, t.minute, t.second) + " " + detail::DateText(t.year, t.month, t.day);
}

}  // namespace

void EnsureDatabank(const std::string& name) {
  using namespace detail;
  platform::OperationScope scope("EnsureDatabank");
  detail::RetryWhenLockLost([&] {
    const std::string path = ResolveDatabankPath(name);
    const WriteLock lock(path);
    if (!DatabankExists(path)) {
      CheckWriteTarget(path);
      // Created, never truncated: something the lookup does not report (a
      // hidden file, a folder) stays as it is, and the call fails.
      Channel channel;
      channel.Open(path, platform::OpenMode::CreateNew);
      platform::Write(channel.file(),
                      "INTERNAL FLAG = EXISTS!\r\nTDS = " + CreationText(platform::Now()) + "\r\n");
      return;
    }
    if (Query(name, "TDS").empty()) Set(name, "TDS", FileDateTimeText(path));
    if (Query(name, "INTERNAL FLAG") != "EXISTS!") Set(name, "INTERNAL FLAG", "EXISTS!");
  });
}

void DeleteDatabank(const std::string& name) {
  using namespace detail;
  platform::OperationScope scope("DeleteDatabank");
  detail::RetryWhenLockLost([&] {
    const std::string path = ResolveDatabankPath(name);
    const WriteLock lock(path);
    if (!DatabankExists(path)) return;
    if (SameIgnoringCase(Query(name, "Unreal delete"), "YES")) {
      Set(name, "INTERNAL FLAG", "DELETED!");
      return;
    }
    CheckMayRewrite(path);  // a read-only databank stays, as it would for a Set
    CheckLocksHeld(path);
    platform::Remove(path);
  });
}

std::string FreeNumberedPath(std::string& directory) {
  platform::OperationScope scope("FreeNumberedPath");
  if (directory.empty() || directory.back() != '\\') directory += '\\';
  for (long long n = 1;; ++n) {
    std::string candidate = directory + detail::Decimal(n);
    if (!DatabankExists(candidate)) return candidate;
  }
}

}  // namespace databank
