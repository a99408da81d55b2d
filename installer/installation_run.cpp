/*
 * Runs the installation from the Qt window and shows how it ended. WindowFrontEnd is what the core
 * run sees of the window: it reads the chosen list and the folder fields at each call, sets the
 * caption and progress bar, and reports through a QPointer whether the window was deleted while
 * events were processed. RunInstallation hands it to the core run and then, unless the window went
 * away or the run neither finished nor stopped, builds one warning box of problems or of the
 * stopped report, followed by restart lines and the log. The Describe functions turn those lines
 * into the text, informative and detailed parts.
 */
#include "installer/installation_run.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "installer/components.h"
#include "installer/message_box.h"
#include "installer/window.h"

namespace installer {
namespace {

// The window as the run sees it. Every call reads or sets the controls as
// they are at that moment; once the window is gone (closed and deleted
// while its events were processed) the run is told so and touches nothing.
class WindowFrontEnd : public RunFrontEnd {
 public:
  // window_ is a QPointer, so it turns null once the window is deleted; c_ holds the control
  // handles read from the window when the run starts.
  explicit WindowFrontEnd(Window& window) : window_(&window), c_(window.controls()) {}

  int ChosenCount() override { return c_.Installed->count(); }
  std::optional<std::string> ChosenAt(int index) override {
    // An index outside the list yields nullopt, so the list is never asked for an item it lacks.
    if (index < 0 || index >= c_.Installed->count()) return std::nullopt;
    return Window::ComponentName(c_.Installed->item(index));
  }
  std::string SourceFolder() override { return ToEnginePath(c_.Source->text()); }
  std::string DestinationFolder() override { return ToEnginePath(c_.Destination->text()); }
  void SetCaption(const std::string& caption) override { window_->setWindowTitle(FromDatabankValue(caption)); }
  void SetProgressRange(int minimum, int maximum) override {
    // The bar refuses a range without room (an empty list gives a maximum
    // of 0): it keeps its previous setting then.
    if (minimum < c_.P->maximum()) c_.P->setMinimum(minimum);
    // With the bar at 0 to 100 and a call of (0, 0), the minimum 0 is set, but a maximum of 0 is
    // not above the minimum, so the bar stays 0 to 100; the minimum is set first and checked
    // against the old maximum.
    if (maximum > c_.P->minimum()) c_.P->setMaximum(maximum);
  }
  void SetProgress(int value) override { c_.P->setValue(value); }
  int ProgressMaximum() override { return c_.P->maximum(); }
  bool ProcessEvents() override {
    QCoreApplication::processEvents();
    // Processing events may close and delete the window, so the pointer is checked only after
    // processEvents returns.
    return !window_.isNull();
  }
  bool StopRequested() override { return !window_.isNull() && window_->StopRequested(); }
  bool InstallDespite(const std::vector<Problem>& problems) override;

 private:
  QPointer<Window> window_;
  const Window::Controls c_;
};

// The check before the copies found steps that would fail: one box lists
// them before anything is touched.
bool WindowFrontEnd::InstallDespite(const std::vector<Problem>& problems) {
  // With no window left, the answer is no and nothing is copied.
  if (window_.isNull()) return false;
  const EndReport report = DescribeProblems(problems);
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kCaptionEnd),
                  QStringLiteral("Some steps of this installation would fail."), QMessageBox::NoButton, window_);
  // Problem lines carry file names and descriptor values, so both labels show plain text rather
  // than markup; the informative label is found by Qt's object name and left alone if it is
  // absent.
  box.setTextFormat(Qt::PlainText);
  box.setInformativeText(report.informative);
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  if (!report.detailed.isEmpty()) box.setDetailedText(report.detailed);
  QPushButton* anyway = box.addButton(QStringLiteral("Install anyway"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(cancel);
  // Cancel is the default and the answer of Esc, so Enter or Esc never starts the copies.
  box.setEscapeButton(cancel);
  ExecFitted(box, !report.detailed.isEmpty());  // the details list every step already
  // A window deleted while the box was open counts as Cancel.
  return !window_.isNull() && box.clickedButton() == anyway;
}

}  // namespace

EndReport DescribeProblems(const QStringList& problems, int shown) {
  EndReport report;
  report.text = QString::fromStdString(ProblemSummary(static_cast<std::size_t>(problems.size())));
  // With shown 12 and 15 problems, the informative text is the first 12 lines plus "and 3 more,
  // listed under the details.", and the detailed text holds all 15.
  if (problems.size() <= shown) {
    report.informative = problems.join(QLatin1Char('\n'));
    return report;
  }
  report.informative = problems.mid(0, shown).join(QLatin1Char('\n')) +
                       QStringLiteral("\nand %1 more, listed under the details.").arg(problems.size() - shown);
  report.detailed = problems.join(QLatin1Char('\n'));
  return report;
}

EndReport DescribeStopped(const RunResult& result, int shown) {
  const std::vector<std::string> stop = DescribeStop(result);
  EndReport report;
  // The first line of the stop description is the box's main text; the lines after it go to the
  // informative text.
  report.text = FromDatabankValue(stop.front());
  QStringList lines;
  for (std::size_t i = 1; i < stop.size(); ++i) lines << FromDatabankValue(stop[i]);
  if (!result.problems.empty()) {
    const EndReport problems = DescribeProblems(result.problems, shown);
    // A blank line sets the problem summary and its lines apart from the stop lines; details exist
    // only when that problem list was cut.
    lines << QString() << problems.text << problems.informative;
    report.detailed = problems.detailed;
  }
  report.informative = lines.join(QLatin1Char('\n'));
  return report;
}

EndReport DescribeProblems(const std::vector<Problem>& problems, int shown) {
  QStringList lines;
  for (const Problem& problem : problems) lines << FromDatabankValue(DescribeProblem(problem));
  return DescribeProblems(lines, shown);
}

RunResult RunInstallation(Window& window) {
  QPointer<Window> alive(&window);
  WindowFrontEnd front_end(window);
  RunResult result = installer::RunInstallation(front_end);
  // The pointer is checked first because the run may have deleted the window; a run that neither
  // finished nor stopped gets no box.
  if (alive.isNull() || (!result.finished && !result.stopped)) return result;
  const std::vector<std::string> restart = DescribeRestart(result);
  // A finished run with no problems and nothing waiting for a restart ends without a box.
  if (!result.stopped && result.problems.empty() && restart.empty()) return result;
  EndReport report = result.stopped ? DescribeStopped(result) : DescribeProblems(result.problems);
  for (const std::string& line : restart)
    report.informative += (report.informative.isEmpty() ? QString() : QStringLiteral("\n")) + FromDatabankValue(line);
  if (const std::string log = DescribeLog(result); !log.empty())
    report.informative += QStringLiteral("\n\n") + FromDatabankValue(log);
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kCaptionEnd), report.text, QMessageBox::Ok, &window);
  box.setInformativeText(report.informative);
  if (!report.detailed.isEmpty()) box.setDetailedText(report.detailed);
  // Details, when there are any, list every problem in full.
  ExecFitted(box, !result.stopped);
  return result;
}

}  // namespace installer
