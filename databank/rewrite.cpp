#include "databank/internal.h"

namespace databank::detail {
namespace {

// The new content's file beside the databank: hidden on POSIX (a leading
// "."), never matched by a "*.ext" lookup. One name per databank suffices,
// since the write lock and the swap file let one rewrite run at a time; a
// file left by a rewrite that died is simply written over by the next one.
std::string TempPathBeside(const std::string& path) {
  std::size_t cut = path.find_last_of("\\/");
  std::size_t name_at = cut != std::string::npos ? cut + 1 : (path.size() >= 2 && path[1] == ':' ? 2 : 0);
  return path.substr(0, name_at) + "." + path.substr(name_at) + ".oxu-new";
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

RewriteChannels RewriteFile(const std::string& path, LinePredicate keep, const void* context,
                            std::string_view extra, const KeyPrefix* plain) {
  RewriteChannels channels;
  const std::string temp = TempPathBeside(path);
  RemoveOnFailure cleanup(temp);
  Channel out;
  channels.output = out.Open(temp, platform::OpenMode::Truncate);
  {
    Channel in;
    channels.input = in.Open(path, platform::OpenMode::Read);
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
  platform::Replace(temp, path);
  cleanup.Dismiss();
  return channels;
}

int AppendLine(const std::string& path, std::string_view line, int channel_number) {
  Channel channel;
  int number = channel.Open(path, platform::OpenMode::Append, channel_number);
  std::string text;
  text.reserve(line.size() + 4);
  std::uint64_t size = platform::Size(channel.file());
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
    platform::Write(channel.file(), text);
  } catch (const Error&) {
    // Part of a line would become an entry once the next append ends it.
    try {
      platform::Truncate(channel.file(), size);
    } catch (const Error&) {
    }
    throw;
  }
  platform::Touch(channel.file());
  return number;
}

}  // namespace databank::detail
