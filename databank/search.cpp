// Searching entries by parts of their keys and values, removing key
// families, and reading the number at the start of a text.
#include <climits>

#include "databank/channel.h"
#include "databank/databank.h"
#include "databank/line_reader.h"
#include "databank/lock.h"
#include "databank/numbers.h"
#include "databank/rewrite.h"
#include "databank/state.h"
#include "databank/swap.h"
#include "databank/text.h"
#include "databank/write_target.h"

namespace databank {
namespace detail {
namespace {

// Whether `text` holds `part`, without regard to case. An empty text holds
// nothing, not even the empty part, so a blank search text matches every
// non-empty key or value and never an empty one.
bool Holds(std::string_view text, std::string_view part) noexcept {
  return !text.empty() && ContainsIgnoringCase(text, part);
}

// Reads every line of the databank at `path` (which exists) and calls
// `visit` for each entry. Returns the channel number used.
template <typename Visit>
int ForEachEntry(const std::string& path, Visit&& visit) {
  Channel channel;
  int number = channel.Open(path, platform::OpenMode::Read);
  LineReader reader(channel.file());
  std::string_view line;
  while (reader.Next(&line))
    if (const std::optional<EntryParts> parts = SplitEntry(line)) visit(TrimView(parts->key), parts->value);
  return number;
}

[[noreturn]] void OutOfRange(std::string_view text) {
  throw Error(platform::ErrorKind::InvalidArgument, "read the number at the start of [" + std::string(text) + "]",
              "", "it lies outside the whole numbers from -2147483648 to 2147483647");
}

}  // namespace
}  // namespace detail

std::int32_t LeadingNumber(std::string_view text) {
  using namespace detail;
  // Blanks, tabs and line feeds do not count anywhere in the text.
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n') s += c;

  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  // The whole part, exactly, as long as it stays within reach of 32 bits.
  constexpr long long kLimit = 1LL << 32;
  long long whole = 0;
  bool too_big = false;
  std::size_t digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
    whole = whole * 10 + (s[i] - '0');
    if (whole > kLimit) {
      too_big = true;
      whole = kLimit;
    }
  }

  // The fraction decides the rounding only: below, at or above one half.
  int half = -1;  // -1 below, 0 exactly one half, 1 above
  std::size_t fraction_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (std::size_t first = i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++fraction_digits) {
      if (i == first) {
        half = s[i] > '5' ? 1 : (s[i] == '5' ? 0 : -1);
      } else if (half == 0 && s[i] != '0') {
        half = 1;
      }
    }
  }
  if (digits == 0 && fraction_digits == 0) return 0;  // no number at the start
  if (too_big) OutOfRange(text);
  if (half > 0 || (half == 0 && whole % 2 == 1)) ++whole;  // halves go to the even neighbour
  if (negative) whole = -whole;
  if (whole > INT32_MAX || whole < INT32_MIN) OutOfRange(text);
  return static_cast<std::int32_t>(whole);
}

std::int32_t TrailingNumber(const std::string& text) {
  platform::OperationScope scope("TrailingNumber");
  for (std::size_t i = 0; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) < 65) return LeadingNumber(std::string_view(text).substr(i));
  return 0;
}

std::string FindEntry(const std::string& name, const std::string& text) {
  using namespace detail;
  platform::OperationScope scope("FindEntry");
  std::string result;
  const std::string path = ResolveDatabankPath(name);
  int channel = 0;
  if (DatabankExists(path)) {
    const std::string_view wanted = TrimView(text);
    channel = ForEachEntry(path, [&](std::string_view key, std::string_view value) {
      if (Holds(value, wanted)) result.assign(key);
    });
  }
  if (State().IoLogOn)
    WriteIoLog("Database " + name + " serial " + Decimal(channel) + " FindEntry [" + text + "] ==>> [" + result + "]");
  return result;
}

std::string FindSerial(const std::string& name, const std::string& text, const std::string& value) {
  using namespace detail;
  platform::OperationScope scope("FindSerial");
  std::string result;
  const std::string path = ResolveDatabankPath(name);
  int channel = 0;
  if (DatabankExists(path)) {
    const std::string_view wanted_key = TrimView(text);
    const std::string_view wanted_value = TrimView(value);
    channel = ForEachEntry(path, [&](std::string_view key, std::string_view entry_value) {
      if (SameIgnoringCase(entry_value, wanted_value) && Holds(key, wanted_key)) result.assign(key);
    });
  }
  if (State().IoLogOn)
    WriteIoLog("Database " + name + " serial " + Decimal(channel) + " FindSerial ==>> [" + result + "]");
  return result;
}

std::int32_t FindSerialNumber(const std::string& name, const std::string& text, const std::string& value) {
  platform::OperationScope scope("FindSerialNumber");
  const std::string key = FindSerial(name, text, value);
  if (key.size() <= text.size()) return 0;
  return LeadingNumber(std::string_view(key).substr(text.size()));
}

void RemoveAllSerials(const std::string& name, const std::string& text) {
  using namespace detail;
  platform::OperationScope scope("RemoveAllSerials");
  detail::RetryWhenLockLost([&] {
    ModuleState& s = State();
    const std::string path = ResolveDatabankPath(name);
    const WriteLock lock(path);
    if (!path.empty() && DatabankExists(path)) CheckMayRewrite(path);
    // The swap file is waited for (and a stale one cleared) even when the
    // databank turns out to be missing.
    SwapReservation swap(WaitForSwap(name, true));
    if (path.empty() || !DatabankExists(path)) {
      swap.Release();
      if (s.IoLogOn) WriteIoLog("Database " + name + " serial 0 RemoveAllSerials [" + text + "] DATABANK NOT FOUND!!");
      return;
    }
    const std::string_view wanted = TrimView(text);
    RewriteChannels channels = Rewrite(
        path,
        [wanted](std::string_view line) {
          const std::optional<EntryParts> parts = SplitEntry(line);
          return !parts || !Holds(TrimView(parts->key), wanted);
        },
        std::string_view());
    swap.Release();
    if (s.IoLogOn) {
      WriteIoLog("Database " + name + " serial " + Decimal(channels.output) + " RemoveAllSerials [" + text + "]");
      WriteIoLog("Swap serial " + Decimal(channels.input) + " RemoveAllSerials");
    }
  });
}

}  // namespace databank
