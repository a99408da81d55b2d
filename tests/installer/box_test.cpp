// Message boxes fit the screen's available area whatever their text: a huge
// "Details" value, a long "Install_path" in the end report, thousands of
// lines. What is cut in the box is in its details area, in full.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "installer/core/box_fit.h"
#include "installer/window.h"
#include "tests/installer/fixture.h"

using installer_test::ClickItem;
using installer_test::Folder;
using installer_test::MessageBoxCatcher;

class BoxTest : public QObject {
  Q_OBJECT

 private slots:
  void fitLines_data();
  void fitLines();
  void detailsBox_data();
  void detailsBox();
  void endReport();
};

void BoxTest::fitLines_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("maxLines");
  QTest::addColumn<bool>("cut");
  QTest::addColumn<int>("lines");

  QTest::newRow("short text stays") << "one\ntwo" << 5 << false << 2;
  QTest::newRow("empty text stays") << "" << 5 << false << 1;
  QTest::newRow("a word too wide") << QString(5000, 'x') << 5 << true << 1;
  QTest::newRow("words of too many rows") << QString("word ").repeated(5000) << 5 << true << 1;
  QTest::newRow("too many lines") << QString("line\n").repeated(50) << 5 << true << 5;
  QTest::newRow("exactly as many lines") << "a\nb\nc" << 3 << false << 3;
}

void BoxTest::fitLines() {
  QFETCH(QString, text);
  QFETCH(int, maxLines);
  QFETCH(bool, cut);
  QFETCH(int, lines);

  const QFontMetrics metrics(QGuiApplication::font());
  const int width = 300;
  QStringList cut_lines;
  // The core's fitting, measured in the font the Qt boxes show.
  std::vector<std::string> cut_off;
  const QString shown = QString::fromStdString(installer::FitLines(
      text.toStdString(), [&](std::string_view t) { return metrics.horizontalAdvance(QString::fromUtf8(t)); }, width,
      width, maxLines, &cut_off));
  for (const std::string& line : cut_off) cut_lines << QString::fromStdString(line);
  QCOMPARE(!cut_lines.isEmpty(), cut);
  const QStringList shown_lines = shown.split('\n');
  QCOMPARE(shown_lines.size(), lines);
  // No word wider than the box, no line of more than a few rows.
  for (const QString& line : shown_lines) {
    QVERIFY2(metrics.horizontalAdvance(line) <= 4 * width, qPrintable(line));
    for (const QString& word : line.split(' ')) QVERIFY2(metrics.horizontalAdvance(word) <= width, qPrintable(word));
  }
  if (!cut) QCOMPARE(shown, text);
  if (cut) QVERIFY(shown.endsWith(QChar(0x2026)));
}

void BoxTest::detailsBox_data() {
  QTest::addColumn<QString>("details");
  QTest::addColumn<bool>("cut");

  QTest::newRow("short") << "Installs the core." << false;
  QTest::newRow("one line of 8 KB without a space") << QString(8 * 1024, 'w') << true;
  QTest::newRow("one line of 1 MB") << QString(1024 * 1024, 'm') << true;
  QTest::newRow("one line of 8 KB of words") << QString("word ").repeated(1600) << true;
}

void BoxTest::detailsBox() {
  QFETCH(QString, details);
  QFETCH(bool, cut);

  Folder folder;
  folder.AddDescriptor("Big.Component", {"Describtion=Big", "Details=" + details});
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();
  QVERIFY(ClickItem(*c.CD, "Big.Component"));
  MessageBoxCatcher boxes;
  QTest::mouseClick(c.Details, Qt::LeftButton);

  QCOMPARE(boxes.boxes().size(), 1);
  const MessageBoxCatcher::Box& box = boxes.boxes().first();
  QCOMPARE(box.title, QStringLiteral("Details on Big.Component"));
  QVERIFY(!box.available.isEmpty());
  QVERIFY2(box.available.contains(box.geometry),
           qPrintable(QStringLiteral("box %1x%2 at %3,%4 on a screen of %5x%6")
                          .arg(box.geometry.width()).arg(box.geometry.height()).arg(box.geometry.x())
                          .arg(box.geometry.y()).arg(box.available.width()).arg(box.available.height())));
  if (cut) {
    QVERIFY(box.text.endsWith(QChar(0x2026)));
    QCOMPARE(box.detailed, details.trimmed());  // values are trimmed
  } else {
    QCOMPARE(box.text, details);
    QCOMPARE(box.detailed, QString());
  }
}

// An end report with a line of 8 KB (the target path of a long
// "Install_path") and 300 failed copies.
void BoxTest::endReport() {
  Folder folder;
  QStringList lines = {"Install_path=\\" + QString(8 * 1024, 'p')};
  for (int i = 1; i <= 300; ++i) lines << QStringLiteral("File%1=\\f%1.bin").arg(i);
  folder.AddDescriptor("A.Component", lines);
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();
  c.CD->selectAll();
  c.Add->click();
  MessageBoxCatcher boxes;
  QTest::mouseClick(c.InstallNow, Qt::LeftButton);

  // The check before the copies finds every copy failing, then the run does.
  QCOMPARE(boxes.boxes().size(), 2);
  const MessageBoxCatcher::Box check = boxes.boxes().first();
  QCOMPARE(check.text, QStringLiteral("Some steps of this installation would fail."));
  QVERIFY(check.available.contains(check.geometry));
  const MessageBoxCatcher::Box box = boxes.boxes().last();
  QCOMPARE(box.text, QStringLiteral("The installation ended with 300 problems."));
  QVERIFY(box.available.contains(box.geometry));
  QVERIFY(box.informative.contains(QChar(0x2026)));
  QVERIFY(box.detailed.contains(QString(8 * 1024, 'p') + "\\f300.bin"));
}

QTEST_MAIN(BoxTest)
#include "box_test.moc"
