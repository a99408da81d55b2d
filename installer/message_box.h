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

class QFontMetrics;
class QMessageBox;

namespace installer {

// `text` with each line cut to `max_width` pixels (an ellipsis at the cut)
// and at most `max_lines` lines (a last line "…" when lines were left out).
// `cut` is set when anything was cut.
QString FitLines(const QString& text, const QFontMetrics& metrics, int max_width, int max_lines, bool* cut);

// Fits the text and informative text of `box` to `available` (the screen's
// available area); what was cut goes, in full, before any details the box
// already has.
void FitToScreen(QMessageBox& box, const QRect& available);

// Fits `box` to the available area of its screen (the primary screen when
// it has none), shows it modally and returns what exec() returns.
int ExecFitted(QMessageBox& box);

}  // namespace installer
