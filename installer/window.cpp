#include "installer/window.h"

#include <cmath>
#include <initializer_list>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "installer/components.h"
#include "installer/core/components.h"
#include "installer/core/failure.h"
#include "installer/core/help.h"
#include "installer/core/source.h"
#include "installer/installation_run.h"
#include "installer/message_box.h"
#include "platform/platform.h"

// The banner and the icons live in the resource file of a static library:
// the registration has to be pulled in by name, outside any namespace.
static void InitInstallerResources() { Q_INIT_RESOURCE(resources); }

namespace installer {
namespace {

const QString kTitle = QStringLiteral("Install OXU");
const char* const kTagProperty = "tag";

// A list item for one component: shows the component name and keeps the
// name's bytes, so the engine gets exactly what the directory listing gave.
// Sorted lists order these items without regard to case.
class ComponentItem : public QListWidgetItem {
 public:
  explicit ComponentItem(const std::string& name) : QListWidgetItem(FromEnginePath(name), nullptr, UserType) {
    setData(Qt::UserRole, QByteArray::fromStdString(name));
  }
  bool operator<(const QListWidgetItem& other) const override {
    return ComponentNameLess(text(), other.text());
  }
  QListWidgetItem* clone() const override { return new ComponentItem(*this); }
};

QFrame* NewFrame(QWidget* parent, const char* name) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::NoFrame);
  return frame;
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}

QLineEdit* NewTextBox(QWidget* parent, const char* name, const QString& text) {
  auto* box = new QLineEdit(text, parent);
  box->setObjectName(name);
  return box;
}

QListWidget* NewSortedList(QWidget* parent, const char* name) {
  auto* list = new QListWidget(parent);
  list->setObjectName(name);
  list->setSortingEnabled(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return list;
}

// Makes one-line captions fit their labels' widths, as fonts differ in
// width from system to system: the labels of a group share one font, which
// shrinks in quarter points, down to 6.
void ShrinkToFit(std::initializer_list<QLabel*> group) {
  QFont font = (*group.begin())->font();
  auto too_wide = [&] {
    for (QLabel* label : group)
      if (QFontMetrics(font).horizontalAdvance(label->text()) > label->contentsRect().width()) return true;
    return false;
  };
  while (font.pointSizeF() > 6.0 && too_wide()) font.setPointSizeF(font.pointSizeF() - 0.25);
  for (QLabel* label : group)
    if (font != label->font()) label->setFont(font);
}

}  // namespace

int TwipsToPixels(int twips, double dpi) { return static_cast<int>(std::lround(twips * dpi / 1440.0)); }

int Window::Twips(int twips) const { return TwipsToPixels(twips, dpi_); }

std::string Window::ComponentName(const QListWidgetItem* item) {
  if (!item) return {};
  const QVariant bytes = item->data(Qt::UserRole);
  return bytes.isValid() ? bytes.toByteArray().toStdString() : ToEnginePath(item->text());
}

Window::Window(QWidget* parent) : QWidget(parent) {
  InitInstallerResources();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) dpi_ = screen->logicalDotsPerInch();

  choose_folder = [this](const QString& start) {
    return QFileDialog::getExistingDirectory(this, QStringLiteral("Choose a folder"), start);
  };
  show_text = [this](const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  };

  setObjectName(QStringLiteral("Window"));
  setWindowTitle(kTitle);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  QIcon icon;
  icon.addFile(QStringLiteral(":/oxu/icon-16.png"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/oxu/icon-32.png"), QSize(32, 32));
  setWindowIcon(icon);
  setFixedSize(Twips(10260), Twips(6210));
  // The layout was drawn for 8 point text.
  QFont text_font = font();
  text_font.setPointSizeF(8.0);
  setFont(text_font);

  CreateControls();
  SetTabOrder();
  c_.Details->setFocus();

  connect(c_.Source, &QLineEdit::textChanged, this, &Window::OnSourceChange);
  connect(c_.Add, &QPushButton::clicked, this, &Window::OnAddClick);
  connect(c_.Remove, &QPushButton::clicked, this, &Window::OnRemoveClick);
  connect(c_.CD, &QListWidget::itemClicked, this, &Window::OnCdClick);
  connect(c_.Installed, &QListWidget::itemClicked, this, &Window::OnInstalledClick);
  connect(c_.Details, &QPushButton::clicked, this, &Window::OnDetailsClick);
  connect(c_.InstallNow, &QPushButton::clicked, this, &Window::OnInstallNowClick);
  connect(c_.Exit, &QPushButton::clicked, this, &Window::OnExitClick);
  connect(c_.BrowseSource, &QPushButton::clicked, this, [this] { OnBrowseClick(*c_.Source); });
  connect(c_.BrowseDestination, &QPushButton::clicked, this, [this] { OnBrowseClick(*c_.Destination); });
  connect(c_.Help, &QPushButton::clicked, this, &Window::OnHelpClick);
  // Enter lists the typed folder; leaving the field lists it when it changed.
  connect(c_.Source, &QLineEdit::returnPressed, this, [this] { ListSource(true); });
  connect(c_.Source, &QLineEdit::editingFinished, this, [this] { ListSource(false); });
  // Exit is the cancel button: Esc anywhere in the window presses it.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, c_.Exit, &QPushButton::click);

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  OnLoad();
}

Window::~Window() = default;

void Window::CreateControls() {
  // Positions and sizes in twips, relative to the container.
  auto place = [this](QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
  };

  c_.Image1 = NewLabel(this, "Image1", QString());
  c_.Image1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  c_.Image1->setPixmap(QPixmap(QStringLiteral(":/oxu/banner.png")));
  c_.Image1->setScaledContents(true);
  place(c_.Image1, 0, 0, 3555, 6195);

  c_.Frame3 = NewFrame(this, "Frame3");
  place(c_.Frame3, 3600, 120, 6735, 6015);

  c_.Frame2 = NewFrame(c_.Frame3, "Frame2");
  place(c_.Frame2, 0, 240, 6615, 855);
  c_.Label1 = NewLabel(c_.Frame2, "Label1", QStringLiteral("Install source:"));
  place(c_.Label1, 120, 120, 1455, 255);
  c_.Source = NewTextBox(c_.Frame2, "Source", QString());
  place(c_.Source, 1680, 120, 4215, 285);
  c_.BrowseSource = NewButton(c_.Frame2, "BrowseSource", QStringLiteral("Browse"));
  place(c_.BrowseSource, 5880, 120, 735, 285);
  c_.Label2 = NewLabel(c_.Frame2, "Label2", QStringLiteral("Install destination:"));
  place(c_.Label2, 120, 480, 1455, 255);
  c_.Destination = NewTextBox(c_.Frame2, "Destination", QStringLiteral("C:\\OXU"));
  place(c_.Destination, 1680, 480, 4215, 285);
  c_.BrowseDestination = NewButton(c_.Frame2, "BrowseDestination", QStringLiteral("Browse"));
  place(c_.BrowseDestination, 5880, 480, 735, 285);

  ShrinkToFit({c_.Label1, c_.Label2});

  c_.Label3 = NewLabel(c_.Frame3, "Label3", QStringLiteral("Available:"));
  c_.Label3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  place(c_.Label3, 0, 1320, 2655, 255);
  c_.CD = NewSortedList(c_.Frame3, "CD");
  place(c_.CD, 0, 1560, 2655, 2790);
  c_.Add = NewButton(c_.Frame3, "Add", QStringLiteral("Add >>"));
  place(c_.Add, 2760, 2040, 1095, 375);
  c_.Remove = NewButton(c_.Frame3, "Remove", QStringLiteral("<< Remove"));
  place(c_.Remove, 2760, 3000, 1095, 375);
  c_.Label4 = NewLabel(c_.Frame3, "Label4", QStringLiteral("To be installed:"));
  c_.Label4->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  place(c_.Label4, 3960, 1320, 2655, 255);
  c_.Installed = NewSortedList(c_.Frame3, "Installed");
  place(c_.Installed, 3960, 1560, 2655, 2790);
  ShrinkToFit({c_.Label3, c_.Label4});

  c_.Describtion = NewLabel(c_.Frame3, "Describtion", QStringLiteral("Program describtion"));
  c_.Describtion->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  c_.Describtion->setAlignment(Qt::AlignCenter);
  c_.Describtion->setWordWrap(true);
  c_.Describtion->setProperty(kTagProperty, QByteArray());
  place(c_.Describtion, 0, 4440, 5535, 855);
  c_.Details = NewButton(c_.Frame3, "Details", QStringLiteral("Details"));
  place(c_.Details, 5640, 4440, 975, 375);
  c_.Help = NewButton(c_.Frame3, "Help", QStringLiteral("Help"));
  place(c_.Help, 5640, 4920, 975, 375);

  c_.Frame1 = NewFrame(c_.Frame3, "Frame1");
  place(c_.Frame1, 0, 5520, 6495, 375);
  c_.P = new QProgressBar(c_.Frame1);
  c_.P->setObjectName(QStringLiteral("P"));
  c_.P->setRange(0, 100);
  c_.P->setValue(0);
  c_.P->setTextVisible(false);
  place(c_.P, 0, 0, 3855, 375);
  c_.InstallNow = NewButton(c_.Frame1, "InstallNow", QStringLiteral("Install now"));
  place(c_.InstallNow, 3960, 0, 1215, 375);
  c_.Exit = NewButton(c_.Frame1, "Exit", QStringLiteral("Exit"));
  place(c_.Exit, 5280, 0, 1215, 375);
}

void Window::SetTabOrder() {
  QWidget* const order[] = {c_.Details,    c_.Help,   c_.Remove,      c_.Add,
                            c_.Installed,  c_.CD,     c_.InstallNow,  c_.Exit,
                            c_.Source,     c_.Destination, c_.BrowseSource, c_.BrowseDestination};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

// ---------------------------------------------------------------------------
// Handlers

void Window::OnLoad() {
  c_.Source->setText(FromEnginePath(platform::ProgramDir()));
  QCoreApplication::processEvents();
  const std::string source = ToEnginePath(c_.Source->text());
  std::vector<std::string> names;
  if (!Guarded(QStringLiteral("list the components in \"%1\"").arg(c_.Source->text()), {},
               [&] { names = ListComponents(source); }))
    return;
  listed_source_ = source;
  for (const std::string& name : names) c_.CD->addItem(new ComponentItem(name));
}

void Window::OnSourceChange(const QString& text) { SetSourceFolder(ToEnginePath(text)); }

void Window::OnAddClick() { MoveSelected(*c_.CD, *c_.Installed); }

void Window::OnRemoveClick() { MoveSelected(*c_.Installed, *c_.CD); }

void Window::OnCdClick() { ShowDescription(*c_.CD); }

void Window::OnInstalledClick() { ShowDescription(*c_.Installed); }

void Window::OnDetailsClick() {
  const std::string name = c_.Describtion->property(kTagProperty).toByteArray().toStdString();
  std::string details;
  if (!Guarded(QStringLiteral("read the details"), name, [&] { details = ComponentDetails(name); }))
    return;
  QMessageBox box(QMessageBox::Information, QStringLiteral("Details on ") + FromEnginePath(name),
                  FromDatabankValue(details), QMessageBox::Ok, this);
  ExecFitted(box);
}

void Window::OnInstallNowClick() {
  // A second click (a double click, say) while a run goes on starts nothing.
  if (running_) return;
  SetRunning(true);
  const QPointer<Window> alive(this);
  Guarded(QStringLiteral("finish the installation"), {}, [&] { RunInstallation(*this); });
  if (!alive) return;  // destroyed while the run processed its events
  SetRunning(false);
  if (close_after_run_) close();
}

void Window::OnExitClick() { close(); }

void Window::closeEvent(QCloseEvent* event) {
  if (!running_) {
    QWidget::closeEvent(event);
    return;
  }
  // The run goes on in the events it processes: the window must stay until
  // it has ended, or its copies and registrations would go on unseen.
  event->ignore();
  if (stop_requested_) return;
  QMessageBox box(QMessageBox::Question, kTitle, QStringLiteral("Stop the installation?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setInformativeText(
      QStringLiteral("The installation stops after the file being copied; what was installed and what was not "
                     "is shown before the window closes."));
  box.setDefaultButton(QMessageBox::No);
  if (ExecFitted(box) != QMessageBox::Yes || !running_) return;
  stop_requested_ = true;
  close_after_run_ = true;
}

void Window::SetRunning(bool running) {
  running_ = running;
  if (running) {
    stop_requested_ = close_after_run_ = false;
    enabled_before_run_.clear();
    for (QWidget* w : std::initializer_list<QWidget*>{c_.InstallNow, c_.Add, c_.Remove, c_.BrowseSource,
                                                     c_.BrowseDestination, c_.Source, c_.Destination}) {
      enabled_before_run_.emplace_back(w, w->isEnabled());
      w->setEnabled(false);
    }
    return;
  }
  for (const auto& [w, enabled] : enabled_before_run_) w->setEnabled(enabled);
  enabled_before_run_.clear();
}

void Window::OnBrowseClick(QLineEdit& field) {
  const QString folder = choose_folder(field.text());
  if (folder.isEmpty()) return;
  field.setText(QDir::toNativeSeparators(folder));
  if (&field == c_.Source) ListSource(true);
}

void Window::OnHelpClick() {
  show_text(QString::fromLatin1(kHelpTitle), FromEnginePath(HelpText()));
}

void Window::ListSource(bool always) {
  if (listing_) return;
  const std::string source = ToEnginePath(c_.Source->text());
  if (!always && !IsNewSource(listed_source_, source)) return;
  std::vector<std::string> chosen;
  for (int i = 0; i < c_.Installed->count(); ++i) chosen.push_back(ComponentName(c_.Installed->item(i)));
  listing_ = true;
  SourceListing listing;
  const bool listed = Guarded(QStringLiteral("list the components in \"%1\"").arg(c_.Source->text()), {},
                              [&] { listing = ListNewSource(source, chosen); });
  listing_ = false;
  // A failed listing is not tried again each time the focus leaves the
  // field (its box was shown once); Enter and Browse try again.
  listed_source_ = source;
  if (!listed) return;
  c_.CD->clear();
  c_.Installed->clear();
  for (const std::string& name : listing.available) c_.CD->addItem(new ComponentItem(name));
  for (const std::string& name : listing.chosen) c_.Installed->addItem(new ComponentItem(name));
  c_.InstallNow->setEnabled(c_.Installed->count() > 0);
}

// ---------------------------------------------------------------------------

void Window::MoveSelected(QListWidget& from, QListWidget& to) {
  // One item per scan: every removal shifts the items after it, so each
  // scan starts again at index 0 (the remaining items keep their selection).
  for (;;) {
    const int index = FirstSelected(from.count(), [&](int i) { return from.item(i)->isSelected(); });
    if (index < 0) break;
    QListWidgetItem* item = from.takeItem(index);
    to.addItem(item);  // lands at its sorted place
    item->setSelected(false);
    from.viewport()->update();
    QCoreApplication::processEvents();
  }
  c_.InstallNow->setEnabled(c_.Installed->count() > 0);
}

void Window::ShowDescription(const QListWidget& list) {
  const std::string name = ComponentName(list.currentItem());
  std::string description;
  Guarded(QStringLiteral("read the description"), name,
          [&] { description = ComponentDescription(name); });
  c_.Describtion->setText(FromDatabankValue(description));
  c_.Describtion->setProperty(kTagProperty, QByteArray::fromStdString(name));
}

void Window::ShowFailure(const QString& action, const std::string& component, const std::exception& failure) {
  const FailureText text = DescribeFailure(ToEnginePath(action), component, failure,
                                           FailureFile(component, ToEnginePath(c_.Source->text())));
  QMessageBox box(QMessageBox::Warning, kTitle, FromEnginePath(text.summary), QMessageBox::Ok, this);
  box.setInformativeText(FromEnginePath(text.details));
  ExecFitted(box);
}

}  // namespace installer
