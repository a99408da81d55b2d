// Holds a file open the way a running program holds its own files: reading,
// with others allowed to read and write it but not to delete or rename it,
// until a line (or the end) comes on standard input. Says "open" when it
// holds the file, "failed <error>" when it cannot.
//
//   hold_open.exe FILE
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: hold_open FILE\n", stderr);
    return 2;
  }
  HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("failed %lu\n", ::GetLastError());
    return 1;
  }
  std::puts("open");
  std::fflush(stdout);
  std::getchar();
  ::CloseHandle(file);
  return 0;
}
