// Message boxes that fit the screen, whatever text they are given: the
// core's fitting (installer/core/box_fit.h) on Qt's boxes, measured in the
// box's font.
#pragma once

#include <QString>
#include <QStringList>

class QFontMetrics;
class QMessageBox;

namespace installer {

// The core's FitLines on Qt's strings, measured with `metrics`.
QString FitLines(const QString& text, const QFontMetrics& metrics, int max_width, int wrap_width, int max_rows,
                 QStringList* cut_lines);

// Fits the text and informative text of `box` to the available area of its
// screen (the primary screen when it has none), shows it modally and
// returns what exec() returns. What was cut goes, in full, before any
// details the box already has, unless the caller says that those hold all
// of it already.
int ExecFitted(QMessageBox& box, bool details_hold_all = false);

}  // namespace installer
