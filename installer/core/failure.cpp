/*
 * Builds the text a front end shows for a failed step: a summary from the action and the
 * component, and details naming a file and the cause.
 */
#include "installer/core/failure.h"

#include "databank/databank.h"
#include "installer/core/problems.h"

namespace installer {

FailureText DescribeFailure(const std::string& action, const std::string& component, const std::exception& failure,
                            const std::string& fallback_file) {
  FailureText text;
  text.summary = component.empty() ? "Could not " + action + "."
                                   : "Could not " + action + " of the component \"" + component + "\".";
  const auto* error = dynamic_cast<const platform::Error*>(&failure);
  // A platform::Error that carries a path names the file. Any other exception, or an Error with an
  // empty path, uses the caller's fallback_file.
  const std::string file = error && !error->path().empty() ? error->path() : fallback_file;
  text.details = "File: " + file + "\nCause: " + CauseText(failure, file);
  return text;
}

std::string FailureFile(const std::string& component, const std::string& source) {
  return component.empty() ? source : databank::PeekDatabankPath(component);
}

}  // namespace installer
