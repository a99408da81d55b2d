// databank: runs databank engine operations from the command line.
//
//   databank [--log | --log-preserve] COMMAND ARG...
//   databank [--log | --log-preserve] --batch   < commands
//
// In batch mode each input line is a command and its arguments separated by
// TAB characters; all lines run in one process, so caches, the path memo and
// the switches carry over. One result line per command; a failing command
// prints "error: " and the message, and the batch goes on.
// Exit status: 0 all went well, 1 a command failed, 2 bad usage.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "tools/databank/commands.h"

namespace {

enum Status { kOk = 0, kFailed = 1, kUsage = 2 };

void PrintHelp(std::ostream& out) {
  out << "usage: databank [--log | --log-preserve] COMMAND ARG...\n"
         "       databank [--log | --log-preserve] --batch   (TAB-separated commands on standard input)\n"
         "       databank --help | --version\n"
         "\n"
         "--log            switch the I/O log on first (the old log is deleted)\n"
         "--log-preserve   switch the I/O log on first, keeping the old log as Database_IO.log.x\n"
         "\n"
         "Commands:\n";
  for (const auto& c : databank_tool::Commands()) {
    std::string head = std::string(c.name) + (*c.args ? " " : "") + c.args;
    out << "  " << head;
    for (std::size_t i = head.size(); i < 40; ++i) out << ' ';
    out << ' ' << c.summary << '\n';
  }
}

// Runs one command; writes its result line to `out`. Errors go to `err`.
Status Run(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  const auto* command = databank_tool::FindCommand(words[0]);
  if (!command) {
    err << "error: unknown command \"" << words[0] << "\" (see databank --help)\n";
    return kUsage;
  }
  int n = static_cast<int>(words.size()) - 1;
  if (n < command->min_args || n > command->max_args) {
    err << "error: usage: " << command->name << (*command->args ? " " : "") << command->args << '\n';
    return kUsage;
  }
  try {
    std::vector<std::string> args(words.begin() + 1, words.end());
    out << command->run(args) << '\n';
  } catch (const std::exception& e) {
    err << "error: " << e.what() << '\n';
    return kFailed;
  }
  // An answer that never reached its reader (a full disk, a closed pipe)
  // is a failure of the command, whatever the engine did.
  if (!out.flush()) {
    out.clear();
    std::cerr << "error: could not write the answer of \"" << command->name << "\" to standard output\n";
    return kFailed;
  }
  return kOk;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return words;
}

Status RunBatch() {
  Status worst = kOk;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Status s = Run(SplitTabs(line), std::cout, std::cout);
    if (!std::cout.flush()) {
      std::cout.clear();
      std::cerr << "error: could not write to standard output\n";
      s = kFailed;
    }
    if (s > worst) worst = s;
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) {
    PrintHelp(std::cerr);
    return kUsage;
  }
  if (words[0] == "--help" || words[0] == "-h") {
    PrintHelp(std::cout);
    return kOk;
  }
  if (words[0] == "--version") {
    std::cout << "databank " OXU_VERSION "\n";
    return std::cout.flush() ? kOk : kFailed;
  }
  std::size_t first = 0;
  if (words[0] == "--log" || words[0] == "--log-preserve") {
    try {
      databank::StartIoLog(words[0] == "--log-preserve");
    } catch (const std::exception& e) {
      std::cerr << "error: " << e.what() << '\n';
      return kFailed;
    }
    first = 1;
  }
  if (first >= words.size()) {
    std::cerr << "error: no command given (see databank --help)\n";
    return kUsage;
  }
  if (words[first] == "--batch") {
    if (first + 1 != words.size()) {
      std::cerr << "error: --batch takes no arguments; the commands come on standard input\n";
      return kUsage;
    }
    return RunBatch();
  }
  if (words[first].rfind("--", 0) == 0) {
    std::cerr << "error: unknown option \"" << words[first] << "\" (see databank --help)\n";
    return kUsage;
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
  return Run(words, std::cout, std::cerr);
}
