// The window's logic without widgets: list order, the moving loop's scan,
// the texts of databank values.
#include <string>
#include <vector>

#include <QTest>

#include "installer/core/components.h"
#include "installer/core/utf8.h"
#include "installer/core/window_model.h"

// Exercises the core functions on plain values; no widgets are created.
class ComponentsTest : public QObject {
  Q_OBJECT

 private slots:
  void order_data();
  void order();
  void firstSelected_data();
  void firstSelected();
  void databankValue_data();
  void databankValue();
};

void ComponentsTest::order_data() {
  QTest::addColumn<QString>("a");
  QTest::addColumn<QString>("b");
  QTest::addColumn<bool>("less");
  QTest::newRow("alphabetical") << "Alpha.Component" << "Beta.Component" << true;
  QTest::newRow("case does not count") << "alpha.Component" << "Beta.Component" << true;
  QTest::newRow("case does not count, other way") << "Beta.Component" << "alpha.Component" << false;
  QTest::newRow("prefix first") << "Core.Component" << "Core2.Component" << true;
  // Names equal but for case still get a strict order, upper case first in this row, while a name
  // compared with itself is not less.
  QTest::newRow("equal but for case: a fixed order") << "CORE.Component" << "core.Component" << true;
  QTest::newRow("same name") << "Core.Component" << "Core.Component" << false;
}

void ComponentsTest::order() {
  QFETCH(QString, a);
  QFETCH(QString, b);
  QFETCH(bool, less);
  QCOMPARE(installer::ComponentNameLess(a.toStdString(), b.toStdString()), less);
}

void ComponentsTest::firstSelected_data() {
  QTest::addColumn<QList<bool>>("selected");
  QTest::addColumn<int>("first");
  // -1 when the list is empty or nothing is selected, otherwise the lowest selected index; {false,
  // false, true, true} gives 2.
  QTest::newRow("empty list") << QList<bool>{} << -1;
  QTest::newRow("none selected") << QList<bool>{false, false, false} << -1;
  QTest::newRow("first item") << QList<bool>{true, false, true} << 0;
  QTest::newRow("a later item") << QList<bool>{false, false, true, true} << 2;
  QTest::newRow("the last item") << QList<bool>{false, false, true} << 2;
}

void ComponentsTest::firstSelected() {
  QFETCH(QList<bool>, selected);
  QFETCH(int, first);
  // The count is passed as an int and the selection is read through a callback, so the function
  // needs no list widget.
  QCOMPARE(installer::FirstSelected(static_cast<int>(selected.size()), [&](int i) { return selected[i]; }), first);
}

void ComponentsTest::databankValue_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("text");
  QTest::newRow("ASCII") << QByteArray("Core files") << "Core files";
  QTest::newRow("UTF-8") << QByteArray("Vollst\xc3\xa4ndig") << QString::fromUtf8("Vollständig");
  // Bytes that are not valid UTF-8 are read as a single-byte code page, as this row expects, while
  // valid UTF-8 above passes through as it is.
  QTest::newRow("single-byte code page") << QByteArray("Caf\xe9 cr\xe8me") << QString::fromUtf8("Café crème");
  // Empty bytes give empty text.
  QTest::newRow("empty") << QByteArray() << "";
}

void ComponentsTest::databankValue() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, text);
  QCOMPARE(QString::fromStdString(installer::Utf8FromDatabankValue(bytes.toStdString())), text);
}

QTEST_MAIN(ComponentsTest)
#include "components_test.moc"
