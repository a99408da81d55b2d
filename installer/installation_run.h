// The installation run started by the window's "Install now" button.
#pragma once

#include <string>

#include <QString>
#include <QStringList>

namespace installer {

class Window;

// Copies the files of every component in "To be installed:" from the
// install source directory to the install destination directory and
// registers the components that ask for it with the function server,
// showing its progress in the window's caption and progress bar.
//
// Every step is tried and the run goes on after one that fails; the run
// lets the window process its events after each caption, so the lists and
// fields may change under it and "Install now" may start another run inside
// it. When a step failed, one message box at the end lists what failed and
// why; a run without failures ends without a box.
void RunInstallation(Window& window);

// The databank name of the function-server databank, as the last run read
// it from the locator databank; every run overwrites it.
extern std::string FunctionServerDatabank;

// The message box at the end of a run with failures: `problems` holds one
// line per failed step. At most `shown` lines go into the informative text;
// the details hold every line when some are left out there.
struct EndReport {
  QString text;         // "The installation ended with 3 problems."
  QString informative;  // the lines, or the first `shown` of them and a count of the rest
  QString detailed;     // every line, when `informative` leaves some out; else empty
};
EndReport DescribeProblems(const QStringList& problems, int shown = 12);

}  // namespace installer
