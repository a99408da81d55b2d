// Sets and queries a databank through the installed engine and its text rules:
//   consumer PATH   (a databank path; on Linux with a drive letter, see OXU_DRIVES)
#include <iostream>

#include "databank/databank.h"
#include "databank/text.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    databank::Set(argv[1], "Colour", "blue");
    const std::string value = databank::Query(argv[1], databank::Trim(" colour "));
    std::cout << value << '\n';
    return value == "blue" ? 0 : 1;
  } catch (const databank::Error& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
}
