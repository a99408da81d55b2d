#include "installer/core/box_fit.h"

#include <algorithm>

namespace installer {
namespace {

// The height a box needs beside its text: title bar, margins, buttons, and
// the details area when it opens. A word (a run without spaces, which a
// label cannot wrap) may take the width less room for the icon and the
// frame; the box wraps lines of words at about half the screen's width (500
// pixels at most), and one line may take a few such rows.
constexpr int kBesideText = 240;
constexpr int kIconAndFrame = 160;
constexpr int kRowsPerLine = 4;

constexpr std::string_view kEllipsis = "\xe2\x80\xa6";

int Rows(int width, int wrap_width) { return std::max(1, (width + wrap_width - 1) / wrap_width); }

std::size_t CharLength(std::string_view text, std::size_t at) {
  std::size_t n = 1;
  while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// The longest start of `line` that shows in at most kRowsPerLine rows with
// no word wider than `max_width`, ended by an ellipsis when it is shorter
// than the line; `cut` says whether it is.
std::string CutLine(std::string_view line, const TextWidth& width, int max_width, int wrap_width, int* total,
                    bool* cut) {
  const int reserve = 2 * width(kEllipsis);
  const int allowed = kRowsPerLine * wrap_width - reserve;
  int word = 0;
  *total = 0;
  *cut = false;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t n = CharLength(line, i);
    const int w = width(line.substr(i, n));
    word = line[i] == ' ' ? 0 : word + w;
    *total += w;
    if (word > max_width - reserve || *total > allowed) {
      *cut = true;
      return std::string(line.substr(0, i)) + std::string(kEllipsis);
    }
    i += n;
  }
  return std::string(line);
}

}  // namespace

std::string FitLines(std::string_view text, const TextWidth& width, int max_width, int wrap_width, int max_rows,
                     std::vector<std::string>* cut_lines) {
  wrap_width = std::max(wrap_width, 1);
  std::string shown;
  bool any = false;
  int rows = 0;  // the rows shown so far, as the box wraps them
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    int line_width = 0;
    bool cut = false;
    const std::string fitted = CutLine(line, width, max_width, wrap_width, &line_width, &cut);
    const int line_rows = Rows(line_width, wrap_width);
    if (any && rows + line_rows > max_rows) {
      // The lines left out are marked on the last line shown.
      if (!shown.ends_with(kEllipsis)) shown += kEllipsis;
      cut_lines->emplace_back(text.substr(start));
      break;
    }
    if (cut) cut_lines->emplace_back(line);
    shown += (any ? "\n" : "") + fitted;
    any = true;
    rows += line_rows;
    start = end + 1;
  }
  return shown;
}

std::optional<BoxTexts> FitBox(const BoxTexts& box, bool details_complete, int screen_width, int screen_height,
                               int line_spacing, const TextWidth& width) {
  const int max_width = std::max(screen_width - kIconAndFrame, 80);
  // Wrapping at word ends leaves the end of a row empty: a little narrower.
  const int wrap_width = std::max(std::min(screen_width / 2, 500) - 40, 60);
  const int budget = std::max((screen_height - kBesideText) / std::max(1, line_spacing), 2);

  std::vector<std::string> cut;
  BoxTexts fitted = box;
  fitted.text = FitLines(box.text, width, max_width, wrap_width, std::max(1, budget / 3), &cut);
  int text_rows = 0;
  for (std::size_t start = 0; start <= fitted.text.size();) {
    const std::size_t end = std::min(fitted.text.find('\n', start), fitted.text.size());
    text_rows += Rows(width(std::string_view(fitted.text).substr(start, end - start)), wrap_width);
    start = end + 1;
  }
  if (!box.informative.empty())
    fitted.informative = FitLines(box.informative, width, max_width, wrap_width, std::max(1, budget - text_rows), &cut);
  if (cut.empty()) return std::nullopt;
  if (details_complete && !box.detailed.empty()) return fitted;
  fitted.detailed = box.text;
  if (!box.informative.empty()) fitted.detailed += "\n\n" + box.informative;
  if (!box.detailed.empty()) fitted.detailed += "\n\n" + box.detailed;
  return fitted;
}

}  // namespace installer
