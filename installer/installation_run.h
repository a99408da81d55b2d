// The box that lists a run's problems, in Qt's strings: the core's
// ProblemsBox (installer/core/window_model.h) as the Qt window shows it,
// with a details area that lists every line when the box leaves some out.
#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "installer/core/window_model.h"

namespace installer {

struct EndReport {
  QString text;         // "The installation ended with 3 problems."
  QString informative;  // the lines, or the first `shown` of them and a count of the rest
  QString detailed;     // every line, when `informative` leaves some out; else empty
};

inline EndReport DescribeProblems(const QStringList& problems, int shown = static_cast<int>(kShownProblems)) {
  std::vector<std::string> lines;
  for (const QString& line : problems) lines.push_back(line.toStdString());
  const Box box = ProblemsBox(lines, BoxLook::WithDetails, static_cast<std::size_t>(shown));
  return {QString::fromStdString(box.text), QString::fromStdString(box.informative),
          QString::fromStdString(box.detailed)};
}

}  // namespace installer
