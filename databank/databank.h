// The databank engine: a key/value store over plain text files.
//
// A databank is a text file of single-byte characters whose lines end in
// CR LF (a reader also ends a line at a lone CR). A line holding "=" is an
// entry: its key is the text before the first "=", its value the text after
// it, both without surrounding blanks. See docs/databank-format.md.
//
// Every operation names its databank by a databank name, resolves it with
// ResolveDatabankPath, works straight on the file and closes what it opened
// before it returns. Operations share one module state (State()): the
// temporary directory, the run path, the path memo, the switches and the
// five cache tables. One thread at a time.
//
// Failures are thrown as databank::Error (platform::Error): it names the
// running operation, the step, the path and the system's error text. No
// operation catches a failure; what an operation changed before a failing
// step stays changed, but a databank file is never left partial: rewrites
// build the new content beside the file and move it into place atomically.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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
// Module state

// ReadCache and WriteCache slots identify their databank by resolved path.
struct ValueSlot {
  std::string path, stamp, key, value;
};
struct SerialCountSlot {
  std::string name, stamp, key;
  std::int32_t next = 0;
};
struct LineCountSlot {
  std::string name, stamp;
  std::int32_t count = 0;
};
struct LineSlot {
  std::string name, stamp;
  std::int32_t line = 0;
  EntryPair pair;
};

constexpr int kCacheSlots = 3;

struct ModuleState {
  std::string TempDir;   // swap files and names beginning with "\"
  std::string RunPath;   // base folder of names without ":"
  bool IoLogOn = false;
  bool CacheOff = false;
  bool WriteCacheOff = false;
  bool Initializing = false;
  std::string LastResolvedName, LastResolvedPath;
  std::string LastSwapPath;

  std::array<ValueSlot, kCacheSlots> ReadCache{};
  std::array<ValueSlot, kCacheSlots> WriteCache{};
  std::array<SerialCountSlot, kCacheSlots> SerialCountCache{};
  std::array<LineCountSlot, kCacheSlots> LineCountCache{};
  std::array<LineSlot, kCacheSlots> LineCache{};
  std::uint8_t ReadCacheNext = 0, WriteCacheNext = 0, SerialCountCacheNext = 0,
               LineCountCacheNext = 0, LineCacheNext = 0;
};

// The one module state of the process.
ModuleState& State();
// Back to the state at program start (every text empty, switches off,
// caches empty). Open channels are closed. For tests and for tools that
// run several independent sessions in one process.
void ResetState();

// ---------------------------------------------------------------------------
// Files, paths and the I/O log

// The path of a databank name. A name containing ":" is a path by itself;
// another name is placed under RunPath (when set); a path that then begins
// with "\" is placed under TempDir. The first resolution of a non-empty name
// runs InitDatabankAccess. One-entry memo keyed by the exact name.
std::string ResolveDatabankPath(const std::string& name);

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
// with the date, time and fraction of a second. Does not look at IoLogOn.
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

// ---------------------------------------------------------------------------
// Reading and writing values

// The trimmed value of `key` (found without regard to case) in the
// databank, or "" when the databank, the key or the value is missing. An
// entry with an empty value is removed on the way. Answers from WriteCache
// and ReadCache while the file's stamp is unchanged.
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

// The swap path of a databank: TempDir + "\DSP." + parent name + "." + file
// name + ".TMP". Waits while a file exists there; one that stays longer than
// 7 seconds is moved aside into TempDir (never deleted). Creates nothing.
std::string AllocateSwap(const std::string& name);

}  // namespace databank
