# Cross-compiling zeld for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# threading variant, which std::thread needs). Programs are linked statically
# (libgcc, libstdc++, winpthread), so each .exe runs on its own; entry points are
# the Unicode ones (wmain) and only the W forms of the Windows API are used.
# Test programs run under Wine (wine64) through CTest's cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELD_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELD_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZELD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Programs enter through wmain; set by the project (after the compiler checks,
# whose test programs have a plain main).
set(ZELD_WINDOWS_ENTRY_LINK_OPTION -municode)

# Debian does not put the Wine programs on PATH.
find_program(ZELD_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZELD_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELD_WINE64})
endif()
