#include "databank/databank.h"
#include "databank/state.h"

namespace databank {

namespace {

// The one rule: a name holding ":" or beginning with two separators (a
// network path, or one in the system's own namespace) is a path by itself;
// any other is placed under the run path (when set); a path that then
// begins with one "\" is placed under the temporary folder.
std::string PathOfName(const std::string& name, const ModuleState& s) {
  const bool by_itself = name.find(':') != std::string::npos || platform::IsUncPath(name);
  std::string path = name;
  if (!s.RunPath.empty() && !by_itself) path = s.RunPath + "\\" + name;
  if (!path.empty() && path.front() == '\\' && !platform::IsUncPath(path)) path = s.TempDir + path;
  return path;
}

}  // namespace

std::string PeekDatabankPath(const std::string& name) { return PathOfName(name, State()); }

std::string ResolveDatabankPath(const std::string& name) {
  ModuleState& s = State();
  if (!s.CacheOff && name == s.LastResolvedName) return s.LastResolvedPath;
  if (s.TempDir.empty() && !s.Initializing) InitDatabankAccess();

  std::string path = PathOfName(name, s);

  s.LastResolvedName = name;
  s.LastResolvedPath = path;
  return path;
}

void InitDatabankAccess() {
  platform::OperationScope scope("InitDatabankAccess");
  ModuleState& s = State();
  s.Initializing = true;
  const std::string locator = "C:\\FileLoc";
  s.TempDir = Query(locator, "Temporary path");
  bool update_locator = false;
  if (s.TempDir.empty()) {
    s.TempDir = platform::GetEnv("OXU").value_or("");
    update_locator = true;
  }
  if (s.TempDir.empty()) s.TempDir = platform::GetEnv("TEMP").value_or("");
  if (s.TempDir.empty()) s.TempDir = platform::GetEnv("TMP").value_or("");
  if (s.TempDir.empty()) s.TempDir = platform::ProgramDir();
  if (update_locator) Set(locator, "Temporary path", s.TempDir);
  s.RunPath = platform::ProgramDir();
  if (s.IoLogOn) {
    // "Innitialized": the log's own spelling, which scripts that read the log look for.
    WriteIoLog("Innitialized databank access with tempdir [" + s.TempDir + "], runpath [" + s.RunPath + "]");
    WriteIoLog("   ");
  }
  s.Initializing = false;
}

}  // namespace databank
