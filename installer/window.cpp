/*
 * Shows the installer's window model as a Qt widget window. The constructor builds every control
 * from Layout(), with twip positions turned into pixels at the primary screen's dpi, then wires
 * widget signals to calls on model_ and finally runs model_.Load(). Draw, Moved, Show,
 * ProcessEvents and EngineText carry the model's state back to the widgets. Component names travel
 * as the engine's raw bytes inside list items, so they reach the engine unchanged even when the
 * displayed text would not convert back. Message boxes are fitted to the screen's available area
 * before they are shown.
 */
#include "installer/window.h"

#include <vector>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
#include <QRect>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "installer/core/box_fit.h"
#include "installer/core/components.h"
#include "installer/core/help.h"

// The banner and the icons live in the resource file of a static library:
// the registration has to be pulled in by name, outside any namespace.
static void InitInstallerResources() { Q_INIT_RESOURCE(resources); }

namespace installer {
namespace {

// Dynamic property on the description label that holds the raw bytes of the described component
// (set in Draw).
const char* const kTagProperty = "tag";

// Model texts such as captions, titles and descriptions are UTF-8, unlike names and paths, which
// go through FromEnginePath.
QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Names and paths: the engine's bytes are the platform's local 8-bit text.
QString FromEnginePath(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }
// Inverse of FromEnginePath; every name or path handed back to the model passes through it.
std::string ToEnginePath(const QString& text) { return QFile::encodeName(text).toStdString(); }

// widgets_ is indexed by each Control's underlying value.
std::size_t Index(Control control) { return static_cast<std::size_t>(control); }

// A list item for one component: shows the component name and keeps the
// name's bytes, so the engine gets exactly what the directory listing gave.
// Sorted lists order these items as the model orders their names.
class ComponentItem : public QListWidgetItem {
 public:
  // The bytes go in Qt::UserRole, which ComponentName reads before it falls back to encoding the
  // displayed text.
  explicit ComponentItem(const std::string& name) : QListWidgetItem(FromEnginePath(name), nullptr, UserType) {
    setData(Qt::UserRole, QByteArray::fromStdString(name));
  }
  bool operator<(const QListWidgetItem& other) const override {
    return ComponentNameLess(Window::ComponentName(this), Window::ComponentName(&other));
  }
  // Keeps both the subclass and its stored bytes in the copy.
  QListWidgetItem* clone() const override { return new ComponentItem(*this); }
};

// Any kind not tested explicitly becomes a progress bar. Captions are read as Latin-1, and the
// object name comes from place.name.
QWidget* NewControl(const ControlPlace& place, QWidget* parent) {
  const QString caption = QString::fromLatin1(place.caption);
  QWidget* control = nullptr;
  if (place.kind == ControlKind::Frame) {
    control = new QFrame(parent);  // without a frame of its own
  } else if (place.kind == ControlKind::Label || place.kind == ControlKind::Picture) {
    auto* label = new QLabel(caption, parent);
    label->setTextFormat(Qt::PlainText);
    // AlignCenter also centres vertically; centred text that does not wrap stays at the top.
    if (place.centred) label->setAlignment(place.wraps ? Qt::AlignCenter : Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(place.wraps);
    if (place.sunken) label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    control = label;
  } else if (place.kind == ControlKind::TextBox) {
    control = new QLineEdit(caption, parent);
  } else if (place.kind == ControlKind::Button) {
    auto* button = new QPushButton(caption, parent);
    button->setAutoDefault(false);
    control = button;
  } else if (place.kind == ControlKind::List) {
    auto* list = new QListWidget(parent);
    list->setSortingEnabled(true);
    // Extended selection lets one Add or Remove carry several items, which OnMoveClick reads row
    // by row.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    control = list;
  } else {
    auto* bar = new QProgressBar(parent);
    bar->setTextVisible(false);
    control = bar;
  }
  control->setObjectName(QString::fromLatin1(place.name));
  return control;
}

// Gives the labels of a group the one font at which every caption fits.
void ShrinkToFit(const std::vector<QLabel*>& group) {
  // The group must not be empty. LabelGroupPoints is given a test that is true when every caption
  // fits its label's contents width at the tried size, and the size it returns is the one applied.
  QFont font = group.front()->font();
  font.setPointSizeF(LabelGroupPoints([&](double points) {
    font.setPointSizeF(points);
    for (QLabel* label : group)
      if (QFontMetrics(font).horizontalAdvance(label->text()) > label->contentsRect().width()) return false;
    return true;
  }));
  for (QLabel* label : group)
    if (font != label->font()) label->setFont(font);
}

// Widths of texts as the core's box fitting measures them.
TextWidth Width(const QFontMetrics& metrics) {
  // Captures the metrics by reference, so the returned function must not outlive them; ExecFitted
  // uses it only inside the FitBox call. The explicit length is needed because a string_view need
  // not end in a null.
  return [&metrics](std::string_view text) {
    return metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  };
}

// Fits the texts of `box` to the available area of its screen (the primary
// screen when it has none) and shows it modally. What was cut goes, in
// full, before any details the box already has, unless those hold all of
// it already.
void ExecFitted(QMessageBox& box, bool details_hold_all) {
  const QScreen* screen = box.parentWidget() ? box.parentWidget()->screen() : nullptr;
  // With no screen at all, the texts stay as they are and the box is still shown.
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect available = screen->availableGeometry();
    const QFontMetrics metrics(box.font());
    // toStdString gives UTF-8, and the fitted texts come back through fromStdString, so the round
    // trip keeps the characters.
    const BoxTexts texts{box.text().toStdString(), box.informativeText().toStdString(),
                         box.detailedText().toStdString()};
    if (const std::optional<BoxTexts> fitted = FitBox(texts, details_hold_all, available.width(), available.height(),
                                                      metrics.lineSpacing(), Width(metrics))) {
      box.setText(QString::fromStdString(fitted->text));
      box.setInformativeText(QString::fromStdString(fitted->informative));
      // Only a non-empty fitted detailed text replaces the box's details.
      if (!fitted->detailed.empty()) box.setDetailedText(QString::fromStdString(fitted->detailed));
    }
  }
  // File names and descriptor values are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  // The informative label has its own text format and is reached through Qt's internal object
  // name; if no child has that name, it is left alone.
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  box.exec();
}

// Converts to the pointer type each member of Window::Controls has.
struct Widget {
  QWidget* widget;
  // Lets each w(...) in CreateControls convert to whatever pointer type the matching member of c_
  // has. The cast is unchecked, so a control's kind in Layout must match that member's type.
  template <typename T>
  operator T*() const { return static_cast<T*>(widget); }
};

}  // namespace

// Returns empty for a null item, for example a list with no current item.
std::string Window::ComponentName(const QListWidgetItem* item) {
  if (!item) return {};
  const QVariant bytes = item->data(Qt::UserRole);
  return bytes.isValid() ? bytes.toByteArray().toStdString() : ToEnginePath(item->text());
}

// model_ is built with *this before the body runs. dpi_ is set only when a primary screen exists.
Window::Window(QWidget* parent) : QWidget(parent), model_(*this, BoxLook::WithDetails) {
  InitInstallerResources();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) dpi_ = screen->logicalDotsPerInch();

  // Folder choice and text display go through these members; OnBrowseClick and the Help button
  // call them.
  choose_folder = [this](const QString& start) {
    return QFileDialog::getExistingDirectory(this, QStringLiteral("Choose a folder"), start);
  };
  show_text = [this](const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  };

  setObjectName(QStringLiteral("Window"));
  // The fixed-size hint and the absence of a maximize button keep the window at the size set
  // below.
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  QIcon icon;
  icon.addFile(QStringLiteral(":/oxu/icon-16.png"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/oxu/icon-32.png"), QSize(32, 32));
  setWindowIcon(icon);
  setFixedSize(TwipsToPixels(kClientWidth, dpi_), TwipsToPixels(kClientHeight, dpi_));
  QFont text_font = font();
  text_font.setPointSizeF(kTextPoints);
  setFont(text_font);

  // Must come before Draw and the connects, which use widgets_ and c_.
  CreateControls();
  Draw(kDrawAll);

  // textChanged is also emitted when Draw calls setText, so the model hears FieldChanged for texts
  // it set itself.
  for (Control field : {Control::Source, Control::Destination})
    connect(static_cast<QLineEdit*>(widgets_[Index(field)]), &QLineEdit::textChanged, this,
            [this, field](const QString& text) { model_.FieldChanged(field, ToEnginePath(text)); });
  connect(c_.Add, &QPushButton::clicked, this, [this] { OnMoveClick(Control::CD); });
  connect(c_.Remove, &QPushButton::clicked, this, [this] { OnMoveClick(Control::Installed); });
  for (QListWidget* list : {c_.CD, c_.Installed})
    connect(list, &QListWidget::itemClicked, this,
            [this, list] { model_.ItemClicked(ComponentName(list->currentItem())); });
  connect(c_.Details, &QPushButton::clicked, this, [this] { model_.DetailsPressed(); });
  // The model gets a test that reads each control's current enabled state from its widget.
  connect(c_.InstallNow, &QPushButton::clicked, this, [this] {
    model_.InstallNowPressed([this](Control control) { return widgets_[Index(control)]->isEnabled(); });
  });
  // Closing goes through closeEvent, where the model can refuse.
  connect(c_.Exit, &QPushButton::clicked, this, &QWidget::close);
  connect(c_.BrowseSource, &QPushButton::clicked, this, [this] { OnBrowseClick(Control::Source); });
  connect(c_.BrowseDestination, &QPushButton::clicked, this, [this] { OnBrowseClick(Control::Destination); });
  connect(c_.Help, &QPushButton::clicked, this,
          [this] { show_text(QString::fromLatin1(kHelpTitle), FromEnginePath(HelpText())); });
  // Enter lists the typed folder; leaving the field lists it when it changed.
  connect(c_.Source, &QLineEdit::returnPressed, this, [this] { model_.SourceConfirmed(true); });
  // editingFinished is also emitted after Return, so Enter yields SourceConfirmed(true) and then
  // SourceConfirmed(false).
  connect(c_.Source, &QLineEdit::editingFinished, this, [this] { model_.SourceConfirmed(false); });
  // Exit is the cancel button: Esc anywhere in the window presses it.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, c_.Exit, &QPushButton::click);

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  // Runs last, once every control exists, is wired and the window has been positioned.
  model_.Load();
}

Window::~Window() = default;

void Window::CreateControls() {
  // The parent comes from widgets_, so Layout must list each container before the controls placed
  // in it.
  for (const ControlPlace& place : Layout()) {
    QWidget* control = NewControl(place, place.container == Control::Window ? this : widgets_[Index(place.container)]);
    control->setGeometry(TwipsToPixels(place.left, dpi_), TwipsToPixels(place.top, dpi_),
                         TwipsToPixels(place.width, dpi_), TwipsToPixels(place.height, dpi_));
    widgets_[Index(place.control)] = control;
  }
  const auto w = [this](Control control) { return Widget{widgets_[Index(control)]}; };
  // Positional: this order must match the order of the members of Window::Controls.
  c_ = {w(Control::Image1),      w(Control::Frame1),    w(Control::Frame2),       w(Control::Frame3),
        w(Control::Label1),      w(Control::Label2),    w(Control::Label3),       w(Control::Label4),
        w(Control::Source),      w(Control::Destination), w(Control::BrowseSource), w(Control::BrowseDestination),
        w(Control::CD),          w(Control::Installed), w(Control::Add),          w(Control::Remove),
        w(Control::Describtion), w(Control::Details),   w(Control::Help),         w(Control::P),
        w(Control::InstallNow),  w(Control::Exit)};
  c_.Image1->setPixmap(QPixmap(QStringLiteral(":/oxu/banner.png")));
  c_.Image1->setScaledContents(true);
  // Both labels of each pair in kLabelGroups end up with one shared font.
  for (const auto& group : kLabelGroups) ShrinkToFit({w(group[0]), w(group[1])});
  // Chains the tab order pairwise along kFocusOrder, then gives focus to its first control.
  for (std::size_t i = 1; i < kFocusOrder.size(); ++i)
    setTabOrder(widgets_[Index(kFocusOrder[i - 1])], widgets_[Index(kFocusOrder[i])]);
  widgets_[Index(kFocusOrder.front())]->setFocus();
}

// ---------------------------------------------------------------------------
// Events

void Window::OnMoveClick(Control from) {
  // The model receives a test for whether the row at a given index of the source list is selected.
  model_.Move(from, [&list = List(from)](int index) { return list.item(index)->isSelected(); });
}

void Window::OnBrowseClick(Control field) {
  const QString folder = choose_folder(static_cast<QLineEdit*>(widgets_[Index(field)])->text());
  // An empty result means the dialog was cancelled, and the model is not told. Separators are made
  // native before encoding.
  if (!folder.isEmpty()) model_.FolderChosen(field, ToEnginePath(QDir::toNativeSeparators(folder)));
}

// The window closes only if the model agrees; otherwise the event is ignored and the window stays
// open.
void Window::closeEvent(QCloseEvent* event) { model_.CloseAsked() ? QWidget::closeEvent(event) : event->ignore(); }

// ---------------------------------------------------------------------------
// What the model shows

void Window::Draw(unsigned parts) {
  if (parts & kDrawLists)
    for (Control list : {Control::CD, Control::Installed}) {
      // Both lists are rebuilt from scratch, and sorting puts each new item in the model's order.
      List(list).clear();
      for (const std::string& name : model_.Items(list)) List(list).addItem(new ComponentItem(name));
    }
  if (parts & kDrawDescription) {
    c_.Describtion->setText(Text(model_.Description()));
    c_.Describtion->setProperty(kTagProperty, QByteArray::fromStdString(model_.Described()));
  }
  if (parts & kDrawEnabled)
    for (Control control : kLockedDuringRun) widgets_[Index(control)]->setEnabled(model_.Enabled(control));
  if (parts & kDrawSource) c_.Source->setText(FromEnginePath(model_.Field(Control::Source)));
  if (parts & kDrawDestination) c_.Destination->setText(FromEnginePath(model_.Field(Control::Destination)));
  if (parts & kDrawCaption) setWindowTitle(Text(model_.Caption()));
  if (parts & kDrawProgressRange) c_.P->setRange(model_.ProgressMinimum(), model_.ProgressMaximum());
  if (parts & kDrawProgressValue) c_.P->setValue(model_.ProgressValue());
}

void Window::Moved(Control list, int from, int /*to: the sorted list finds it*/) {
  // takeItem removes the item without deleting it, and addItem gives it to the other list, whose
  // sorting finds its place.
  QListWidgetItem* item = List(list).takeItem(from);
  List(list == Control::CD ? Control::Installed : Control::CD).addItem(item);
  // Clears the selection the item had in its old list.
  item->setSelected(false);
  List(list).viewport()->update();
}

bool Window::Show(const Box& shown) {
  // Indexed by the box's icon value, so this order must match that enumeration.
  static constexpr QMessageBox::Icon kIcons[] = {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Question};
  QMessageBox box(kIcons[static_cast<int>(shown.icon)], Text(shown.title), Text(shown.text), QMessageBox::Ok, this);
  box.setInformativeText(Text(shown.informative));
  if (!shown.detailed.empty()) box.setDetailedText(Text(shown.detailed));
  QAbstractButton* yes = nullptr;
  // Yes/No defaults to No. With plain Ok, yes stays null and the result is false.
  if (shown.answers == BoxAnswers::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    yes = box.button(QMessageBox::Yes);
  } else if (shown.answers == BoxAnswers::InstallAnywayCancel) {
    box.setStandardButtons(QMessageBox::NoButton);
    yes = box.addButton(QString::fromLatin1(kInstallAnyway), QMessageBox::AcceptRole);
    box.setDefaultButton(box.addButton(QString::fromLatin1(kCancel), QMessageBox::RejectRole));
    box.setEscapeButton(box.defaultButton());
  }
  // The result is true only if the window still exists after the modal box and the clicked button
  // is the yes button.
  const QPointer<Window> alive(this);
  ExecFitted(box, shown.details_complete);
  return alive && yes && box.clickedButton() == yes;
}

// Handling pending events can close and destroy the window; false then tells the caller not to
// touch it.
bool Window::ProcessEvents() {
  const QPointer<Window> alive(this);
  QCoreApplication::processEvents();
  return !alive.isNull();
}

// Turns the engine's local 8-bit bytes into UTF-8 text for the model.
std::string Window::EngineText(const std::string& bytes) { return FromEnginePath(bytes).toStdString(); }

}  // namespace installer
