// Where a component file is copied from and to, which descriptor values are
// refused because they lead out of their folder, and the text of the end
// report.
#include <string>

#include <QTest>

#include "installer/core/copy_target.h"
#include "installer/core/window_model.h"

// The functions tested take and return plain values; QTEST_APPLESS_MAIN runs them without a
// QApplication.
class CopyTargetTest : public QObject {
  Q_OBJECT

 private slots:
  void whyOutside_data();
  void whyOutside();
  void planCopy_data();
  void planCopy();
  void endReport_data();
  void endReport();
};

void CopyTargetTest::whyOutside_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("relative");
  QTest::addColumn<QString>("why");  // part of the refusal; empty when it stays inside

  QTest::newRow("plain") << "C:\\src" << "\\Files\\core.bin" << "";
  QTest::newRow("forward slashes") << "C:\\src" << "/Files/core.bin" << "";
  QTest::newRow("mixed separators") << "C:\\src" << "\\Files/core.bin" << "";
  QTest::newRow("empty") << "C:\\src" << "" << "";
  QTest::newRow("folder ends in a separator") << "C:\\src\\" << "Files\\core.bin" << "";
  QTest::newRow("empty folder") << "" << "Files\\core.bin" << "";
  // Dot parts, doubled separators and ".." parts that only undo an earlier part stay inside, as
  // does a path ending at the folder itself.
  QTest::newRow("dot parts") << "C:\\src" << "\\.\\Files\\.\\core.bin" << "";
  QTest::newRow("doubled separator inside") << "C:\\src" << "\\Files\\\\core.bin" << "";
  QTest::newRow("down and back up") << "C:\\src" << "\\Files\\..\\core.bin" << "";
  QTest::newRow("down, up to the folder itself") << "C:\\src" << "\\a\\b\\..\\..\\core.bin" << "";
  // A name that merely contains dots is a name, not a climb.
  QTest::newRow("dots inside a name") << "C:\\src" << "\\..core\\core..bin" << "";
  QTest::newRow("blank part") << "C:\\src" << "\\ \\core.bin" << "";

  // From here on every row is refused, and why is a phrase the refusal must contain.
  QTest::newRow("climbs at once") << "C:\\src" << "\\..\\secret" << "\"..\" part climbs";
  QTest::newRow("climbs with slashes") << "C:\\src" << "/../secret" << "\"..\" part climbs";
  QTest::newRow("climbs after going down") << "C:\\src" << "\\Files\\..\\..\\secret" << "\"..\" part climbs";
  QTest::newRow("ends above") << "C:\\src" << "\\a\\..\\.." << "\"..\" part climbs";
  QTest::newRow("climbs below a trailing separator") << "C:\\src\\" << "..\\secret" << "\"..\" part climbs";
  // A ':' is refused wherever it appears: as a drive letter, a drive-relative part or a stream
  // name.
  QTest::newRow("drive letter") << "C:\\src" << "\\C:\\secret" << "\":\"";
  QTest::newRow("drive-relative") << "C:\\src" << "\\D:secret" << "\":\"";
  QTest::newRow("stream name") << "C:\\src" << "\\core.bin:hidden" << "\":\"";
  // A leading doubled separator of either kind makes a network path.
  QTest::newRow("network path") << "C:\\src" << "\\\\server\\share\\x" << "network path";
  QTest::newRow("network path, slashes") << "C:\\src" << "//server/share/x" << "network path";
  // Without a leading separator, the relative part would extend "C:\src" into "C:\src2". The
  // folder-ends-in-a-separator row above shows this is accepted when the folder already ends in
  // one.
  QTest::newRow("continues the folder's name") << "C:\\src" << "2\\secret" << "continue the folder's own name";
  // A part made only of dots other than "." and "..", or of dots and a blank, is refused instead
  // of being read as a climb.
  QTest::newRow("three dots") << "C:\\src" << "\\...\\secret" << "made of dots";
  QTest::newRow("dots and a blank") << "C:\\src" << "\\.. \\secret" << "made of dots";
}

void CopyTargetTest::whyOutside() {
  QFETCH(QString, folder);
  QFETCH(QString, relative);
  QFETCH(QString, why);
  const QString answer = QString::fromStdString(installer::WhyOutside(folder.toStdString(), relative.toStdString()));
  // An empty why demands an empty answer; otherwise only containment is checked, so the words
  // around the phrase may change.
  if (why.isEmpty())
    QCOMPARE(answer, QString());
  else
    QVERIFY2(answer.contains(why), qPrintable(answer));
}

void CopyTargetTest::planCopy_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<QString>("destination");
  QTest::addColumn<QString>("installPath");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("from");
  QTest::addColumn<QString>("to");
  QTest::addColumn<QString>("refusal");  // part of it; empty when the copy may be made

  // from is the source followed by the file value as written; to is the destination, then the
  // install path, then only the file value's last part.
  QTest::newRow("file keeps its own name under the install path")
      << "C:\\src" << "C:\\OXU" << "\\Core" << "\\Files\\Core\\core.bin" << "C:\\src\\Files\\Core\\core.bin"
      << "C:\\OXU\\Core\\core.bin" << "";
  QTest::newRow("file at the top of the source")
      << "C:\\src" << "C:\\OXU" << "\\Core" << "\\core.bin" << "C:\\src\\core.bin" << "C:\\OXU\\Core\\core.bin" << "";
  QTest::newRow("no install path") << "C:\\src" << "C:\\OXU" << "" << "\\Files\\core.bin" << "C:\\src\\Files\\core.bin"
                                   << "C:\\OXU\\core.bin" << "";
  // No separator is rewritten: from keeps the file value's forward slashes after "C:\src".
  QTest::newRow("deeper install path")
      << "C:\\src" << "D:\\Programs\\OXU" << "\\Core\\bin" << "/Files/core.bin" << "C:\\src/Files/core.bin"
      << "D:\\Programs\\OXU\\Core\\bin\\core.bin" << "";
  // Joining is plain concatenation, so a trailing separator on the install path doubles against
  // the leading one of the file name.
  QTest::newRow("install path ends in a separator")
      << "C:\\src" << "C:\\OXU" << "\\Core\\" << "\\core.bin" << "C:\\src\\core.bin" << "C:\\OXU\\Core\\\\core.bin"
      << "";
  // An install path that goes up and down but stays inside is kept verbatim in the target.
  QTest::newRow("install path up and down again")
      << "C:\\src" << "C:\\OXU" << "\\Core\\..\\Tools" << "\\x.bin" << "C:\\src\\x.bin"
      << "C:\\OXU\\Core\\..\\Tools\\x.bin" << "";

  // Refused rows leave from and to empty; only the refusal text is checked for them.
  QTest::newRow("file climbs out of the source") << "C:\\src" << "C:\\OXU" << "\\Core" << "\\..\\secret.txt"
                                                 << "" << "" << "leads out of the install source folder";
  QTest::newRow("file on another drive") << "C:\\src" << "C:\\OXU" << "\\Core" << "\\D:\\secret.txt" << "" << ""
                                         << "leads out of the install source folder";
  // The refusal quotes the offending install path as written.
  QTest::newRow("install path climbs out of the destination")
      << "C:\\src" << "C:\\OXU" << "\\..\\Windows" << "\\core.bin" << "" << ""
      << "install path \"\\..\\Windows\" leads out of the install destination folder";
  QTest::newRow("install path on a network share")
      << "C:\\src" << "C:\\OXU" << "\\\\server\\share" << "\\core.bin" << "" << ""
      << "leads out of the install destination folder";
  QTest::newRow("install path continues the destination's name")
      << "C:\\src" << "C:\\OXU" << "2" << "\\core.bin" << "" << "" << "leads out of the install destination folder";
  // The file value must end in a file name; a trailing separator or a final dot part names none.
  QTest::newRow("file value names a folder") << "C:\\src" << "C:\\OXU" << "\\Core" << "\\Files\\" << "" << ""
                                             << "names no file";
  QTest::newRow("file value ends in a dot part") << "C:\\src" << "C:\\OXU" << "\\Core" << "\\Files\\." << "" << ""
                                                 << "names no file";
}

void CopyTargetTest::planCopy() {
  QFETCH(QString, source);
  QFETCH(QString, destination);
  QFETCH(QString, installPath);
  QFETCH(QString, file);
  QFETCH(QString, from);
  QFETCH(QString, to);
  QFETCH(QString, refusal);
  const installer::CopyTarget copy = installer::PlanCopy(source.toStdString(), destination.toStdString(),
                                                         installPath.toStdString(), file.toStdString());
  const QString refused = QString::fromStdString(copy.refusal);
  // An accepted copy must have an empty refusal and both paths exactly as expected.
  if (refusal.isEmpty()) {
    QCOMPARE(refused, QString());
    QCOMPARE(QString::fromStdString(copy.source), from);
    QCOMPARE(QString::fromStdString(copy.target), to);
  } else {
    QVERIFY2(refused.contains(refusal), qPrintable(refused));
  }
}

void CopyTargetTest::endReport_data() {
  QTest::addColumn<int>("problems");
  QTest::addColumn<int>("shown");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("informativeLines");
  QTest::addColumn<QString>("lastInformativeLine");
  QTest::addColumn<int>("detailedLines");

  // shown is the largest number of problems listed in the informative text.
  QTest::newRow("one") << 1 << 12 << "The installation ended with 1 problem." << 1 << "problem 1" << 0;
  QTest::newRow("several") << 3 << 12 << "The installation ended with 3 problems." << 3 << "problem 3" << 0;
  QTest::newRow("as many as are shown") << 12 << 12 << "The installation ended with 12 problems." << 12
                                        << "problem 12" << 0;
  // With 14 problems and 12 shown, informative holds problems 1 to 12 plus one line naming the
  // other 2, 13 lines in all, and detailed holds all 14.
  QTest::newRow("more than are shown") << 14 << 12 << "The installation ended with 14 problems." << 13
                                       << "and 2 more, listed under the details." << 14;
}

void CopyTargetTest::endReport() {
  QFETCH(int, problems);
  QFETCH(int, shown);
  QFETCH(QString, text);
  QFETCH(int, informativeLines);
  QFETCH(QString, lastInformativeLine);
  QFETCH(int, detailedLines);
  QStringList lines;
  std::vector<std::string> problem_lines;
  for (int i = 1; i <= problems; ++i) {
    lines << QStringLiteral("problem %1").arg(i);
    problem_lines.push_back(lines.last().toStdString());
  }
  // The box as the Qt window shows it: with a details area.
  const installer::Box report =
      installer::ProblemsBox(problem_lines, installer::BoxLook::WithDetails, static_cast<std::size_t>(shown));
  QCOMPARE(QString::fromStdString(report.text), text);
  const QStringList informative = QString::fromStdString(report.informative).split('\n');
  QCOMPARE(informative.size(), informativeLines);
  QCOMPARE(informative.first(), QStringLiteral("problem 1"));
  QCOMPARE(informative.last(), lastInformativeLine);
  // When every problem fits in the informative text, the details stay empty.
  if (detailedLines == 0)
    QCOMPARE(QString::fromStdString(report.detailed), QString());
  else
    QCOMPARE(QString::fromStdString(report.detailed).split('\n'), lines);
}

QTEST_APPLESS_MAIN(CopyTargetTest)
#include "copy_target_test.moc"
