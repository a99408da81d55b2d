// The commands of the `databank` tool: one row per engine operation.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace databank_tool {

struct Command {
  const char* name;     // the operation's name in lower case with hyphens
  const char* args;     // for the help text, e.g. "NAME KEY"
  int min_args, max_args;
  const char* summary;
  // Runs the operation and returns its result line ("ok" when it has none).
  std::string (*run)(const std::vector<std::string>& args);
};

std::span<const Command> Commands();
const Command* FindCommand(const std::string& name);

}  // namespace databank_tool
