// The text a front end shows when one of its steps failed: what was
// attempted, on which component, the file and the system's cause.
#pragma once

#include <exception>
#include <string>

namespace installer {

struct FailureText {
  std::string summary;  // "Could not read the description of the component "A.Component"."
  std::string details;  // "File: C:\src\A.Component\nCause: Permission denied (open for reading)"
};

// `action` says what was attempted ("read the description"), `component`
// names the component (may be empty). The file comes from `failure` (a
// platform::Error names it); `fallback_file` stands in when it names none.
// The cause is CauseText's (problems.h), without the file the first line
// names already. Texts are the engine's bytes: a window converts them.
FailureText DescribeFailure(const std::string& action, const std::string& component, const std::exception& failure,
                            const std::string& fallback_file);

// The file a failed step of `component` was about when the failure names
// none: the path the engine resolved the name to, or the name in the
// install source folder `source`; `source` itself without a component.
std::string FailureFile(const std::string& component, const std::string& source);

}  // namespace installer
