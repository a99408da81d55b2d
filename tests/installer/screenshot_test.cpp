// Renders the window with a few components, some chosen and one described,
// to the PNG named by $OXU_SCREENSHOT (scripts/screenshot.sh points it at
// docs/screenshot.png).
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include "installer/window.h"
#include "tests/installer/fixture.h"

using installer_test::ClickItem;
using installer_test::Folder;

class ScreenshotTest : public QObject {
  Q_OBJECT

 private slots:
  void render();
};

void ScreenshotTest::render() {
  Folder folder;
  folder.AddDescriptor("Core.Component", {"Describtion=The OXU core: function server and databank engine"});
  folder.AddDescriptor("Reports.Component", {"Describtion=Report server with print and export filters"});
  folder.AddDescriptor("Drivers.Component", {"Details=Device drivers"});
  folder.AddDescriptor("Samples.Component", {"Describtion=Sample databanks and scripts to start from"});
  folder.AddDescriptor("Manual.Component", {"Describtion=The user manual, searchable, in HTML"});
  auto window = folder.OpenWindow();
  QVERIFY(window);
  const installer::Window::Controls& c = window->controls();
  QVERIFY(ClickItem(*c.CD, "Core.Component"));
  QVERIFY(ClickItem(*c.CD, "Reports.Component", Qt::ControlModifier));
  c.Add->click();
  QVERIFY(ClickItem(*c.CD, "Samples.Component"));
  QCOMPARE(c.Describtion->text(), QStringLiteral("Sample databanks and scripts to start from"));
  // The picture shows an install CD rather than the test's temporary folder.
  c.Source->setText(QStringLiteral("/media/cdrom/OXU"));

  const QImage image = window->grab().toImage();
  QCOMPARE(image.size(), window->size() * window->devicePixelRatio());
  // Not a blank picture: the banner and the controls differ from the background.
  const QRgb corner = image.pixel(image.width() - 1, image.height() - 1);
  int differing = 0;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) differing += image.pixel(x, y) != corner;
  QVERIFY(differing > 500);

  const QByteArray target = qgetenv("OXU_SCREENSHOT");
  if (!target.isEmpty()) QVERIFY2(image.save(QString::fromLocal8Bit(target)), target.constData());
}

QTEST_MAIN(ScreenshotTest)
#include "screenshot_test.moc"
