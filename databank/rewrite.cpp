#include "databank/rewrite.h"

#include <cstdio>
#include <random>

#include "databank/channel.h"
#include "databank/databank.h"
#include "databank/key_match.h"
#include "databank/line_reader.h"
#include "databank/lock.h"
#include "databank/state.h"
#include "databank/text.h"

namespace databank::detail {
namespace {

// The new content's file beside the databank: hidden on POSIX (a leading
// "."), never matched by a "*.ext" lookup. Its name is new for every
// rewrite (the process and a random number), and it is taken by an
// exclusive create that follows no link: whatever another program put at a
// name, even a link planted to make a rewrite write elsewhere, is never
// opened, written or removed.
//
// "." + stem + ".<pid>-<random>.oxu-new": the stem is the databank's file
// name, or for a name too long for that (file names end at 255 bytes), its
// first bytes and a hash of all of it, which no other name's stem equals.
constexpr std::size_t kMaxFileName = 255;
constexpr std::size_t kTempTagRoom = 1 + 1 + 8 + 1 + 12 + 8;  // "." stem "." pid "-" random ".oxu-new"

std::size_t NameAt(const std::string& path) {
  std::size_t cut = path.find_last_of("\\/");
  return cut != std::string::npos ? cut + 1 : (path.size() >= 2 && path[1] == ':' ? 2 : 0);
}

std::string TempStem(std::string_view name) {
  if (name.size() + kTempTagRoom <= kMaxFileName) return std::string(name);
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char hash[24];
  std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(h));
  return std::string(name.substr(0, 160)) + hash;
}

std::string TempPathBeside(const std::string& path) {
  static std::mt19937_64 random = [] {
    std::random_device device;
    return std::mt19937_64((static_cast<std::uint64_t>(device()) << 32) ^ device() ^ platform::ProcessId());
  }();
  const std::size_t name_at = NameAt(path);
  char tag[40];
  std::snprintf(tag, sizeof tag, ".%x-%012llx.oxu-new", static_cast<unsigned>(platform::ProcessId()),
                static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
  return path.substr(0, name_at) + "." + TempStem(std::string_view(path).substr(name_at)) + tag;
}

bool IsHex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether `name` is a new content's file of the databank whose temporary
// names have `stem`, in any case of it (the lock is the same for every case).
bool IsTempOf(std::string_view name, std::string_view stem) {
  const std::string_view suffix = ".oxu-new";
  if (name.size() < stem.size() + 2 + suffix.size() || name[0] != '.' ||
      !SameIgnoringCase(name.substr(1, stem.size()), stem) || name[1 + stem.size()] != '.' ||
      name.substr(name.size() - suffix.size()) != suffix)
    return false;
  const std::string_view tag = name.substr(stem.size() + 2, name.size() - stem.size() - 2 - suffix.size());
  const std::size_t dash = tag.find('-');
  return dash != std::string_view::npos && IsHex(tag.substr(0, dash)) && tag.size() - dash - 1 == 12 &&
         IsHex(tag.substr(dash + 1));
}

// The new content's files that writers killed during a rewrite of this
// databank left: the caller holds the databank's lock, so no live writer
// owns one of them. Links at such names are not theirs and stay.
void RemoveLeftovers(const std::string& path) {
  const std::size_t name_at = NameAt(path);
  const std::string stem = TempStem(std::string_view(path).substr(name_at));
  if (stem.find_first_of("*?") != std::string::npos) return;
  const std::string folder = path.substr(0, name_at);
  for (const std::string& name : platform::ListHidden(folder + "." + stem + ".*.oxu-new")) {
    if (!IsTempOf(name, stem)) continue;
    try {
      platform::Remove(folder + name);
      if (State().IoLogOn) WriteIoLog("Database [" + path + "] removed [" + folder + name + "], left by a rewrite that did not end");
    } catch (const Error&) {
    }
  }
}

// Creates the new content's file beside `path` on `out`; its path.
std::string CreateTempBeside(const std::string& path, Channel& out, int* number) {
  for (int attempt = 1;; ++attempt) {
    std::string temp = TempPathBeside(path);
    try {
      *number = out.Open(temp, platform::OpenMode::CreateNew);
      return temp;
    } catch (const Error& e) {
      if (e.kind() != platform::ErrorKind::AlreadyExists || attempt == 16) throw;
    }
  }
}

// Removes a file on the way out of a failed step; a file that cannot be
// removed then is left for the user, and the step's own failure goes on.
class RemoveOnFailure {
 public:
  explicit RemoveOnFailure(std::string path) : path_(std::move(path)) {}
  ~RemoveOnFailure() {
    if (path_.empty()) return;
    try {
      platform::Remove(path_);
    } catch (const Error&) {
    }
  }
  void Dismiss() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

namespace {

RewriteChannels RewriteAt(const std::string& target, LinePredicate keep, const void* context,
                          std::string_view extra, const KeyPrefix* plain) {
  RewriteChannels channels;
  RemoveLeftovers(target);
  Channel out;
  const std::string temp = CreateTempBeside(target, out, &channels.output);
  RemoveOnFailure cleanup(temp);
  {
    Channel in;
    channels.input = in.Open(target, platform::OpenMode::Read);
    LineReader reader(in.file());
    std::string pending;
    pending.reserve(1 << 17);
    std::string_view line;
    for (;;) {
      // Runs of lines that stay as they stand go out whole.
      if (plain) {
        const std::string_view run = reader.TakePlain(*plain);
        if (!run.empty()) {
          if (run.size() >= (1 << 16)) {
            if (!pending.empty()) platform::Write(out.file(), pending);
            pending.clear();
            platform::Write(out.file(), run);
          } else {
            pending.append(run);
          }
          continue;
        }
      }
      if (!reader.Next(&line)) break;
      if (!keep(line, context)) continue;
      pending.append(line);
      pending.append("\r\n");
      if (pending.size() >= (1 << 16)) {
        platform::Write(out.file(), pending);
        pending.clear();
      }
    }
    pending.append(extra);
    platform::Write(out.file(), pending);
  }
  platform::Touch(out.file());
  platform::Sync(out.file());
  out.Close();
  CheckLocksHeld(target);
  platform::Replace(temp, target);
  cleanup.Dismiss();
  return channels;
}

}  // namespace

RewriteChannels RewriteFile(const std::string& path, LinePredicate keep, const void* context,
                            std::string_view extra, const KeyPrefix* plain) {
  // A databank that is a link stays one: the file it leads to is rewritten,
  // beside itself, and the link is left alone. A failure names the databank
  // as the caller does, not by the path the system resolved.
  const std::string target = RealDatabankPath(path).value_or(path);
  try {
    return RewriteAt(target, keep, context, extra, plain);
  } catch (const Error& e) {
    if (e.path() != target || target == path) throw;
    throw Error(e.kind(), e.step(), path, e.reason());
  }
}

namespace {

// A line too long to be written in place: the databank with the line at its
// end goes through a rewrite, so that it is there whole or not at all. A
// missing databank is made (empty) first, which reads like a missing one.
int AppendByRewrite(const std::string& path, std::string_view line, int channel_number) {
  const bool existed = platform::Stat(path).exists;
  {
    Channel create;
    create.Open(path, platform::OpenMode::Append, channel_number);
  }
  RemoveOnFailure created(existed ? std::string() : path);
  std::string extra(line);
  extra.append("\r\n");
  const int number = RewriteFile(
                         path, [](std::string_view, const void*) { return true; }, nullptr, extra)
                         .output;
  created.Dismiss();
  return number;
}

}  // namespace

int AppendLine(const std::string& path, std::string_view line, int channel_number) {
  if (line.size() + 4 > kMaxInPlaceWrite) return AppendByRewrite(path, line, channel_number);
  Channel channel;
  int number = channel.Open(path, platform::OpenMode::Append, channel_number);
  std::string text;
  text.reserve(line.size() + 4);
  std::uint64_t size = platform::Size(channel.file());
  // A databank that this append creates goes again when the append fails
  // (a full disk): an empty file would read as a databank. One that was
  // empty already reads like a missing one, so it may go too.
  RemoveOnFailure created(size == 0 ? path : std::string());
  if (size > 0) {
    // A last line without line end would take the new entry into it.
    char tail[2] = {0, 0};
    std::size_t want = size >= 2 ? 2 : 1;
    std::size_t got = platform::ReadAt(channel.file(), size - want, tail + (2 - want), want);
    char last = got ? tail[1] : '\r';
    if (last != '\r' && !(last == '\n' && tail[0] == '\r')) text = "\r\n";
  }
  text.append(line);
  text.append("\r\n");
  try {
    CheckLocksHeld(path);
  } catch (const LockLost&) {
    // Another writer may be appending to the new file already, since the
    // lock file went: it stays, as an empty file reads like a missing one.
    created.Dismiss();
    throw;
  }
  try {
    platform::Write(channel.file(), text);
    platform::Touch(channel.file());
  } catch (const Error&) {
    // Part of a line would become an entry once the next append ends it,
    // and a whole one that was reported as failed would be written twice
    // when the caller tries again.
    try {
      platform::Truncate(channel.file(), size);
    } catch (const Error&) {
    }
    channel.Close();
    throw;
  }
  created.Dismiss();
  // Never the created file's removal: the name may be another writer's now.
  CheckWrittenInPlace(path, channel.file());
  return number;
}

}  // namespace databank::detail

namespace databank {

std::vector<std::string> RemoveLeftoverRewrites(const std::string& folder) {
  platform::OperationScope scope("RemoveLeftoverRewrites");
  std::vector<std::string> removed;
  const std::string prefix = folder.empty() || platform::IsSeparator(folder.back()) ? folder : folder + "\\";
  for (const std::string& name : platform::ListHidden(prefix + ".*.oxu-new")) {
    // ".<stem>.<process>-<random>.oxu-new": the stem is the databank's name,
    // unless a long one was shortened (then no databank can be told, and
    // only its own next rewrite removes it).
    const std::size_t tag = name.rfind('.', name.size() - std::string_view(".oxu-new").size() - 1);
    if (tag == std::string::npos || tag < 2) continue;
    const std::string stem = name.substr(1, tag - 1);
    if (!detail::IsTempOf(name, stem) || detail::TempStem(stem) != stem) continue;
    const std::string databank = prefix + stem;
    const std::string key = detail::TryAcquireLock(databank);
    if (key.empty()) continue;  // a writer holds it: the file may be its own
    try {
      platform::Remove(prefix + name);
      removed.push_back(prefix + name);
    } catch (const Error&) {
      // Left for the databank's next rewrite.
    }
    detail::ReleaseLock(key);
  }
  return removed;
}

}  // namespace databank
