# Cross-build for 32-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-i686).
#   cmake --preset windows      (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake)
# The posix thread model gives std::mutex and std::thread; everything is
# linked statically, so the programs and PELIDOR.DLL need only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_mingw i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# CTest runs the test programs under Wine when it is installed. The caller
# provides the prefix (WINEPREFIX, WINEARCH=win32): see scripts/test-windows.
find_program(PELIDOR_WINE NAMES wine wine-stable)
if(PELIDOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELIDOR_WINE})
endif()
