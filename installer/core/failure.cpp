#include "installer/core/failure.h"

#include "databank/databank.h"

namespace installer {

FailureText DescribeFailure(const std::string& action, const std::string& component, const std::exception& failure,
                            const std::string& fallback_file) {
  FailureText text;
  text.summary = component.empty() ? "Could not " + action + "."
                                   : "Could not " + action + " of the component \"" + component + "\".";
  std::string file = fallback_file;
  std::string cause = failure.what();
  if (const auto* error = dynamic_cast<const databank::Error*>(&failure)) {
    if (!error->path().empty()) file = error->path();
    cause = error->step();
    if (!error->reason().empty()) cause += ": " + error->reason();
    if (!error->operation().empty()) cause += " (in " + error->operation() + ")";
  }
  text.details = "File: " + file + "\nCause: " + cause;
  return text;
}

std::string FailureFile(const std::string& component, const std::string& source) {
  if (component.empty()) return source;
  const databank::ModuleState& state = databank::State();
  return state.LastResolvedName == component ? state.LastResolvedPath : state.RunPath + "\\" + component;
}

}  // namespace installer
