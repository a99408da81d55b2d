// The databank engine: a key/value store over plain text files.
//
// A databank is a text file of single-byte characters whose lines end in
// CR LF (a reader also ends a line at a lone CR). A line holding "=" is an
// entry: its key is the text before the first "=", its value the text after
// it, both without surrounding blanks. See docs/databank-format.md.
//
// Every operation names its databank by a databank name, resolves it with
// ResolveDatabankPath, works straight on the file and closes what it opened
// before it returns. Operations share one module state, behind the
// functions below: the temporary directory, the run path, the path memo,
// the switches and the five cache tables. One thread at a time.
//
// Failures are thrown as databank::Error (platform::Error): it names the
// running operation, the step, the path and the system's error text. No
// operation catches a failure; what an operation changed before a failing
// step stays changed, but a databank file is never left partial: rewrites
// build the new content beside the file and move it into place atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace databank {

using Error = platform::Error;

// A key and its value, as line access answers them.
struct EntryPair {
  std::string Key;
  std::string Value;
  bool operator==(const EntryPair&) const = default;
};

// ---------------------------------------------------------------------------
// The engine's state: one for the process, from its start to its end (the
// temporary folder, the run path, the path memo, the switches and the five
// cache tables), reached only through these functions and the operations.

// The temporary folder: it holds the swap files and the paths of names that
// begin with one "\". "" until the first resolution of a name chose it
// (InitDatabankAccess).
std::string TempDir();
// The run path: the folder that names without ":" are placed under ("":
// none). The first resolution of a name sets it to the program's folder,
// once; SetRunPath sets it at any time after.
std::string RunPath();
void SetRunPath(const std::string& folder);
// With `off` on, no cache table is consulted or filled and
// ResolveDatabankPath keeps no memo; off at start.
void SetCacheOff(bool off);
// With `off` on, WriteCache is neither consulted nor filled and AppendSerial
// leaves SerialCountCache alone; off at start.
void SetWriteCacheOff(bool off);
// Back to the state at program start (every text empty, switches off,
// caches empty). Open channels are closed. For tests and for tools that
// run several independent sessions in one process.
void ResetState();

// ---------------------------------------------------------------------------
// Files, paths and the I/O log

// The path of a databank name. A name containing ":", or beginning with two
// separators (a network path "\\server\share\x", or "\\?\C:\x"), is a path
// by itself; another name is placed under RunPath (when set); a path that
// then begins with one "\" is placed under TempDir. The first resolution of
// a non-empty name runs InitDatabankAccess. One-entry memo keyed by the
// exact name.
std::string ResolveDatabankPath(const std::string& name);
// The path ResolveDatabankPath would give `name` now, by the same rule, but
// without its memo and without the first use (which may write the locator):
// for readers that must write nothing.
std::string PeekDatabankPath(const std::string& name);

// Chooses TempDir (locator "C:\FileLoc" key "Temporary path", else the
// environment's OXU, TEMP, TMP, else the program directory), records it in
// the locator when the locator had none, and sets RunPath to the program
// directory. Called by ResolveDatabankPath only.
void InitDatabankAccess();

// Key of an entry line: the text before the first "=", trimmed. Throws
// Error (InvalidArgument) for a line without "=".
std::string EntryKey(const std::string& line);
// Value of an entry line: the text after the first "=", trimmed; the whole
// line trimmed when it has no "=".
std::string EntryValue(const std::string& line);

// Appends one line to "Database_IO.log" in the program directory, framed
// with the date, time and fraction of a second. A CR or LF in the message is
// written as "<CR>" or "<LF>", so one message is always one line. Does not
// look at IoLogOn.
void WriteIoLog(const std::string& message);
// Switches the I/O log on; first deletes the old log, or with `preserve`
// keeps it as "Database_IO.log.x" (replacing an older one).
void StartIoLog(bool preserve);

// The file's last-write time (to the second, then its sub-second digits)
// and length, plus its identity: equal stamps mean an unchanged file. Throws
// when the file does not exist.
std::string FileStamp(const std::string& path);
// The last-write date-time text to the second that begins FileStamp.
std::string FileDateTimeText(const std::string& path);

// Whether the directory lookup finds an ordinary, non-hidden file at `path`
// ("*" and "?" in the last part are wildcards).
bool DatabankExists(const std::string& path);

// Hands every entry of the databank file at `path` (a path, as
// ResolveDatabankPath gives it) to `visit`, in file order, with its key and
// value parts untrimmed, from one read of the whole file. Writes nothing:
// no cache, no I/O log, no removal of an entry with an empty value (Query
// removes one), so a reader leaves the file exactly as it found it. Lines
// end as the engine's reader ends them (CR LF or a lone CR). Nothing for a
// missing file; throws Error when it exists but cannot be read.
void ReadEntries(const std::string& path,
                 const std::function<void(std::string_view key, std::string_view value)>& visit);

// Holds the write lock of a databank while it lives: an advisory byte-range
// lock of the operating system in the hidden file ".oxu.lock" of the folder
// where the databank really lies, released by the system should the process
// die. Every spelling of the databank's name that reaches the same file
// takes the same lock, and so do programs on other computers that share
// the folder through a file server. Every write of the engine holds it for
// its whole operation, so writers in several processes never interleave. Hold it yourself around
// a series of operations that no other writer may come between, such as a
// NextSerial and the Sets that use its number. Nests within a process.
// Readers take no lock: a rewrite replaces the file in one step.
class DatabankLock {
 public:
  explicit DatabankLock(const std::string& name);
  ~DatabankLock();
  DatabankLock(const DatabankLock&) = delete;
  DatabankLock& operator=(const DatabankLock&) = delete;

 private:
  std::string key_;
};

// ---------------------------------------------------------------------------
// Reading and writing values

// The trimmed value of `key` (found without regard to case) in the
// databank, or "" when the databank, the key or the value is missing. An
// entry with an empty value is removed on the way, unless this process may
// not write the databank (then it stays, and the answer is ""). Answers from
// WriteCache and ReadCache while the file's stamp is unchanged.
std::string Query(const std::string& name, const std::string& key);

// Gives `key` the value `value`: appends a new entry, inscribes the value in
// place when it fits the old line's room, or rewrites the databank without
// the key's entries and with the new entry last. A blank value removes the
// key. A blank name or key does nothing. Throws InvalidArgument, writing
// nothing, for a key holding "=", CR or LF or a value holding CR or LF
// (the file format has no escaping).
void Set(const std::string& name, const std::string& key, const std::string& value);

// Removes every entry of `key`.
void RemoveEntry(const std::string& name, const std::string& key);

// Gives each key of `entries` its value in one write, so that the databank
// holds all of them or none of them whatever becomes of the writer: one
// append of every line when each key is new and each value holds text,
// else one rewrite as Set's standard method makes it (every entry of each
// key goes, the new entries come last, in their order). A blank value
// removes its key; a blank name, or no key, does nothing. Throws
// InvalidArgument, writing nothing, for a key or a value that Set refuses.
void SetEntries(const std::string& name, const std::vector<EntryPair>& entries);

// Removes the new-content files (".<name>.<process>-<random>.oxu-new")
// that writers killed during a rewrite left in the folder `folder`, each
// only while this process can take its databank's write lock at once (a
// live writer holds it while its file exists). The paths removed. Throws
// what the folder's lookup throws.
std::vector<std::string> RemoveLeftoverRewrites(const std::string& folder);

// The swap path of a databank: TempDir + "\DSP." + parent name + "." + file
// name + ".TMP". Waits while a file exists there; one that stays longer than
// 7 seconds is moved aside into TempDir (never deleted). Creates nothing.
std::string AllocateSwap(const std::string& name);

// ---------------------------------------------------------------------------
// Searching entries. The scans read the whole file (the last match wins),
// look only at lines holding "=", compare without regard to case and use no
// cache. Search texts are trimmed; an empty key or value part holds nothing,
// so a blank search text matches every entry whose part is not empty.

// The key of the last entry whose value part (untrimmed) holds `text`; "".
std::string FindEntry(const std::string& name, const std::string& text);
// The key (as in the file) of the last entry whose key holds `text` and
// whose value equals `value`; "" when none.
std::string FindSerial(const std::string& name, const std::string& text, const std::string& value);
// The leading number of what follows the first text.size() characters of
// FindSerial's key; 0 when it finds none.
std::int32_t FindSerialNumber(const std::string& name, const std::string& text, const std::string& value);
// Removes every entry whose key holds `text`; every other line stays byte
// for byte. Rewrites like Set's standard method: the databank is complete
// at every moment.
void RemoveAllSerials(const std::string& name, const std::string& text);
// The leading number of the text from its first character below "A" (code
// 65) on; 0 when there is none.
std::int32_t TrailingNumber(const std::string& text);
// The number at the start of a text: blanks, tabs and line feeds anywhere
// are ignored; an optional sign, digits, optionally "." and digits, rounded
// to a whole number with halves to the even neighbour; 0 when the text does
// not begin with a number. Exponents and radix prefixes are not read ("1E3"
// gives 1, "&H10" and "0x10" give 0). Throws Error (InvalidArgument) when
// the number lies outside the signed 32-bit range.
std::int32_t LeadingNumber(std::string_view text);

// ---------------------------------------------------------------------------
// Serial families: keys `key` + 1, 2, 3, ... counted up to the first gap.

// The first member number whose key has no value (counted with Query);
// from SerialCountCache while the file is unchanged. 1 for a missing file.
std::int32_t NextSerial(const std::string& name, const std::string& key);
// Sets member NextSerial to `value` and records the next number after it.
void AppendSerial(const std::string& name, const std::string& key, const std::string& value);
// Removes the member Trim(key) + `number` and appends it as "member=value".
// Throws InvalidArgument, writing nothing, for a member key holding "=", CR
// or LF or a value holding CR or LF.
void SimpleAddSerial(const std::string& name, const std::string& key, const std::string& value,
                     std::int32_t number);
// Removes the member that holds `value` (case aside) and moves the last
// member into its place. Does nothing (and says so in the I/O log) when no
// member 1..n holds the value.
void RemoveSerial(const std::string& name, const std::string& key, const std::string& value);

// ---------------------------------------------------------------------------
// Line access. Lines count from 1: entries, blank lines and other lines.

// The number of lines, less a final empty one; 0 for a missing or empty file.
// Cached in LineCountCache by the name as given.
std::int32_t NumberOfLines(const std::string& name);
// Key and value (trimmed) of the line `line_number` when it holds "=";
// otherwise the empty pair. Cached in LineCache; a full read also leaves the
// line count in LineCountCache.
EntryPair QueryByLineNumber(const std::string& name, std::int32_t line_number);

// ---------------------------------------------------------------------------
// Databank lifecycle: the entries "INTERNAL FLAG" and "TDS" a databank keeps
// about itself, and "Unreal delete".

// Creates a missing databank with "INTERNAL FLAG = EXISTS!" and "TDS = "
// hh:mm:ss mm-dd-yyyy (fails when something the lookup does not report is
// at the path); in an existing one, restores a missing TDS (the file's
// date-time) and an INTERNAL FLAG other than exactly "EXISTS!".
void EnsureDatabank(const std::string& name);
// Deletes the databank's file, or, when its "Unreal delete" is YES (case and
// blanks aside), only sets INTERNAL FLAG to "DELETED!". A missing file: nothing.
void DeleteDatabank(const std::string& name);
// Ends `directory` with "\" (in the caller's text too) and returns it
// followed by the first number 1, 2, ... at which no file exists.
std::string FreeNumberedPath(std::string& directory);

// ---------------------------------------------------------------------------
// Cache maintenance

// Empties every slot of the five cache tables and resets their ring indices.
void ClearCaches();
// Empties each slot whose databank (path or name) or key equals `text`,
// trimmed and without regard to case. Ring indices stay.
void ForgetCached(const std::string& text);

}  // namespace databank
