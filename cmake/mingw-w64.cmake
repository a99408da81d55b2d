# Cross-compiles for 64-bit Windows with Debian's mingw-w64 and runs the
# results under Wine:
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DOXU_BUILD_INSTALLER=OFF
#
# The "-posix" compilers are used because the "-win32" variant has no
# std::thread. Programs are linked statically, so an .exe needs nothing
# but the system's own DLLs (KERNEL32, msvcrt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OXU_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OXU_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OXU_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OXU_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OXU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (ctest, gtest_discover_tests) run through Wine, started by
# wine-test.sh, which starts a program again only when Wine failed to start
# it. Debian's wine64 package keeps the loader out of PATH.
find_program(OXU_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(OXU_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine-test.sh ${OXU_WINE64})
endif()
