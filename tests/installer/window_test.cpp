// The window as built: controls, sizes, look, focus order, Esc, and the
// install source field driving the engine's RunPath.
#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "installer/window.h"
#include "tests/installer/fixture.h"

using installer::TwipsToPixels;
using installer_test::Control;
using installer_test::Folder;

// The slots cover several things. TwipsToPixels is checked on its own. Each control's kind,
// container, geometry and caption is checked per data row. Then come the window's own look, the
// Tab order, Esc, and how the Source field feeds SourceFolder.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void twips_data();
  void twips();
  void controls_data();
  void controls();
  void window();
  void focusOrder();
  void escapeCloses_data();
  void escapeCloses();
  void sourceFolderFollowsSourceSetByProgram();
  void sourceFolderFollowsEveryKeystroke();
};

void WindowTest::twips_data() {
  QTest::addColumn<int>("twips");
  QTest::addColumn<double>("dpi");
  QTest::addColumn<int>("pixels");
  // 1440 twips make an inch, so pixels are twips × dpi / 1440, and 15 twips are one pixel at 96
  // dpi.
  QTest::newRow("15 twips are one pixel at 96 dpi") << 15 << 96.0 << 1;
  // 10260 × 96 / 1440 gives 684, and doubling the dpi doubles the result to 1368.
  QTest::newRow("window width at 96 dpi") << 10260 << 96.0 << 684;
  QTest::newRow("window width at 192 dpi") << 10260 << 192.0 << 1368;
  // 1455 × 120 / 1440 is 121.25, which is expected to come out as 121.
  QTest::newRow("label width at 120 dpi, rounded down") << 1455 << 120.0 << 121;
  QTest::newRow("half a pixel rounds up") << 2655 << 96.0 << 177;
  QTest::newRow("zero") << 0 << 144.0 << 0;
}

void WindowTest::twips() {
  QFETCH(int, twips);
  QFETCH(double, dpi);
  QFETCH(int, pixels);
  QCOMPARE(TwipsToPixels(twips, dpi), pixels);
}

void WindowTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("container");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QRect>("twips");

  // The row is named after the control. A null caption becomes a null QString, which compares
  // equal to the empty text of a label or button that has no caption.
  auto row = [](const char* name, const char* kind, const char* container, const char* caption, QRect twips) {
    QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << QString::fromLatin1(container)
                        << (caption ? QString::fromLatin1(caption) : QString()) << twips;
  };
  // Rectangles are in twips relative to the container named in the row. Image1's 3555 × 6195 twips
  // become 237 × 413 pixels at 96 dpi.
  row("Image1", "QLabel", "Window", nullptr, QRect(0, 0, 3555, 6195));
  row("Frame3", "QFrame", "Window", nullptr, QRect(3600, 120, 6735, 6015));
  row("Frame2", "QFrame", "Frame3", nullptr, QRect(0, 240, 6615, 855));
  row("Label1", "QLabel", "Frame2", "Install source:", QRect(120, 120, 1455, 255));
  row("Source", "QLineEdit", "Frame2", nullptr, QRect(1680, 120, 4215, 285));
  row("BrowseSource", "QPushButton", "Frame2", "Browse", QRect(5880, 120, 735, 285));
  row("Label2", "QLabel", "Frame2", "Install destination:", QRect(120, 480, 1455, 255));
  // For Destination this column holds the field's starting text, not a caption.
  row("Destination", "QLineEdit", "Frame2", "C:\\OXU", QRect(1680, 480, 4215, 285));
  row("BrowseDestination", "QPushButton", "Frame2", "Browse", QRect(5880, 480, 735, 285));
  row("Label3", "QLabel", "Frame3", "Available:", QRect(0, 1320, 2655, 255));
  row("CD", "QListWidget", "Frame3", nullptr, QRect(0, 1560, 2655, 2790));
  row("Add", "QPushButton", "Frame3", "Add >>", QRect(2760, 2040, 1095, 375));
  row("Remove", "QPushButton", "Frame3", "<< Remove", QRect(2760, 3000, 1095, 375));
  row("Label4", "QLabel", "Frame3", "To be installed:", QRect(3960, 1320, 2655, 255));
  row("Installed", "QListWidget", "Frame3", nullptr, QRect(3960, 1560, 2655, 2790));
  row("Describtion", "QLabel", "Frame3", "Program describtion", QRect(0, 4440, 5535, 855));
  row("Details", "QPushButton", "Frame3", "Details", QRect(5640, 4440, 975, 375));
  row("Help", "QPushButton", "Frame3", "Help", QRect(5640, 4920, 975, 375));
  row("Frame1", "QFrame", "Frame3", nullptr, QRect(0, 5520, 6495, 375));
  row("P", "QProgressBar", "Frame1", nullptr, QRect(0, 0, 3855, 375));
  row("InstallNow", "QPushButton", "Frame1", "Install now", QRect(3960, 0, 1215, 375));
  row("Exit", "QPushButton", "Frame1", "Exit", QRect(5280, 0, 1215, 375));
}

void WindowTest::controls() {
  QFETCH(QString, name);
  QFETCH(QString, kind);
  QFETCH(QString, container);
  QFETCH(QString, caption);
  QFETCH(QRect, twips);

  Folder folder;
  auto window = folder.OpenWindow();
  QVERIFY(window);
  auto* control = window->findChild<QWidget*>(name);
  QVERIFY2(control, qPrintable(name));
  QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
  // The parent's objectName gives the nesting, so Label1 must sit in Frame2, which sits in Frame3.
  QCOMPARE(control->parentWidget()->objectName(), container);

  const double dpi = window->screen()->logicalDotsPerInch();
  // Each edge is converted separately with the screen's logical dpi. At 96 dpi, Source's (1680,
  // 120, 4215, 285) becomes QRect(112, 8, 281, 19).
  const QRect expected(TwipsToPixels(twips.x(), dpi), TwipsToPixels(twips.y(), dpi),
                       TwipsToPixels(twips.width(), dpi), TwipsToPixels(twips.height(), dpi));
  QCOMPARE(control->geometry(), expected);

  if (auto* label = qobject_cast<QLabel*>(control)) QCOMPARE(label->text(), caption);
  if (auto* button = qobject_cast<QAbstractButton*>(control)) QCOMPARE(button->text(), caption);
  // Only Destination's text is compared, since Source's text is the program directory and changes
  // from run to run.
  if (auto* box = qobject_cast<QLineEdit*>(control); box && name == QLatin1String("Destination"))
    QCOMPARE(box->text(), caption);
  // The kind check is needed because a QLabel also casts to QFrame. Image1 and Describtion are
  // expected to have a frame, while plain frames must have none.
  if (auto* frame = qobject_cast<QFrame*>(control); frame && kind == QLatin1String("QFrame"))
    QCOMPARE(frame->frameShape(), QFrame::NoFrame);
}

void WindowTest::window() {
  Folder folder;
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();

  QCOMPARE(window->objectName(), QStringLiteral("Window"));
  QCOMPARE(window->windowTitle(), QStringLiteral("Install OXU"));
  const double dpi = window->screen()->logicalDotsPerInch();
  // A client area of 10260 × 6210 twips, which is 684 × 414 pixels at 96 dpi.
  const QSize client(TwipsToPixels(10260, dpi), TwipsToPixels(6210, dpi));
  QCOMPARE(window->size(), client);
  // Minimum and maximum sizes equal to the size make the window impossible to resize.
  QCOMPARE(window->minimumSize(), client);
  QCOMPARE(window->maximumSize(), client);
  QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
  // Centred, give or take the border the platform draws round the window.
  const QPoint offset = window->geometry().center() - window->screen()->availableGeometry().center();
  const QPoint border = window->geometry().topLeft() - window->frameGeometry().topLeft();
  QVERIFY2(qAbs(offset.x()) <= border.x() + 1 && qAbs(offset.y()) <= border.y() + 1,
           qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));

  const QList<QSize> icon_sizes = window->windowIcon().availableSizes();
  QVERIFY(icon_sizes.contains(QSize(16, 16)));
  QVERIFY(icon_sizes.contains(QSize(32, 32)));

  // The pixmap keeps its own size, while hasScaledContents stretches it to fill the label.
  QCOMPARE(c.Image1->pixmap().size(), QSize(233, 409));
  QVERIFY(c.Image1->hasScaledContents());
  QVERIFY(c.Image1->frameShape() != QFrame::NoFrame);

  for (QListWidget* list : {c.CD, c.Installed}) {
    QVERIFY(list->isSortingEnabled());
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  }
  QVERIFY(c.Label3->alignment() & Qt::AlignHCenter);
  QVERIFY(c.Label4->alignment() & Qt::AlignHCenter);
  QVERIFY(c.Describtion->alignment() & Qt::AlignHCenter);
  QVERIFY(c.Describtion->frameShape() != QFrame::NoFrame);
  QCOMPARE(c.Describtion->property("tag").toByteArray(), QByteArray());
  QCOMPARE(c.P->minimum(), 0);
  QCOMPARE(c.P->maximum(), 100);
  QVERIFY(c.InstallNow->isEnabled());
  QVERIFY(c.Installed->count() == 0);
}

void WindowTest::focusOrder() {
  Folder folder;
  folder.AddDescriptor("Core.Component", {"Describtion=Core"});
  auto window = folder.OpenWindow();
  QVERIFY(window);
  window->activateWindow();
  // Focus is read from QApplication, so the window must be active before anything is checked.
  QVERIFY(QTest::qWaitForWindowActive(window.get()));

  QVERIFY(QApplication::focusWidget());
  QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Details"));
  // The 12 Tab presses after Details, ending back on Details, so the focus cycle is closed.
  const QStringList expected = {"Help",   "Remove",      "Add",          "Installed",         "CD",     "InstallNow",
                                "Exit",   "Source",      "Destination",  "BrowseSource",      "BrowseDestination",
                                "Details"};
  QStringList visited;
  for (int i = 0; i < expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // A null focus widget is recorded as an empty string, so the comparison shows where focus was
    // lost instead of dereferencing null.
    visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
  }
  QCOMPARE(visited, expected);
}

void WindowTest::escapeCloses_data() {
  QTest::addColumn<QString>("focus");
  QTest::newRow("on the focused Details button") << "Details";
  QTest::newRow("in the install source field") << "Source";
  QTest::newRow("in Available:") << "CD";
  QTest::newRow("on Install now") << "InstallNow";
}

void WindowTest::escapeCloses() {
  QFETCH(QString, focus);
  Folder folder;
  folder.AddDescriptor("Core.Component", {"Describtion=Core"});
  auto window = folder.OpenWindow();
  QVERIFY(window);
  window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window.get()));
  auto* target = window->findChild<QWidget*>(focus);
  QVERIFY(target);
  target->setFocus();
  QCOMPARE(QApplication::focusWidget(), target);

  // Esc must act through Exit's clicked signal, exactly once, whichever widget has focus.
  QSignalSpy exit_clicked(window->controls().Exit, &QPushButton::clicked);
  QTest::keyClick(target, Qt::Key_Escape);
  QCOMPARE(exit_clicked.count(), 1);
  QVERIFY(!window->isVisible());  // the only window: the program ends
}

void WindowTest::sourceFolderFollowsSourceSetByProgram() {
  Folder folder;
  auto window = folder.OpenWindow();
  QVERIFY(window);
  QLineEdit* source = window->controls().Source;
  // The load step set the field, and with it the session's source folder, to
  // the program directory.
  QCOMPARE(source->text(), QString::fromStdString(folder.program_dir().string()));
  QCOMPARE(window->SourceFolder(), folder.program_dir().string());

  // Text set by the program, with no typing, still updates SourceFolder.
  source->setText(QStringLiteral("D:\\Setup\\Disk 1"));
  QCOMPARE(window->SourceFolder(), std::string("D:\\Setup\\Disk 1"));
  source->clear();
  // An empty field gives an empty source folder, not the program directory.
  QCOMPARE(window->SourceFolder(), std::string());
}

void WindowTest::sourceFolderFollowsEveryKeystroke() {
  Folder folder;
  auto window = folder.OpenWindow();
  QVERIFY(window);
  QLineEdit* source = window->controls().Source;
  // Cleared first, so the typed characters make up the whole field.
  source->clear();
  const QString typed = QStringLiteral("E:\\Cd");
  for (int i = 0; i < typed.size(); ++i) {
    // One character at a time. After each one, SourceFolder must equal the prefix typed so far:
    // "E", "E:", "E:\" and so on.
    QTest::keyClicks(source, typed.mid(i, 1));
    QCOMPARE(QString::fromStdString(window->SourceFolder()), typed.left(i + 1));
  }
  QTest::keyClick(source, Qt::Key_Backspace);
  // Backspace drops the last character, "d".
  QCOMPARE(window->SourceFolder(), std::string("E:\\C"));
  // Typing does not list the new folder.
  QCOMPARE(window->controls().CD->count(), 0);
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
