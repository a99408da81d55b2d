// Message boxes that fit the screen, whatever text they are given.
//
// A descriptor value or a list of problems may be megabytes long, or one
// line of thousands of characters without a space, which a label cannot
// wrap: shown as it is, the box grows taller or wider than the screen and
// its OK button lands out of reach. A fitted box shows at most as many lines
// as the screen's available area holds, each cut with an ellipsis to the
// width a box may take; the full text then goes to the box's details area,
// which scrolls.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

class QFontMetrics;
class QMessageBox;

namespace installer {

// `text` with each line cut (an ellipsis at the cut) where a word of it is
// wider than `max_width` pixels or where it would take more than a few rows
// when the box wraps it at `wrap_width` pixels, and no more lines than fill
// `max_rows` rows (the last line shown then ends in an ellipsis). Appends to
// `cut_lines` each line cut, in full, and the lines left out.
QString FitLines(const QString& text, const QFontMetrics& metrics, int max_width, int wrap_width, int max_rows,
                 QStringList* cut_lines);

// Fits the text and informative text of `box` to `available` (the screen's
// available area); what was cut goes, in full, before any details the box
// already has, unless the caller says that those hold all of it already.
void FitToScreen(QMessageBox& box, const QRect& available, bool details_hold_all = false);

// Fits `box` to the available area of its screen (the primary screen when
// it has none), shows it modally and returns what exec() returns.
int ExecFitted(QMessageBox& box, bool details_hold_all = false);

}  // namespace installer
