// The installer's own files, which no component may overwrite: the
// function-server databank, the record of a destination, the write locks of
// the databank engine (".oxu.lock") and the installation logs. A component
// that ships a file of such a name would otherwise replace it, and
// uninstalling that component would delete it.
#pragma once

#include <map>
#include <string>

namespace installer {

class OwnFiles {
 public:
  // `what` says what the file at `path` (an engine path; it need not exist)
  // is: "the function-server databank", ...
  void Add(const std::string& path, const std::string& what);
  // What `target` would overwrite when it is one of the files added, or a
  // write lock (by its name, in any folder); "" when it is none. Where the
  // files really lie decides (links followed, letter case and spelling
  // aside), so no other spelling of them passes. Never throws but for memory.
  std::string WhatIs(const std::string& target);

 private:
  // The text by which files are told apart: the real path of the folder
  // (each folder resolved once) and the name, by PathKey.
  std::string Key(const std::string& path);

  std::map<std::string, std::string> real_folders_;  // folder text -> its real path ("" when unknown)
  std::map<std::string, std::string> own_;            // Key -> what it is
};

}  // namespace installer
