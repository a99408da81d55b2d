/*
 * Implements the parts of the platform layer that need no system call: the Error text and its
 * operation trail, the per-thread OperationScope stack, the lock wait limit, the choice of the Vfs
 * table in force, and the path text helpers. Each OperationScope pushes its name onto a
 * thread-local array, and Error's constructor reads that array through Current, so an error thrown
 * inside nested scopes names all of them. CurrentVfs reads the pointer that SetVfs stores, falling
 * back to NativeVfs while it is null.
 */
#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// Operation names are string literals; a fixed stack keeps scopes free of
// allocation on the hot path.
constexpr int kMaxDepth = 16;
// Holds only the first kMaxDepth names; g_depth keeps counting past that, so Current shows the
// outer 16 levels.
thread_local const char* g_operations[kMaxDepth];
thread_local int g_depth = 0;

// Atomic with release and acquire, so a table that SetVfs installs on one thread is seen whole by
// others.
std::atomic<const Vfs*> g_vfs{nullptr};

// Empty parts drop out with their separators: operation "Query > Set", step "rename", path "C:\x",
// reason "denied" gives: Query > Set: rename "C:\x": denied.
std::string Describe(const std::string& operation, const std::string& step, const std::string& path,
                     const std::string& reason) {
  std::string text;
  if (!operation.empty()) text += operation + ": ";
  text += step;
  if (!path.empty()) text += " \"" + path + "\"";
  if (!reason.empty()) text += ": " + reason;
  return text;
}

}  // namespace

// The trail is read when the error is built, so it names the scopes open where it is thrown, not
// where it is caught.
Error::Error(ErrorKind kind, std::string step, std::string path, std::string reason)
    : std::runtime_error(Describe(OperationScope::Current(), step, path, reason)),
      kind_(kind),
      operation_(OperationScope::Current()),
      step_(std::move(step)),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

OperationScope::OperationScope(const char* name) noexcept {
  // A name past the limit is not stored, but the depth still rises, so each destructor's decrement
  // matches its own constructor.
  if (g_depth < kMaxDepth) g_operations[g_depth] = name;
  ++g_depth;
}

OperationScope::~OperationScope() { --g_depth; }

std::string OperationScope::Current() {
  std::string text;
  for (int i = 0; i < g_depth && i < kMaxDepth; ++i) {
    if (i) text += " > ";
    text += g_operations[i];
  }
  return text;
}

int LockWaitMs() {
  const std::optional<std::string> text = GetEnv(kLockWaitVariable);
  if (text && !text->empty()) {
    char* end = nullptr;
    const double seconds = std::strtod(text->c_str(), &end);
    // "2.5" gives 2500 ms; "5s" (end not at the terminator), "-1" or more than 86400 fall back to
    // 60000 ms. A day is 86,400,000 ms, which fits an int.
    if (end && *end == '\0' && seconds >= 0 && seconds <= 86400) return static_cast<int>(seconds * 1000);
  }
  return kDefaultLockWaitSeconds * 1000;
}

void FailLockWait(const std::string& lock_path, int limit_ms) {
  char seconds[32];
  // %g keeps the text short: 60000 ms prints "60 s", 2500 ms "2.5 s".
  std::snprintf(seconds, sizeof seconds, "%g s", limit_ms / 1000.0);
  throw Error(ErrorKind::Other, "wait for the lock", lock_path,
              std::string("another program holds the lock and has not released it in ") + seconds +
                  " (the limit is set by " + kLockWaitVariable + ", in seconds)");
}

const Vfs& CurrentVfs() {
  const Vfs* v = g_vfs.load(std::memory_order_acquire);
  return v ? *v : NativeVfs();
}

void SetVfs(const Vfs* vfs) { g_vfs.store(vfs, std::memory_order_release); }

bool IsSeparator(char c) noexcept { return c == '\\' || c == '/'; }

bool HasWildcard(std::string_view text) noexcept {
  return text.find_first_of("*?") != std::string_view::npos;
}

namespace {
// ASCII only, as the POSIX name match folds (see Lower in posix_names.cpp for why
// not Windows-1252, the engine's fold). Windows does its own matching.
char Fold(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// Pattern "*.TXT" against "a.txt": "*" is recorded at mark 0, "." fails on "a", so the star takes
// one more character and matching resumes at ".", which then runs to the end. Only the last "*"
// needs remembering, since an earlier one never has to take more.
bool WildcardMatch(std::string_view pattern, std::string_view name) noexcept {
  // Iterative matcher with one backtrack point for the last "*".
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::pair<std::string, std::string> SplitLast(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return {std::string(), std::string(path)};
  return {std::string(path.substr(0, cut)), std::string(path.substr(cut + 1))};
}

bool IsUncPath(std::string_view path) noexcept {
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

namespace {
// "\\?\" or "\\.\": the system's own namespace.
bool HasNamespacePrefix(std::string_view path) {
  return path.size() >= 4 && IsUncPath(path) && (path[2] == '?' || path[2] == '.') && IsSeparator(path[3]);
}
bool IsUncWord(std::string_view rest) {
  return rest.size() >= 4 && Fold(rest[0]) == 'U' && Fold(rest[1]) == 'N' && Fold(rest[2]) == 'C' &&
         IsSeparator(rest[3]);
}
}  // namespace

std::string ClassicPath(std::string_view path) {
  if (!HasNamespacePrefix(path)) return std::string(path);
  const std::string_view rest = path.substr(4);
  // "\\?\UNC\srv\sh\x" becomes "\\srv\sh\x"; "\\.\C:\x" becomes "C:\x" below.
  if (IsUncWord(rest)) return "\\\\" + std::string(rest.substr(4));
  const bool drive =
      rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  // Anything else there ("\\?\Volume{...}\x", "\\.\pipe\x") has no classic form.
  return drive ? std::string(rest) : std::string(path);
}

std::string ReservedDeviceName(std::string_view path) {
  // The bound is inclusive so the text after the last separator is checked too; start = end + 1
  // then passes the size and ends the loop.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    // The name before the first dot, without the blanks before it, is what
    // Windows matches: "nul.txt", "NUL .log" and "con.tar.gz" are devices.
    std::string_view stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper;
    for (char c : stem) upper += Fold(c);
    // Only one digit 1 to 9 follows COM or LPT, so "COM0" and "COM10" are no devices.
    const bool device =
        upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
        (upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) && upper[3] >= '1' &&
         upper[3] <= '9');
    if (device) return std::string(part);
    start = end + 1;
  }
  return {};
}

void CheckDriveDesignator(const std::string& path) {
  std::size_t colon;
  // A ":" at the start, or second after anything but a separator, counts as a designator; "\:x" is
  // left alone.
  if (!path.empty() && path[0] == ':')
    colon = 0;
  else if (path.size() >= 2 && path[1] == ':' && !IsSeparator(path[0]))
    colon = 1;
  else
    return;
  const char c = path[0];
  // Only a letter before a colon at index 1 passes; "1:\x" throws, naming "1:".
  if (colon == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return;
  throw Error(ErrorKind::InvalidArgument, "find the drive of", path,
              "\"" + path.substr(0, colon + 1) + "\" is no drive letter (A: to Z:)");
}

}  // namespace platform
