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

// The share of the available area a box's text may take: the rest is left
// for the icon, the buttons, the frame and the details area when it opens.
constexpr int kWidthPercent = 60;
constexpr int kHeightPercent = 45;

const QString kEllipsis = QString(QChar(0x2026));

}  // namespace

QString FitLines(const QString& text, const QFontMetrics& metrics, int max_width, int max_lines, bool* cut) {
  *cut = false;
  max_lines = std::max(max_lines, 1);
  QStringList lines;
  qsizetype start = 0;
  while (start <= text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    if (lines.size() == max_lines) {
      // The lines left out are marked on the last line shown.
      lines.back() = metrics.elidedText(lines.back() + kEllipsis, Qt::ElideRight, max_width);
      *cut = true;
      break;
    }
    // Only what can be shown is measured: a line of a megabyte costs no
    // more than a line of a screen's width.
    const qsizetype room = std::max<qsizetype>(8, max_width / std::max(1, metrics.averageCharWidth()) * 4);
    const QString line = text.mid(start, std::min(end - start, room + 1));
    QString shown = metrics.elidedText(line, Qt::ElideRight, max_width);
    if (end - start > room && !shown.endsWith(kEllipsis))
      shown = metrics.elidedText(line.left(room) + kEllipsis, Qt::ElideRight, max_width);
    if (shown != text.mid(start, end - start)) *cut = true;
    lines << shown;
    start = end + 1;
  }
  return lines.join(QLatin1Char('\n'));
}

void FitToScreen(QMessageBox& box, const QRect& available) {
  const int max_width = std::max(available.width() * kWidthPercent / 100, 80);
  const QFontMetrics metrics(box.font());
  const int budget = std::max(available.height() * kHeightPercent / 100 / std::max(1, metrics.lineSpacing()), 2);

  bool text_cut = false, informative_cut = false;
  const QString text = box.text(), informative = box.informativeText();
  const QString text_shown = FitLines(text, metrics, max_width, std::max(1, budget / 3), &text_cut);
  const int text_lines = static_cast<int>(text_shown.count(QLatin1Char('\n'))) + 1;
  const QString informative_shown =
      informative.isEmpty() ? informative
                            : FitLines(informative, metrics, max_width, std::max(1, budget - text_lines), &informative_cut);
  if (!text_cut && !informative_cut) return;

  box.setText(text_shown);
  box.setInformativeText(informative_shown);
  QString full = text;
  if (!informative.isEmpty()) full += QStringLiteral("\n\n") + informative;
  if (!box.detailedText().isEmpty()) full += QStringLiteral("\n\n") + box.detailedText();
  box.setDetailedText(full);
}

int ExecFitted(QMessageBox& box) {
  const QScreen* screen = box.parentWidget() ? box.parentWidget()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) FitToScreen(box, screen->availableGeometry());
  // File names and descriptor values are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  return box.exec();
}

}  // namespace installer
