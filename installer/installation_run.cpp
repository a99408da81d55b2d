#include "installer/installation_run.h"

#include <cstdint>
#include <exception>
#include <optional>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>

#include "databank/databank.h"
#include "installer/components.h"
#include "installer/copy_target.h"
#include "installer/descriptor_keys.h"
#include "installer/window.h"

namespace installer {

std::string FunctionServerDatabank;

namespace {

const QString kTitle = QStringLiteral("Install OXU");

// The system's text for a failure and what was attempted on which file:
// "No such file or directory (create copy C:\OXU\Core\core.bin)".
QString Cause(const std::exception& failure) {
  const auto* error = dynamic_cast<const platform::Error*>(&failure);
  if (!error) return QString::fromLocal8Bit(failure.what());
  QString where = FromEnginePath(error->step());
  if (!error->path().empty()) where += QLatin1Char(' ') + FromEnginePath(error->path());
  if (error->reason().empty()) return where;
  return FromEnginePath(error->reason()) + QStringLiteral(" (") + where + QLatin1Char(')');
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

QString Quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// One installation run. Every step that may fail is tried on its own; a
// failure is noted and the run goes on with the next step.
class Run {
 public:
  explicit Run(Window& window) : window_(&window), c_(window.controls()) {}

  // The whole run, up to the caption "Install OXU" and the full bar.
  // Returns false when the window went away while its events were
  // processed: then nothing of it may be touched any more.
  bool Go();
  const QStringList& problems() const { return problems_; }

 private:
  struct WindowGone {};

  void CopyPass();
  void RegistrationPass();
  void CopyFile(const std::string& name, const std::string& install_path, const std::string& file);
  void Register(const std::string& name);
  void SetEntry(const std::string& name, const std::string& databank, std::int32_t serial, const char* family,
                const std::string& value);

  // Sets the caption and lets the window process its pending events.
  void Show(const QString& caption);
  int Count() const { return c_.Installed->count(); }
  // The component at `index` of "To be installed:", read now; an index the
  // list no longer has is a failed step, and the name is taken as empty.
  std::string Take(int index, const QString& what_for);
  // Query(name, key); a failed read is noted and taken as empty text.
  std::string Read(const std::string& name, const std::string& key, const QString& consequence);
  void Note(const std::string& component, const QString& what);

  QPointer<Window> window_;
  const Window::Controls c_;
  QStringList problems_;
};

bool Run::Go() {
  try {
    Show(QStringLiteral("Install OXU; Innitalizing installation procedures"));
    // The bar refuses a range without room (an empty list gives a maximum
    // of 0): it keeps its previous setting then.
    if (0 < c_.P->maximum()) c_.P->setMinimum(0);
    if (2 * Count() > c_.P->minimum()) c_.P->setMaximum(2 * Count());
    CopyPass();
    RegistrationPass();
  } catch (const WindowGone&) {
    return false;
  }
  window_->setWindowTitle(kTitle);
  c_.P->setValue(c_.P->maximum());
  return true;
}

void Run::CopyPass() {
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    c_.P->setValue(i);
    const std::string name = Take(i, QStringLiteral("installed"));
    Show(QStringLiteral("Install OXU; Installing ") + FromEnginePath(name));
    const std::string install_path = Read(name, keys::kInstallPath, QStringLiteral("taken as empty"));
    for (long file_number = 1;; ++file_number) {
      const std::string file = Read(name, keys::Numbered(keys::kFile, file_number),
                                    QStringLiteral("so its files from there on were not copied"));
      if (file.empty()) break;
      Show(QStringLiteral("Install OXU; Copying file ") + FromDatabankValue(file));
      CopyFile(name, install_path, file);
    }
  }
}

void Run::CopyFile(const std::string& name, const std::string& install_path, const std::string& file) {
  // The fields as they are now: the user may have edited them meanwhile.
  const CopyTarget copy = PlanCopy(ToEnginePath(c_.Source->text()), ToEnginePath(c_.Destination->text()),
                                   install_path, file);
  const QString file_text = Quoted(FromDatabankValue(file));
  if (!copy.refusal.empty()) {
    Note(name, QStringLiteral("file %1 was skipped: %2").arg(file_text, FromDatabankValue(copy.refusal)));
    return;
  }
  const QString target_text = Quoted(FromEnginePath(copy.target));
  try {
    // Copying a file onto itself would empty it before reading it.
    const platform::FileInfo from = platform::Stat(copy.source), to = platform::Stat(copy.target);
    if (from.exists && to.exists && from.identity != 0 && from.identity == to.identity) {
      Note(name, QStringLiteral("file %1 was not copied to %2: that is the file itself").arg(file_text, target_text));
      return;
    }
    platform::Copy(copy.source, copy.target);
  } catch (const std::exception& failure) {
    Note(name, QStringLiteral("file %1 was not copied to %2: %3").arg(file_text, target_text, Cause(failure)));
  }
}

void Run::RegistrationPass() {
  try {
    FunctionServerDatabank = databank::Query(keys::kLocator, keys::kFunctionServerDatabank);
  } catch (const std::exception& failure) {
    FunctionServerDatabank.clear();
    Note({}, QStringLiteral("Could not read %1 from the locator %2, taken as empty: %3")
                 .arg(Quoted(QLatin1String(keys::kFunctionServerDatabank)),
                      Quoted(FromEnginePath(keys::kLocator)), Cause(failure)));
  }

  const int n = Count();
  for (int i = 0; i < n; ++i) {
    // One step behind the copy pass: its first value is the copy pass's last.
    c_.P->setValue(i + Count() - 1);
    const std::string name = Take(i, QStringLiteral("registered"));
    Show(QStringLiteral("Install OXU; Setting up ") + FromEnginePath(name));
    const std::string add = Read(name, keys::kAddToFs, QStringLiteral("so it was not registered"));
    if (LowerCase(add) != "yes") continue;
    Show(QStringLiteral("Install OXU; Merging ") + FromEnginePath(name) + QStringLiteral(" with OXU"));
    Register(name);
  }
}

void Run::Register(const std::string& name) {
  // Another run inside this one may read the locator again; the name holds
  // for this component's whole registration, which processes no events.
  const std::string databank = FunctionServerDatabank;
  const QString databank_text = Quoted(FromDatabankValue(databank));
  if (IsBlank(databank)) {
    Note(name, QStringLiteral("was not registered: the locator %1 names no function-server databank (key %2)")
                   .arg(Quoted(FromEnginePath(keys::kLocator)), Quoted(QLatin1String(keys::kFunctionServerDatabank))));
    return;
  }
  // From the number to the last entry no other installer may come between,
  // or two components would share one number.
  std::optional<databank::DatabankLock> lock;
  try {
    lock.emplace(databank);
  } catch (const std::exception& failure) {
    Note(name, QStringLiteral("was not registered: the function-server databank %1 could not be locked: %2")
                   .arg(databank_text, Cause(failure)));
    return;
  }
  std::int32_t serial = 0;
  try {
    serial = databank::NextSerial(databank, keys::kName);
  } catch (const std::exception& failure) {
    Note(name, QStringLiteral("was not registered: no free number could be taken in the function-server databank "
                              "%1: %2")
                   .arg(databank_text, Cause(failure)));
    return;
  }
  const std::string title = Read(name, keys::kOxuTitle, QStringLiteral("taken as empty"));
  const std::string input = Read(name, keys::kInputFile, QStringLiteral("taken as empty"));
  SetEntry(name, databank, serial, keys::kName, title);
  SetEntry(name, databank, serial, keys::kInput, input);
  SetEntry(name, databank, serial, keys::kEnabled, keys::kEnabledValue);
}

void Run::SetEntry(const std::string& name, const std::string& databank, std::int32_t serial, const char* family,
                   const std::string& value) {
  const std::string key = keys::Numbered(family, serial);
  try {
    databank::Set(databank, key, value);
  } catch (const std::exception& failure) {
    Note(name, QStringLiteral("its registration under number %1 is incomplete: %2 was not written to %3: %4")
                   .arg(serial)
                   .arg(Quoted(QString::fromStdString(key)), Quoted(FromDatabankValue(databank)), Cause(failure)));
  }
}

void Run::Show(const QString& caption) {
  window_->setWindowTitle(caption);
  QCoreApplication::processEvents();
  if (window_.isNull()) throw WindowGone{};
}

std::string Run::Take(int index, const QString& what_for) {
  if (index < Count()) return Window::ComponentName(c_.Installed->item(index));
  Note({}, QStringLiteral("\"To be installed:\" had no item %1 any more when it was to be %2: the list changed "
                          "during the installation.")
               .arg(index + 1)
               .arg(what_for));
  return {};
}

std::string Run::Read(const std::string& name, const std::string& key, const QString& consequence) {
  try {
    return databank::Query(name, key);
  } catch (const std::exception& failure) {
    Note(name, QStringLiteral("could not read %1, %2: %3")
                   .arg(Quoted(QString::fromStdString(key)), consequence, Cause(failure)));
    return {};
  }
}

void Run::Note(const std::string& component, const QString& what) {
  problems_ << (component.empty() ? what : FromEnginePath(component) + QStringLiteral(": ") + what);
}

}  // namespace

EndReport DescribeProblems(const QStringList& problems, int shown) {
  EndReport report;
  report.text = problems.size() == 1 ? QStringLiteral("The installation ended with 1 problem.")
                                     : QStringLiteral("The installation ended with %1 problems.").arg(problems.size());
  if (problems.size() <= shown) {
    report.informative = problems.join(QLatin1Char('\n'));
    return report;
  }
  report.informative = problems.mid(0, shown).join(QLatin1Char('\n')) +
                       QStringLiteral("\nand %1 more, listed under the details.").arg(problems.size() - shown);
  report.detailed = problems.join(QLatin1Char('\n'));
  return report;
}

void RunInstallation(Window& window) {
  Run run(window);
  if (!run.Go() || run.problems().isEmpty()) return;
  const EndReport report = DescribeProblems(run.problems());
  QMessageBox box(QMessageBox::Warning, kTitle, report.text, QMessageBox::Ok, &window);
  box.setTextFormat(Qt::PlainText);
  box.setInformativeText(report.informative);
  // File names are shown as they are, never read as markup.
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    informative->setTextFormat(Qt::PlainText);
  if (!report.detailed.isEmpty()) box.setDetailedText(report.detailed);
  box.exec();
}

}  // namespace installer
