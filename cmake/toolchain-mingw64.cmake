# Cross-compiles for 64-bit Windows with MinGW-w64 (GCC with POSIX threads, for std::thread).
# ZAT_MINGW_DEPS names the prefix that holds the cross-built OpenSSL and curl (scripts/windows/build-deps).
# Programs and tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZAT_MINGW_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ZAT_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 API; Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; windows.h
# without winsock.h (Asio brings winsock2.h), min/max macros or GDI (its ERROR macro clashes with ExitCode).
# GCC 12 at -O2 reports string concatenations that inline std::char_traits::copy as overlapping copies
# (-Wrestrict): a false positive of that release, not a fault of the code.
set(CMAKE_CXX_FLAGS_INIT
    "-include utility -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DNOGDI -Wno-restrict")
# One self-contained executable each: no MinGW runtime DLLs to place beside them under wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ZAT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZAT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZAT_WINE})
endif()
