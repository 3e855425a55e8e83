# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compilers, in
# their POSIX thread model (the one with std::thread and std::jthread).
# Programs link everything but Qt statically, so only Qt's libraries (and the
# compiler runtimes they bring) go beside them.
#
# The Windows libraries (Qt, libcurl on Schannel, libzip, RE2, nlohmann-json)
# come from the prefix scripts/windows-deps builds, given as
# -DTORVAN_WINDEPS_PREFIX=<folder>; Qt's build tools are the build machine's
# own Qt 6.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TORVAN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TORVAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TORVAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TORVAN_MINGW_TRIPLE}-windres)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TORVAN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TORVAN_WINDEPS_PREFIX)
if(TORVAN_WINDEPS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TORVAN_WINDEPS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${TORVAN_WINDEPS_PREFIX})
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  set(ENV{PKG_CONFIG_LIBDIR} ${TORVAN_WINDEPS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
# zlib as a static library: CMake would otherwise take the DLL's import library.
if(EXISTS /usr/${TORVAN_MINGW_TRIPLE}/lib/libz.a)
  set(ZLIB_LIBRARY /usr/${TORVAN_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "")
  set(ZLIB_INCLUDE_DIR /usr/${TORVAN_MINGW_TRIPLE}/include CACHE PATH "")
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
