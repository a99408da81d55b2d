// The installer's only window in Qt 6 Widgets, a view of the window model
// (installer/core/window_model.h): it creates its controls from the model's
// layout, passes each event to the model with what it read from the
// controls, and draws what the model says has changed.
//
// Every control carries its role as object name ("Source", "CD",
// "InstallNow", ...). Positions and sizes are kept in twips and converted
// with the screen's logical dpi, so the window has the same proportions at
// any scale.
#pragma once

#include <array>
#include <functional>
#include <string>

#include <QString>
#include <QWidget>

#include "installer/core/window_model.h"

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

namespace installer {

class Window : public QWidget, private WindowView {
  Q_OBJECT

 public:
  // Creates the controls and runs the load step: the install source field
  // gets the program's directory and "Available:" its component names.
  explicit Window(QWidget* parent = nullptr);
  ~Window() override;

  // The controls, by their roles.
  struct Controls {
    QLabel* Image1 = nullptr;
    QFrame *Frame1 = nullptr, *Frame2 = nullptr, *Frame3 = nullptr;
    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr;
    QLineEdit *Source = nullptr, *Destination = nullptr;
    QPushButton *BrowseSource = nullptr, *BrowseDestination = nullptr;
    QListWidget *CD = nullptr, *Installed = nullptr;
    QPushButton *Add = nullptr, *Remove = nullptr;
    QLabel* Describtion = nullptr;
    QPushButton *Details = nullptr, *Help = nullptr;
    QProgressBar* P = nullptr;
    QPushButton *InstallNow = nullptr, *Exit = nullptr;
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

  // The install source folder of the window's session: the source field's
  // text after its every change.
  const std::string& SourceFolder() const { return model_.Field(Control::Source); }
  bool Running() const { return model_.Running(); }
  bool StopRequested() const { return model_.StopRequested(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  QListWidget& List(Control list) const { return list == Control::CD ? *c_.CD : *c_.Installed; }
  void OnMoveClick(Control from);
  void OnBrowseClick(Control field);

  // WindowView
  void Draw(unsigned parts) override;
  void Moved(Control list, int from, int to) override;
  bool Show(const Box& box) override;
  bool ProcessEvents() override;
  void Close() override { close(); }
  std::string EngineText(const std::string& bytes) override;

  double dpi_ = 96.0;
  Controls c_;
  std::array<QWidget*, kControlCount> widgets_{};
  WindowModel model_;
};

}  // namespace installer
