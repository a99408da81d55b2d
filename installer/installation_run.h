// The window's side of the installation run (installer/core/run.h): the
// window as the run's front end, and the message box at the end.
#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "installer/core/run.h"

namespace installer {

class Window;

// Runs the installation for the window: its "To be installed:" list, its
// fields, its caption and progress bar, its events processed after each
// caption. When the check before the copies finds steps that would fail, a
// box lists them with "Install anyway" and "Cancel" before anything is
// touched. When a step failed, one message box at the end lists what failed
// and why, and names the run's log; a run without failures ends without a
// box, and so does a cancelled run or one whose window went away meanwhile.
// A run its user stopped always ends with a box: what was installed, what
// was not, and what failed. Returns the run's result.
RunResult RunInstallation(Window& window);

// The message box at the end of a run with failures: `problems` holds one
// line per failed step. At most `shown` lines go into the informative text;
// the details hold every line when some are left out there.
struct EndReport {
  QString text;         // "The installation ended with 3 problems."
  QString informative;  // the lines, or the first `shown` of them and a count of the rest
  QString detailed;     // every line, when `informative` leaves some out; else empty
};
EndReport DescribeProblems(const QStringList& problems, int shown = 12);
EndReport DescribeProblems(const std::vector<Problem>& problems, int shown = 12);
// The box at the end of a stopped run: "The installation was stopped.", the
// components installed and not installed, then the problems as above.
EndReport DescribeStopped(const RunResult& result, int shown = 12);

}  // namespace installer
