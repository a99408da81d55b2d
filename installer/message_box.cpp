/*
 * Connects the core's box fitting to Qt: text widths are measured in the box's font through a
 * TextWidth callback. A box's texts are fitted to the available area of its screen before it is
 * shown modally as plain text.
 */
#include "installer/message_box.h"

#include <string>
#include <vector>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QRect>
#include <QScreen>

#include "installer/core/box_fit.h"

namespace installer {
namespace {

TextWidth Width(const QFontMetrics& metrics) {
  // The lambda holds the metrics by reference, so it must not outlive them; each caller uses it
  // only within its own call.
  return [&metrics](std::string_view text) {
    return metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  };
}

}  // namespace

QString FitLines(const QString& text, const QFontMetrics& metrics, int max_width, int wrap_width, int max_rows,
                 QStringList* cut_lines) {
  std::vector<std::string> cut;
  // Texts pass through UTF-8 std::string both ways; cut_lines is dereferenced, so it must not be
  // null.
  const std::string shown = FitLines(text.toStdString(), Width(metrics), max_width, wrap_width, max_rows, &cut);
  for (const std::string& line : cut) cut_lines->append(QString::fromStdString(line));
  return QString::fromStdString(shown);
}

int ExecFitted(QMessageBox& box, bool details_hold_all) {
  const QScreen* screen = box.parentWidget() ? box.parentWidget()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  // With no screen at all, the box is shown unfitted.
  if (screen) {
    const QRect available = screen->availableGeometry();
    const QFontMetrics metrics(box.font());
    const BoxTexts texts{box.text().toStdString(), box.informativeText().toStdString(),
                         box.detailedText().toStdString()};
    // When FitBox yields nothing, the box keeps its texts; the details are replaced only when the
    // fitted ones are non-empty.
    if (const std::optional<BoxTexts> fitted = FitBox(texts, details_hold_all, available.width(), available.height(),
                                                      metrics.lineSpacing(), Width(metrics))) {
      box.setText(QString::fromStdString(fitted->text));
      box.setInformativeText(QString::fromStdString(fitted->informative));
      if (!fitted->detailed.empty()) box.setDetailedText(QString::fromStdString(fitted->detailed));
    }
  }
  // File names and descriptor values are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  return box.exec();
}

}  // namespace installer
