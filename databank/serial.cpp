// Serial families: keys made of a family key and a member number 1, 2, 3...
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "databank/cache_ring.h"
#include "databank/channel.h"
#include "databank/databank.h"
#include "databank/find_key.h"
#include "databank/key_match.h"
#include "databank/line_reader.h"
#include "databank/lock.h"
#include "databank/numbers.h"
#include "databank/probe.h"
#include "databank/rewrite.h"
#include "databank/scan.h"
#include "databank/serial_count.h"
#include "databank/state.h"
#include "databank/text.h"
#include "databank/threads.h"
#include "databank/tuning.h"
#include "databank/write_target.h"

namespace databank {
namespace detail {
namespace {

// Whether a Query of `member` would answer a value, read straight from the
// file: no cache, no log.
bool MemberHasValue(const std::string& path, const std::string& member) {
  const Probe probe = ProbePath(path);
  if (!probe.found || probe.info.size == 0) return false;
  Channel channel;
  channel.Open(path, platform::OpenMode::Read);
  const std::optional<FoundLine> line =
      FindKeyLine(channel.file(), probe.info.size, KeyMatcher(member), KeyPrefix(member));
  return line && !IsBlank(std::string_view(line->text).substr(line->eq + 1));
}

void StoreSerialCount(const std::string& name, const std::string& path, const std::string& key, std::int32_t next) {
  SerialCountCacheRing().Store(SerialCountSlot{name, FileStamp(path), key, next});
}

// The member number that `entry_key` (a key part as found in the file) has
// in the family `key`, judged the way Query finds member keys (trimmed, case
// aside): 0 when it is none of the members 1 to `last`.
std::int32_t MemberNumber(std::string_view entry_key, const std::string& key, std::int32_t last) {
  std::string_view family = key;
  while (!family.empty() && family.front() == ' ') family.remove_prefix(1);
  if (entry_key.size() <= family.size()) return 0;
  for (std::size_t i = 0; i < family.size(); ++i)
    if (UpperChar(entry_key[i]) != UpperChar(family[i])) return 0;
  const std::int32_t n = MemberDigits(entry_key.substr(family.size()));
  return n <= last ? n : 0;
}

// Whether the first entry of `member` in the databank holds `value` (both
// trimmed, case aside), read straight from the file: no cache, no log.
bool MemberHolds(const std::string& path, const std::string& member, const std::string& value) {
  if (!DatabankExists(path)) return false;
  Channel channel;
  channel.Open(path, platform::OpenMode::Read);
  LineReader reader(channel.file());
  std::string_view line;
  while (reader.Next(&line)) {
    const std::optional<EntryParts> parts = SplitEntry(line);
    if (parts && SameIgnoringCase(parts->key, member)) return SameIgnoringCase(parts->value, value);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Counting a family from one read of the file.
//
// Member by member, the count is a Query of key + 1, key + 2, ... up to the
// first empty answer, each reading the file up to its member's line: a
// family of n members costs n reads. The same answers come from one read
// that notes the first entry of every member; what the Queries would have
// done besides answering is then done to the module state as they would
// have done it: an answer from WriteCache or ReadCache stores nothing, an
// answer from the file stores a ReadCache slot (the last three stay), and a
// member whose entry is blank ends the count with a real Query, which
// removes the entry. While the I/O log is on, NextSerial counts member by
// member, so that every Query writes its own lines.

// The family key as a member key begins once trimmed: without its leading
// blanks (a member key ends in a digit, so its end keeps its blanks).
std::string_view FamilyPrefix(const std::string& key) {
  std::string_view family = key;
  while (!family.empty() && family.front() == ' ') family.remove_prefix(1);
  return family;
}

// The member number of an entry line, found as Query finds member keys
// (blanks around the key, case aside), and where its value begins; 0 for a
// line of no member. `upper`: the family prefix upper-cased, holding no
// "="; `proven`: the line is known to begin with it unless it begins with
// a blank.
std::int32_t MemberLine(std::string_view line, std::string_view upper, bool proven, std::size_t* value_at) {
  const std::size_t size = line.size();
  std::size_t i = 0;
  if (size > 0 && line[0] == ' ') {
    while (i < size && line[i] == ' ') ++i;
    proven = false;
  }
  if (size - i <= upper.size()) return 0;
  if (!proven)
    for (std::size_t j = 0; j < upper.size(); ++j)
      if (UpperChar(line[i + j]) != upper[j]) return 0;
  i += upper.size();
  std::size_t digits = 0;
  const std::int32_t n = MemberDigitsAt(line.substr(i), &digits);
  if (n == 0) return 0;
  i += digits;
  while (i < size && line[i] == ' ') ++i;
  if (i == size || line[i] != '=') return 0;
  *value_at = i + 1;
  return n;
}

// What a cache slot answers: a Query of member `member`, with `value`.
struct CacheAnswer {
  std::int32_t member = 0;  // 0: answers no member
  std::string value;        // trimmed
};

// The first entry of each member, by member number: 0 for none, otherwise
// the file offset of the byte after its "=", plus one, with kBlank set
// when the value is blank.
constexpr std::uint64_t kBlank = std::uint64_t{1} << 63;

// The trimmed value of the entry line whose value begins at `at`, read
// again from the open file.
std::string ReadValue(platform::File* file, std::uint64_t at) {
  std::string text;
  char block[4096];
  for (;;) {
    const std::size_t got = platform::ReadAt(file, at + text.size(), block, sizeof block);
    const void* cr = std::memchr(block, '\r', got);
    text.append(block, cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - block) : got);
    if (cr || got < sizeof block) break;
  }
  return Trim(text);
}

// The first entry of each member, by member number (see kBlank). The
// table is kept from count to count, emptied after each, so that a count
// neither zeroes nor grows it again; a large one is given back.
struct FirstEntries {
  FirstEntries() { entries.swap(Kept()); }
  ~FirstEntries() {
    if (entries.size() > (std::size_t{1} << 17)) return;  // over 1 MB: freed
    std::fill(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), high + 1)), 0);
    Kept().swap(entries);
  }
  FirstEntries(const FirstEntries&) = delete;
  FirstEntries& operator=(const FirstEntries&) = delete;

  static std::vector<std::uint64_t>& Kept() {
    thread_local std::vector<std::uint64_t> kept;
    return kept;
  }
  std::vector<std::uint64_t> entries;
  std::size_t high = 0;
};

// Notes the first entry of each member, line by line. Members mostly stand
// one after the other in order, as AppendSerial writes them: the digits and
// "=" of the next member are expected, and a line that holds them costs an
// 8-byte comparison; any other line is taken apart by MemberLine.
//
// TakeExpected goes further for such runs: straight from the reader's
// buffer, it compares a line's first 16 bytes with the family prefix and
// the expected digits and "=", finds the line end, and notes the entry,
// leaving every other line to Take.
struct FamilyScan {
  std::string_view upper;  // the family prefix, upper-cased
  bool proven;             // the prefix test proves a line's first upper.size() bytes
  std::uint64_t reach;
  std::vector<std::uint64_t>& first;
  std::size_t& high;  // the highest member noted
  std::int32_t expected = 1;
  std::uint64_t pattern = 0, mask = 0;  // the digits of `expected` and "="; mask 0: expect nothing
  unsigned length = 0;                  // bytes in the pattern

  void Expect(std::int32_t n) {
    expected = n;
    mask = 0;
    const std::string text = Decimal(n) + "=";
    if (text.size() > 8 || static_cast<std::uint64_t>(n) > reach) return;
    char bytes[8] = {};
    std::memcpy(bytes, text.data(), text.size());
    pattern = Load8(bytes);
    length = static_cast<unsigned>(text.size());
    mask = length == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * length)) - 1;
  }

  // The expected digits count up by one, carrying over 9s; past `reach`,
  // or when the 9s run out of digits, Expect decides anew.
  void ExpectNext() {
    if (static_cast<std::uint64_t>(expected) < reach && CountUp(pattern, 0, length - 2)) {
      ++expected;
      return;
    }
    Expect(expected + 1);
  }

  void Note(std::int32_t n, const char* line, std::size_t size, std::uint64_t line_start, std::size_t value_at) {
    const auto slot = static_cast<std::size_t>(n);
    if (slot >= first.size()) first.resize(std::max<std::size_t>(slot + 1, 2 * first.size()));
    if (first[slot] != 0) return;  // only the first entry of a member counts
    high = std::max(high, slot);
    bool blank = value_at == size || line[value_at] == ' ';
    if (blank) {
      std::size_t i = value_at;
      while (i < size && line[i] == ' ') ++i;
      blank = i == size;
    }
    first[slot] = (line_start + value_at + 1) | (blank ? kBlank : 0);
  }

  // The family prefix and the expected digits and "=" as 16 bytes to
  // compare with a line's first 16: a byte of the line, OR-ed with fold and
  // masked with care, must equal want. `key16` false: not comparable so
  // (a prefix with bytes outside ASCII, or longer than 16 bytes in all).
  bool key16 = false;
  std::uint64_t fold16[2] = {}, care16[2] = {}, want16[2] = {};

  void MakeKey16() {
    key16 = false;
    const std::size_t f = upper.size();
    if (mask == 0 || f + length > 16) return;
    unsigned char fold[16] = {}, care[16] = {}, want[16] = {};
    for (std::size_t i = 0; i < f; ++i) {
      const auto c = static_cast<unsigned char>(upper[i]);
      if (c >= 0x80) return;
      const bool letter = c >= 'A' && c <= 'Z';
      fold[i] = letter ? 0x20 : 0;
      want[i] = letter ? c | 0x20 : c;
      care[i] = 0xFF;
    }
    for (std::size_t i = 0; i < length; ++i) {
      want[f + i] = static_cast<unsigned char>(pattern >> (8 * i));
      care[f + i] = 0xFF;
    }
    for (int h = 0; h < 2; ++h) {
      fold16[h] = Load8(reinterpret_cast<const char*>(fold) + 8 * h);
      care16[h] = Load8(reinterpret_cast<const char*>(care) + 8 * h);
      want16[h] = Load8(reinterpret_cast<const char*>(want) + 8 * h);
    }
    key16 = true;
  }

  // Takes the expected members that stand one after the other from `s`
  // on; returns where it stopped (see SpanTaker).
  //
  // The line ends come from CR masks of whole 64-byte chunks, as in the
  // reader's own walk: finding each line's end from its start instead would
  // chain every line's loads to the line before.
  std::size_t TakeExpected(const char* base, std::uint64_t offset, std::size_t s, std::size_t end) {
    const std::size_t f = upper.size();
    std::uint64_t* const table = first.data();
    const std::size_t table_size = first.size();
    while (key16 && table_size > 0) {
      // In locals, as in Take; the digits count up until a 9 carries.
      const std::size_t value_offset = f + length;
      const std::uint64_t fold0 = fold16[0], fold1 = fold16[1], care0 = care16[0], care1 = care16[1];
      std::uint64_t want0 = want16[0], want1 = want16[1];
      const std::size_t digit_at = value_offset - 2;  // the last digit's byte in the 16
      const unsigned shift = 8 * (digit_at % 8);
      std::size_t slot = static_cast<std::size_t>(expected), hi = high;
      const std::size_t stop = std::min<std::uint64_t>(reach, table_size - 1);  // the last slot counted here
      bool carry = false;
      // A chunk is looked at while the 17 bytes after it are in the buffer:
      // the byte after a CR and the next line's first 16.
      CrWalk<> walk(base, end, s, 17);
      for (std::size_t cr; walk.Next(&cr);) {
        const std::uint64_t miss = (((Load8(base + s) | fold0) ^ want0) & care0) |
                                   (((Load8(base + s + 8) | fold1) ^ want1) & care1);
        const std::size_t value_at = s + value_offset;
        if (miss != 0 || cr <= value_at || base[value_at] == ' ') break;  // maybe blank: Note's
        if (slot > stop || table[slot] != 0) break;
        hi = std::max(hi, slot);
        table[slot] = offset + value_at + 1;
        s = cr + 1 + static_cast<std::size_t>(base[cr + 1] == '\n');
        if (slot == stop) {
          carry = true;  // ExpectNext decides what comes after
          break;
        }
        // The next member's digits. Nine times in ten the last digit just
        // counts up: that case stays here in the loop, where the words stay
        // in registers; CountUp carries over 9s. When all are 9s, one digit
        // more moves the "=": ExpectNext's work.
        if ((((digit_at < 8 ? want0 : want1) >> shift) & 0xFF) != '9') {
          (digit_at < 8 ? want0 : want1) += std::uint64_t{1} << shift;
        } else if (!CountUp(want0, want1, f, digit_at)) {
          carry = true;
          break;
        }
        ++slot;
      }
      // Back into the members: `slot` is the member expected next, or, with
      // `carry`, the one just noted, whose successor ExpectNext works out.
      pattern = 0;
      for (std::size_t i = 0; i < length; ++i) {
        const std::size_t j = f + i;
        pattern |= (((j < 8 ? want0 : want1) >> (8 * (j % 8))) & 0xFF) << (8 * i);
      }
      expected = static_cast<std::int32_t>(slot);
      want16[0] = want0;
      want16[1] = want1;
      high = hi;
      if (!carry) return s;
      ExpectNext();
      MakeKey16();
    }
    return s;
  }

  // The loop keeps the expected member and the table in locals, written
  // back around the rare calls: a store into the table could alias the
  // members, which would be loaded again at every line.
  void Take(const LineRun& run) {
    const std::size_t f = upper.size();
    std::int32_t exp = expected;
    std::uint64_t pat = pattern, msk = mask;
    unsigned len = length;
    std::uint64_t* table = first.data();
    std::size_t table_size = first.size(), hi = high;
    const auto save = [&] {
      expected = exp;
      pattern = pat;
      mask = msk;
      length = len;
      high = hi;
    };
    const auto load = [&] {
      exp = expected;
      pat = pattern;
      msk = mask;
      len = length;
      table = first.data();
      table_size = first.size();
      hi = high;
    };
    for (std::size_t k = 0; k < run.count; ++k) {
      const char* line = run.base + run.starts[k];
      const std::size_t size = run.ends[k] - run.starts[k];
      const std::uint64_t line_start = run.offset + run.starts[k];
      if (msk != 0 && size >= f + 8 && (proven & (line[0] != ' '))) {
        if (((Load8(line + f) ^ pat) & msk) == 0) {
          // The expected member. Its first entry, with a value that is not
          // blank, is noted here; anything else by Note.
          const auto slot = static_cast<std::size_t>(exp);
          const std::size_t value_at = f + len;
          if (slot < table_size && table[slot] == 0 && value_at < size && line[value_at] != ' ') {
            hi = std::max(hi, slot);
            table[slot] = line_start + value_at + 1;
          } else {
            save();
            Note(exp, line, size, line_start, value_at);
            load();
          }
          // The no-carry case of CountUp here, as in TakeExpected.
          const int last = 8 * (static_cast<int>(len) - 2);
          if (((pat >> last) & 0xFF) != '9' && static_cast<std::uint64_t>(exp) < reach) {
            pat += std::uint64_t{1} << last;
            ++exp;
          } else if (static_cast<std::uint64_t>(exp) < reach && CountUp(pat, 0, len - 2)) {
            ++exp;
          } else {
            save();
            Expect(exp + 1);
            load();
          }
          continue;
        }
      }
      std::size_t value_at = 0;
      const std::int32_t n = MemberLine(std::string_view(line, size), upper, proven, &value_at);
      if (n == 0 || static_cast<std::uint64_t>(n) > reach) continue;
      save();
      Note(n, line, size, line_start, value_at);
      if (n < INT32_MAX) Expect(n + 1);
      load();
    }
    save();
    MakeKey16();
  }
};

// Notes in `table` the first entry of each member of the family whose
// prefix, upper-cased, is `upper`, from one read of the open file of
// `size` bytes (as probed). A large file is read in parts, one thread each:
// each part notes the first entries within it, and a member's first entry
// in the file is that of the first part, in file order, that has one. The
// whole file is read either way, so the first failure in file order is
// the count's.
void NoteFirstEntries(platform::File* file, std::uint64_t size, std::string_view family, const std::string& upper,
                      std::uint64_t reach, FirstEntries& table) {
  const KeyPrefix prefix(family);
  const auto note = [&](LineReader& reader, std::vector<std::uint64_t>& entries, std::size_t& high) {
    FamilyScan scan{upper, prefix.Covers(upper.size()), reach, entries, high};
    scan.Expect(1);
    scan.MakeKey16();
    reader.ForEachMaybe(
        prefix, [](void* context, const LineRun& run) { static_cast<FamilyScan*>(context)->Take(run); }, &scan,
        [](void* context, const char* base, std::uint64_t offset, std::size_t from, std::size_t end) {
          return static_cast<FamilyScan*>(context)->TakeExpected(base, offset, from, end);
        });
  };
  const std::vector<std::uint64_t> starts = PartStarts(file, size);
  if (starts.size() == 1) {
    LineReader reader(file, 1 << 17, size >= CurrentTuning().read_ahead_from);
    note(reader, table.entries, table.high);
    return;
  }
  struct Later {
    std::vector<std::uint64_t> entries;
    std::size_t high = 0;
  };
  std::vector<Later> later(starts.size() - 1);
  ForEachPart(starts.size(), [&](std::size_t i, const std::atomic<bool>&) {
    LineReader reader(file, 1 << 17, LineReader::Range{starts[i], i + 1 < starts.size() ? starts[i + 1] : UINT64_MAX});
    if (i == 0)
      note(reader, table.entries, table.high);
    else
      note(reader, later[i - 1].entries, later[i - 1].high);
    return false;  // every part counts
  });
  std::vector<std::uint64_t>& first = table.entries;
  for (const Later& part : later) {
    if (part.entries.size() > first.size()) first.resize(part.entries.size());
    for (std::size_t m = 1; m <= part.high && m < part.entries.size(); ++m)
      if (first[m] == 0) first[m] = part.entries[m];
    table.high = std::max(table.high, part.high);
  }
}

// The Queries of a count, replayed on what one read found: `n`, where the
// count stopped; `removal`, whether it stopped at a blank entry, which a
// real Query must remove; `stored`, the member each ReadCache slot holds
// after their stores (0: a slot they did not store into), and `next`, the
// ring index they leave.
struct Replay {
  std::int32_t n = 1;
  bool removal = false;
  std::array<std::int32_t, kCacheSlots> stored{};
  std::uint8_t next = 0;
};

// The cache slots that answer some member's Query, in the order Query
// tries them: WriteCache 0, 1, 2, then ReadCache 0, 1, 2.
struct CacheAnswers {
  std::array<CacheAnswer, kCacheSlots> write{}, read{};
  bool any = false;
};

CacheAnswers AnswersOfCaches(const std::string& path, const std::string& key, std::string_view family,
                             const std::string& stamp) {
  const ModuleState& s = State();
  const auto answers = [&](const ValueSlot& slot) {
    CacheAnswer answer;
    std::string_view k = TrimView(slot.key);
    if (k.size() <= family.size() || k.substr(0, family.size()) != family) return answer;
    const std::int32_t n = MemberDigits(k.substr(family.size()));
    if (n != 0 && CacheSlotAnswers(slot, path, key + Decimal(n), stamp)) {
      answer.member = n;
      answer.value = Trim(slot.value);
    }
    return answer;
  };
  CacheAnswers a;
  if (!s.CacheOff && !s.WriteCacheOff)
    for (int i = 0; i < kCacheSlots; ++i) a.any |= (a.write[i] = answers(s.WriteCache[i])).member != 0;
  if (!s.CacheOff)
    for (int i = 0; i < kCacheSlots; ++i) a.any |= (a.read[i] = answers(s.ReadCache[i])).member != 0;
  return a;
}

Replay ReplayQueries(const std::vector<std::uint64_t>& first, const CacheAnswers& caches) {
  const ModuleState& s = State();
  Replay r;
  r.next = s.ReadCacheNext;
  CacheRing<std::int32_t> ring(r.stored, r.next);  // the ReadCache stores, made for real at the end
  const auto entry = [&](std::int32_t n) -> std::uint64_t {
    return static_cast<std::size_t>(n) < first.size() ? first[static_cast<std::size_t>(n)] : 0;
  };
  if (!caches.any) {
    // Every answer comes from the file: the members with a value, then the
    // first without one, whose Query removes a blank entry or stores "".
    std::size_t m = 1;
    while (m < first.size() && first[m] != 0 && !(first[m] & kBlank)) ++m;
    r.n = static_cast<std::int32_t>(m);
    r.removal = m < first.size() && (first[m] & kBlank);
    if (!s.CacheOff) {
      // Stores for 1 to n - 1, and for n unless the real Query makes it;
      // only the last three stay.
      const std::int32_t stores = r.n - (r.removal ? 1 : 0);
      const std::int32_t from = std::max(1, stores - kCacheSlots + 1);
      ring.Advance(static_cast<std::size_t>(from - 1));
      for (std::int32_t k = from; k <= stores; ++k) ring.Store(k);
    }
    return r;
  }
  for (;; ++r.n) {
    const CacheAnswer* hit = nullptr;
    for (const CacheAnswer& a : caches.write)
      if (!hit && a.member == r.n) hit = &a;
    for (int i = 0; i < kCacheSlots; ++i)
      if (!hit && r.stored[i] == 0 && caches.read[i].member == r.n) hit = &caches.read[i];
    if (hit) {
      if (hit->value.empty()) break;
      continue;
    }
    const std::uint64_t at = entry(r.n);
    if (at & kBlank) {
      r.removal = true;  // the real Query removes the entry
      break;
    }
    if (!s.CacheOff) ring.Store(r.n);
    if (at == 0) break;
  }
  return r;
}

// Counts the family `key` from one read of the file at `path` (found and
// not empty, as `probe` saw it), leaving ReadCache as the Queries of the
// count would leave it. Returns 0, having changed nothing, when the file
// changed during the read: the caller then counts member by member.
std::int32_t CountFromOneRead(const std::string& name, const std::string& path, const std::string& key,
                              const Probe& probe) {
  const std::string_view family = FamilyPrefix(key);
  const std::string upper = Upper(family);
  Channel channel;
  channel.Open(path, platform::OpenMode::Read);
  FirstEntries table;
  // A key holding "=" is no line's key; and since a member line holds the
  // family prefix, a digit, "=" and a line end, no member numbered beyond
  // `reach` can be counted to.
  if (upper.find('=') == std::string::npos)
    NoteFirstEntries(channel.file(), probe.info.size, family, upper, probe.info.size / (upper.size() + 3) + 2, table);

  const Probe after = ProbePath(path);
  if (!after.found || !SameAttributes(after.info, probe.info)) return 0;
  const std::string stamp = StampOfProbe(after, path);
  const Replay replay = ReplayQueries(table.entries, AnswersOfCaches(path, key, family, stamp));

  // The values of the stored answers, read again from the same open file.
  std::array<std::string, kCacheSlots> values;
  for (int i = 0; i < kCacheSlots; ++i) {
    const auto m = static_cast<std::size_t>(replay.stored[i]);
    const std::uint64_t at = m != 0 && m < table.entries.size() ? table.entries[m] : 0;
    if (at != 0) values[i] = ReadValue(channel.file(), at - 1);
  }
  channel.Close();
  ModuleState& s = State();
  for (int i = 0; i < kCacheSlots; ++i)
    if (replay.stored[i] != 0)
      s.ReadCache[i] = ValueSlot{Trim(path), stamp, Trim(key + Decimal(replay.stored[i])), values[i]};
  s.ReadCacheNext = replay.next;

  std::int32_t n = replay.n;
  if (replay.removal)
    while (!IsBlank(Query(name, key + Decimal(n)))) ++n;
  return n;
}

}  // namespace
}  // namespace detail

namespace detail {
namespace {

std::int32_t CountAndCache(const std::string& name, const std::string& key, bool one_read) {
  ModuleState& s = State();
  const std::string path = ResolveDatabankPath(name);
  const Probe probe = ProbePath(path);
  const bool cached = !s.CacheOff && probe.found;
  if (cached) {
    // One look at the file serves the three slots.
    const std::string stamp = StampOfProbe(probe, path);
    if (const SerialCountSlot* slot = SerialCountCacheRing().Find([&](const SerialCountSlot& slot) {
          return slot.name == name && slot.key == key && slot.stamp == stamp;
        }))
      return slot->next;
  }
  std::int32_t n = 0;
  if (one_read && !s.IoLogOn && probe.found && probe.info.size > 0 && !name.empty())
    n = CountFromOneRead(name, path, key, probe);
  if (n == 0) {
    n = 1;
    while (!IsBlank(Query(name, key + Decimal(n)))) ++n;
  }
  if (cached) StoreSerialCount(name, path, key, n);
  return n;
}

}  // namespace

std::int32_t NextSerialByQueries(const std::string& name, const std::string& key) {
  platform::OperationScope scope("NextSerial");
  return CountAndCache(name, key, false);
}

}  // namespace detail

std::int32_t NextSerial(const std::string& name, const std::string& key) {
  platform::OperationScope scope("NextSerial");
  return detail::CountAndCache(name, key, true);
}

void AppendSerial(const std::string& name, const std::string& key, const std::string& value) {
  using namespace detail;
  platform::OperationScope scope("AppendSerial");
  ModuleState& s = State();
  if (s.IoLogOn) WriteIoLog("Database " + name + " Append serial [" + key + "] [" + value + "]");
  detail::RetryWhenLockLost([&] {
    // No other writer may take the number between the count and the Set.
    const WriteLock lock(ResolveDatabankPath(name));
    const std::int32_t n = NextSerial(name, key);
    Set(name, key + Decimal(n), value);
    if (!s.CacheOff && !s.WriteCacheOff) {
      const std::string path = ResolveDatabankPath(name);
      if (DatabankExists(path)) {
        // The count to record is the first free member. A blank value wrote no
        // member, so that is still n; after filling n it is n + 1, unless the
        // family had a gap at n and n + 1 holds a value: then the next count
        // reads the file.
        if (IsBlank(value))
          StoreSerialCount(name, path, key, n);
        else if (n < INT32_MAX && !MemberHasValue(path, key + Decimal(n + 1)))
          StoreSerialCount(name, path, key, n + 1);
      }
    }
  });
}

void SimpleAddSerial(const std::string& name, const std::string& key, const std::string& value,
                     std::int32_t number) {
  using namespace detail;
  platform::OperationScope scope("SimpleAddSerial");
  detail::RetryWhenLockLost([&] {
    const std::string path = ResolveDatabankPath(name);
    const WriteLock lock(path);
    const std::string member = Trim(key) + Decimal(number);
    CheckKey(member, path);
    CheckValue(value, path);
    CheckWriteTarget(path);
    const int channel = FreeChannel();
    RemoveEntry(name, member);
    const int used = AppendLine(path, member + "=" + value, channel);
    if (State().IoLogOn)
      WriteIoLog("Database " + name + " serial " + Decimal(used) + " SimpleAddSerial [" + key + "], [" + value + "]");
  });
}

void RemoveSerial(const std::string& name, const std::string& key, const std::string& value) {
  using namespace detail;
  platform::OperationScope scope("RemoveSerial");
  detail::RetryWhenLockLost([&] {
    const WriteLock lock(ResolveDatabankPath(name));
    const std::int32_t last = NextSerial(name, key) - 1;
    if (last == 0) return;
    const std::string last_key = key + Decimal(last);
    // Only a member that holds the value goes, and nothing outside the family
    // is written: otherwise the call leaves the databank as it is.
    auto refuse = [&](const std::string& why) {
      if (State().IoLogOn)
        WriteIoLog("Database " + name + " RemoveSerial [" + key + "] [" + value + "] ==>> " + why + ", nothing removed");
    };
    if (last == 1) {
      if (!MemberHolds(ResolveDatabankPath(name), last_key, value)) return refuse("VALUE NOT FOUND");
      RemoveEntry(name, last_key);
      return;
    }
    const std::string found = FindSerial(name, key, value);
    if (found.empty()) return refuse("VALUE NOT FOUND");
    if (MemberNumber(found, key, last) == 0) return refuse("[" + found + "] IS NO MEMBER");
    Set(name, found, Query(name, last_key));
    RemoveEntry(name, last_key);
  });
}

}  // namespace databank
