# CMake toolchain file: cross-compile for 32-bit Windows with Debian's mingw-w64 (i686).
#
#   cmake -S . -B build-win32 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         [-DHALVEX_WIN32_DEPS=/path/to/win32-i686]
#
# The "-posix" compiler variants are used on purpose: the default (win32 thread model)
# i686 g++ on Debian has no std::thread / std::mutex. Everything is linked statically
# (libgcc, libstdc++, winpthread), so the produced .exe files need no mingw DLL next to them.
#
# Libraries and headers are searched in the mingw-w64 sysroot (/usr/i686-w64-mingw32, which
# holds zlib from libz-mingw-w64-dev) and in the third-party prefix built by
# scripts/build_deps.sh (HALVEX_WIN32_DEPS); programs are taken from the host.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(HALVEX_MINGW_TRIPLET i686-w64-mingw32)

set(CMAKE_C_COMPILER   ${HALVEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${HALVEX_MINGW_TRIPLET}-windres)

# The "-posix" suffix hides the binutils prefix from CMake's auto-detection, so name them.
find_program(CMAKE_AR      NAMES ${HALVEX_MINGW_TRIPLET}-ar      NO_CMAKE_FIND_ROOT_PATH)
find_program(CMAKE_RANLIB  NAMES ${HALVEX_MINGW_TRIPLET}-ranlib  NO_CMAKE_FIND_ROOT_PATH)
find_program(CMAKE_NM      NAMES ${HALVEX_MINGW_TRIPLET}-nm      NO_CMAKE_FIND_ROOT_PATH)
find_program(CMAKE_OBJDUMP NAMES ${HALVEX_MINGW_TRIPLET}-objdump NO_CMAKE_FIND_ROOT_PATH)
find_program(CMAKE_STRIP   NAMES ${HALVEX_MINGW_TRIPLET}-strip   NO_CMAKE_FIND_ROOT_PATH)

# Prefix holding the statically built third-party libraries (curl, minizip, pugixml,
# googletest). Same default as scripts/build_deps.sh.
if(DEFINED ENV{HALVEX_DEPS_CACHE} AND NOT "$ENV{HALVEX_DEPS_CACHE}" STREQUAL "")
  set(_halvex_deps_default "$ENV{HALVEX_DEPS_CACHE}/win32-i686")
else()
  set(_halvex_deps_default "$ENV{HOME}/.cache/halvex-deps/win32-i686")
endif()
set(HALVEX_WIN32_DEPS "${_halvex_deps_default}" CACHE PATH
    "Prefix with the static win32-i686 third-party libraries (built by scripts/build_deps.sh)")
unset(_halvex_deps_default)
# try_compile() projects re-read this file; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALVEX_WIN32_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${HALVEX_MINGW_TRIPLET} "${HALVEX_WIN32_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The sysroot has both libz.a and libz.dll.a; make FindZLIB pick the static one.
set(ZLIB_USE_STATIC_LIBS ON)

# Fully static runtime: libgcc, libstdc++ and winpthread are linked into every binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Run cross-built programs (add_test, gtest_discover_tests, try_run) through Wine.
# Pass -DCMAKE_CROSSCOMPILING_EMULATOR= (empty) to turn this off.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(HALVEX_WINE_PROGRAM NAMES wine NO_CMAKE_FIND_ROOT_PATH)
  if(HALVEX_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${HALVEX_WINE_PROGRAM}")
  endif()
endif()
