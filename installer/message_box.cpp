#include "installer/message_box.h"

#include <algorithm>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>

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

const QString kEllipsis = QString(QChar(0x2026));

int Rows(int width, int wrap_width) { return std::max(1, (width + wrap_width - 1) / wrap_width); }

// The longest start of `line` that shows in at most kRowsPerLine rows with
// no word wider than `max_width`, ended by an ellipsis when it is shorter
// than the line. Measures no more of the line than it keeps, so a line of a
// megabyte costs what a short one does.
QString CutLine(QStringView line, const QFontMetrics& metrics, int max_width, int wrap_width, int* width) {
  const int reserve = 2 * metrics.horizontalAdvance(kEllipsis);
  const int allowed = kRowsPerLine * wrap_width - reserve;
  int total = 0, word = 0;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const int w = metrics.horizontalAdvance(line[i]);
    word = line[i] == QLatin1Char(' ') ? 0 : word + w;
    total += w;
    if (word > max_width - reserve || total > allowed) {
      *width = total;
      return line.left(i).toString() + kEllipsis;
    }
  }
  *width = total;
  return line.toString();
}

}  // namespace

QString FitLines(const QString& text, const QFontMetrics& metrics, int max_width, int wrap_width, int max_rows,
                 QStringList* cut_lines) {
  wrap_width = std::max(wrap_width, 1);
  QStringList lines;
  int rows = 0;  // the rows shown so far, as the box wraps them
  qsizetype start = 0;
  while (start <= text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    const QStringView line = QStringView(text).mid(start, end - start);
    int width = 0;
    const QString shown = CutLine(line, metrics, max_width, wrap_width, &width);
    const int line_rows = Rows(width, wrap_width);
    if (!lines.isEmpty() && rows + line_rows > max_rows) {
      // The lines left out are marked on the last line shown.
      if (!lines.back().endsWith(kEllipsis)) lines.back() += kEllipsis;
      cut_lines->append(text.mid(start));
      break;
    }
    if (shown.size() != line.size()) cut_lines->append(line.toString());
    lines << shown;
    rows += line_rows;
    start = end + 1;
  }
  return lines.join(QLatin1Char('\n'));
}

void FitToScreen(QMessageBox& box, const QRect& available, bool details_hold_all) {
  const int max_width = std::max(available.width() - kIconAndFrame, 80);
  // Wrapping at word ends leaves the end of a row empty: a little narrower.
  const int wrap_width = std::max(std::min(available.width() / 2, 500) - 40, 60);
  const QFontMetrics metrics(box.font());
  const int budget = std::max((available.height() - kBesideText) / std::max(1, metrics.lineSpacing()), 2);

  QStringList cut;
  const QString text = box.text(), informative = box.informativeText();
  const QString text_shown = FitLines(text, metrics, max_width, wrap_width, std::max(1, budget / 3), &cut);
  int text_rows = 0;
  for (const QString& line : text_shown.split(QLatin1Char('\n')))
    text_rows += Rows(metrics.horizontalAdvance(line), wrap_width);
  const QString informative_shown =
      informative.isEmpty() ? informative
                            : FitLines(informative, metrics, max_width, wrap_width, std::max(1, budget - text_rows), &cut);
  if (cut.isEmpty()) return;

  box.setText(text_shown);
  box.setInformativeText(informative_shown);
  const QString details = box.detailedText();
  if (details_hold_all && !details.isEmpty()) return;
  QString full = text;
  if (!informative.isEmpty()) full += QStringLiteral("\n\n") + informative;
  if (!details.isEmpty()) full += QStringLiteral("\n\n") + details;
  box.setDetailedText(full);
}

int ExecFitted(QMessageBox& box, bool details_hold_all) {
  const QScreen* screen = box.parentWidget() ? box.parentWidget()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) FitToScreen(box, screen->availableGeometry(), details_hold_all);
  // File names and descriptor values are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  return box.exec();
}

}  // namespace installer
