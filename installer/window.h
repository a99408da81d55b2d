// The installer's only window: lists the component descriptors of the
// install source directory, moves components between "Available:" and
// "To be installed:", shows a component's description and details, and
// starts the installation run.
//
// Every control carries its role as object name ("Source", "CD",
// "InstallNow", ...). Positions and sizes are kept in twips, 1440 to the
// inch, and converted with the screen's logical dpi, so the window has the
// same proportions at any scale.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

namespace installer {

// Pixels for a length in twips at `dpi` logical dots per inch (15 twips per
// pixel at 96 dpi).
int TwipsToPixels(int twips, double dpi);

class Window : public QWidget {
  Q_OBJECT

 public:
  // Creates the controls and runs the load step: the install source field
  // gets the program's directory and "Available:" its component names.
  explicit Window(QWidget* parent = nullptr);
  ~Window() override;

  // The controls, for the installation run.
  struct Controls {
    QLabel* Image1 = nullptr;
    QFrame* Frame1 = nullptr;
    QFrame* Frame2 = nullptr;
    QFrame* Frame3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* Source = nullptr;
    QLineEdit* Destination = nullptr;
    QPushButton* BrowseSource = nullptr;
    QPushButton* BrowseDestination = nullptr;
    QListWidget* CD = nullptr;
    QListWidget* Installed = nullptr;
    QPushButton* Add = nullptr;
    QPushButton* Remove = nullptr;
    QLabel* Describtion = nullptr;
    QPushButton* Details = nullptr;
    QPushButton* Help = nullptr;
    QProgressBar* P = nullptr;
    QPushButton* InstallNow = nullptr;
    QPushButton* Exit = nullptr;
  };
  const Controls& controls() const { return c_; }

  // The dialogs of Browse and Help, replaceable (tests answer them without
  // showing anything). The folder chooser starts at `start` and answers
  // the chosen folder, or an empty text when cancelled; it defaults to
  // QFileDialog::getExistingDirectory. The text box shows a title and a
  // plain text; it defaults to an information message box.
  std::function<QString(const QString& start)> choose_folder;
  std::function<void(const QString& title, const QString& text)> show_text;

  // The component name a list item stands for (the descriptor's file name
  // exactly as the directory listing gave it).
  static std::string ComponentName(const QListWidgetItem* item);

  // Runs `step` (which calls the databank engine); a failure is shown in a
  // message box that names `action`, `component`, the file and the cause,
  // and the window goes on. Returns whether the step succeeded.
  template <typename Step>
  bool Guarded(const QString& action, const std::string& component, Step&& step);

  // Whether an installation run is under way, and whether its user asked
  // to stop it (by Exit, Esc or closing the window, and answering yes).
  bool Running() const { return running_; }
  bool StopRequested() const { return stop_requested_; }

 protected:
  // During a run, closing asks whether to stop the installation; the window
  // closes once the run has ended and its report has been shown.
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void SetTabOrder();

  // One handler per event.
  void OnLoad();
  void OnSourceChange(const QString& text);
  void OnAddClick();
  void OnRemoveClick();
  void OnCdClick();
  void OnInstalledClick();
  void OnDetailsClick();
  void OnInstallNowClick();
  void OnExitClick();
  void OnBrowseClick(QLineEdit& field);
  void OnHelpClick();

  // Lists the source field's folder again (Browse, Enter: `always`; the
  // focus leaving the field: only when its text changed since the last
  // listing): "Available:" from the folder, "To be installed:" keeps what
  // the folder also has.
  void ListSource(bool always);

  // The moving loop of Add and Remove.
  void MoveSelected(QListWidget& from, QListWidget& to);
  // The description of `list`'s current item, into the Describtion label.
  void ShowDescription(const QListWidget& list);
  void ShowFailure(const QString& action, const std::string& component, const std::exception& failure);
  // Disables the controls that would change what a run works on, or start
  // another run; enables them again as they were.
  void SetRunning(bool running);

  int Twips(int twips) const;

  double dpi_ = 96.0;
  Controls c_;
  bool running_ = false, stop_requested_ = false, close_after_run_ = false;
  std::vector<std::pair<QWidget*, bool>> enabled_before_run_;
  std::string listed_source_;  // the source text listed last
  bool listing_ = false;       // a listing is under way (its boxes take the focus)
};

template <typename Step>
bool Window::Guarded(const QString& action, const std::string& component, Step&& step) {
  try {
    step();
    return true;
  } catch (const std::exception& failure) {
    ShowFailure(action, component, failure);
    return false;
  }
}

}  // namespace installer
