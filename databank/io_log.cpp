#include <cmath>
#include <cstdio>

#include "databank/channel.h"
#include "databank/databank.h"
#include "databank/numbers.h"
#include "databank/state.h"

namespace databank {
namespace detail {

// The fraction of the second that the I/O log shows after the time: the
// fractional part of the single-precision clock, up to seven significant
// digits, without the leading zero; nothing on a whole second. Very small
// fractions are written in plain decimals too (.0000153), never with an
// exponent.
std::string FractionText(float seconds_since_midnight) {
  double reading = static_cast<double>(seconds_since_midnight);
  double fraction = reading - std::floor(reading);
  if (fraction <= 0.0) return {};
  int decimals = 6 - static_cast<int>(std::floor(std::log10(fraction)));
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, fraction);
  std::string out(text);
  if (out[0] != '0') return ".9999999";  // rounded up to a whole second
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (out.back() == '.') return {};
  return out.substr(1);
}

std::string LogLine(const platform::LocalTime& t, const std::string& message) {
  std::string line = DateText(t.year, t.month, t.day) + " " + TimeText(t.hour, t.minute, t.second);
  line += FractionText(t.seconds_since_midnight);
  line += "| ";
  // One message is one line: a CR or LF in it (a name or text the caller
  // passed on) would start lines of its own that read like the engine's,
  // and other control characters (ESC, backspace, NUL) could hide or
  // rewrite text on the terminal that shows the log. Each is written
  // visibly, by its code.
  for (char c : message) {
    const auto code = static_cast<unsigned char>(c);
    if (c == '\r') {
      line += "<CR>";
    } else if (c == '\n') {
      line += "<LF>";
    } else if (code < 0x20 || code == 0x7F) {
      char visible[8];
      std::snprintf(visible, sizeof visible, "<%02X>", code);
      line += visible;
    } else {
      line += c;
    }
  }
  line += "\r\n";
  return line;
}

std::string LogPath() { return platform::ProgramDir() + "\\Database_IO.log"; }

}  // namespace detail

void WriteIoLog(const std::string& message) {
  detail::Channel channel;
  // Never through a link that someone put at the log's name meanwhile.
  channel.Open(detail::LogPath(), platform::OpenMode::AppendOwn, detail::FreeChannel());
  platform::Write(channel.file(), detail::LogLine(platform::Now(), message));
}

void StartIoLog(bool preserve) {
  platform::OperationScope scope("StartIoLog");
  const std::string log = detail::LogPath();
  const std::string previous = log + ".x";
  if (preserve) {
    if (DatabankExists(previous)) platform::Remove(previous);
    if (DatabankExists(log)) platform::Rename(log, previous);
  } else if (DatabankExists(log)) {
    platform::Remove(log);
  }
  State().IoLogOn = true;
}

}  // namespace databank
