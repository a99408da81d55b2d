// Box texts that fit the screen, whatever text they are given.
//
// A descriptor value or a list of problems may be megabytes long, or one
// line of thousands of characters without a space, which a box cannot
// wrap: shown as it is, the box grows taller or wider than the screen and
// its OK button lands out of reach. A fitted box shows at most as many lines
// as the screen's available area holds, each cut with an ellipsis to the
// width a box may take; the full text then goes to the box's details area,
// which scrolls. Texts are UTF-8; a window measures them in pixels.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The width in pixels of a UTF-8 text in the box's font.
using TextWidth = std::function<int(std::string_view text)>;

// `text` with each line cut (an ellipsis at the cut) where a word of it is
// wider than `max_width` pixels or where it would take more than a few rows
// when the box wraps it at `wrap_width` pixels, and no more lines than fill
// `max_rows` rows (the last line shown then ends in an ellipsis). Appends to
// `cut_lines` each line cut, in full, and the lines left out. Measures no
// more of a line than it keeps, so a line of a megabyte costs what a short
// one does.
std::string FitLines(std::string_view text, const TextWidth& width, int max_width, int wrap_width, int max_rows,
                     std::vector<std::string>* cut_lines);

struct BoxTexts {
  std::string text, informative, detailed;
};

// `box` fitted to a screen's available area of `screen_width` by
// `screen_height` pixels with lines `line_spacing` apart; nullopt when it
// fits as it is. What was cut goes, in full, before the details the box
// has, unless `details_complete` says those hold all of it already.
std::optional<BoxTexts> FitBox(const BoxTexts& box, bool details_complete, int screen_width, int screen_height,
                               int line_spacing, const TextWidth& width);

}  // namespace installer
