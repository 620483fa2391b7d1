# Third-party libraries. Native builds use Debian's -dev packages, and minizip built from Debian's
# zlib source into HALVEX_NATIVE_DEPS; the win32 build uses the static libraries
# scripts/build_deps.sh puts into HALVEX_WIN32_DEPS.

# Certificates and host names of download servers are checked. ON builds the old unchecked
# transfers back in, for test set-ups and deployments whose servers cannot present a valid
# certificate; never for a release, where it would let anyone on the network hand every
# client a package of their own.
option(HALVEX_INSECURE_TLS "Accept any server certificate and host name on downloads" OFF)
string(TOLOWER "${CMAKE_BUILD_TYPE}" _halvex_build_type)
if(HALVEX_INSECURE_TLS AND _halvex_build_type STREQUAL "release")
  message(FATAL_ERROR "HALVEX_INSECURE_TLS=ON switches off the download's certificate checks "
    "and is refused for a Release build (CMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}).")
endif()
unset(_halvex_build_type)

# RapidJSON is header-only and the same headers serve both targets. The cross build must not
# see the rest of /usr/include, so it gets a folder holding only the rapidjson headers.
find_path(HALVEX_RAPIDJSON_DIR rapidjson/document.h
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_rapidjson_include "${CMAKE_CURRENT_BINARY_DIR}/third_party/rapidjson-include")
if(NOT EXISTS "${_rapidjson_include}/rapidjson")
  file(MAKE_DIRECTORY "${_rapidjson_include}")
  file(CREATE_LINK "${HALVEX_RAPIDJSON_DIR}/rapidjson" "${_rapidjson_include}/rapidjson" SYMBOLIC)
endif()
add_library(halvex_rapidjson INTERFACE)
target_include_directories(halvex_rapidjson SYSTEM INTERFACE "${_rapidjson_include}")
# RapidJSON's checks of its own throw instead of asserting, in every build type: input can reach
# some of them. Every translation unit that uses it includes our definition first.
target_compile_options(halvex_rapidjson INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include \"${PROJECT_SOURCE_DIR}/src/common/rapidjson_config.h\">")

if(NOT WIN32)
  find_package(X11 REQUIRED)
endif()

# Windows resources: the manifest, the icon group and the version (src/common/version_info.rc) of
# each program.
function(halvex_add_resources target kind)
  if(WIN32)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/${kind}/${kind}.rc")
  endif()
endfunction()

# libcurl for the package download; a SHA-256 provider for checking the finished package.
# Native: Debian's libcurl (OpenSSL) and libcrypto. win32: the static libcurl with Schannel
# from HALVEX_WIN32_DEPS (its package brings ws2_32, crypt32, bcrypt) and CNG for the hash.
if(WIN32)
  find_package(CURL CONFIG REQUIRED)
  set(HALVEX_CRYPTO_LIBS bcrypt)
else()
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  set(HALVEX_CRYPTO_LIBS OpenSSL::Crypto)
  # libproxy for the desktop's proxy settings and PAC scripts (the download's route finder).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0)
endif()

# libsodium for the Ed25519 release signatures, linked only by the release library (and so by
# the updater and the release tool). Native: Debian's libsodium-dev. win32: the static library
# scripts/build_deps.sh builds from Debian's libsodium source package into HALVEX_WIN32_DEPS;
# its headers then must not ask for a DLL's imports.
find_path(HALVEX_SODIUM_INCLUDE_DIR sodium.h REQUIRED)
if(WIN32)
  find_library(HALVEX_SODIUM_LIBRARY NAMES libsodium.a REQUIRED)
else()
  find_library(HALVEX_SODIUM_LIBRARY NAMES sodium REQUIRED)
endif()
add_library(halvex_sodium INTERFACE)
target_include_directories(halvex_sodium SYSTEM INTERFACE "${HALVEX_SODIUM_INCLUDE_DIR}")
target_link_libraries(halvex_sodium INTERFACE "${HALVEX_SODIUM_LIBRARY}")
if(WIN32)
  # Its random source is RtlGenRandom (advapi32).
  target_compile_definitions(halvex_sodium INTERFACE SODIUM_STATIC)
  target_link_libraries(halvex_sodium INTERFACE advapi32)
endif()

# libzstd for delta packages: the release tool writes patches against the previous release's
# files, the updater applies them against the installed ones. Native: Debian's libzstd-dev.
# win32: the static library scripts/build_deps.sh builds from Debian's libzstd source package.
find_path(HALVEX_ZSTD_INCLUDE_DIR zstd.h REQUIRED)
if(WIN32)
  find_library(HALVEX_ZSTD_LIBRARY NAMES libzstd.a REQUIRED)
else()
  find_library(HALVEX_ZSTD_LIBRARY NAMES zstd REQUIRED)
endif()
add_library(halvex_zstd INTERFACE)
target_include_directories(halvex_zstd SYSTEM INTERFACE "${HALVEX_ZSTD_INCLUDE_DIR}")
target_link_libraries(halvex_zstd INTERFACE "${HALVEX_ZSTD_LIBRARY}")

# zlib (the backup's DEFLATE) and minizip (extraction). zlib: Debian's zlib1g-dev natively, the
# mingw-w64 sysroot's for win32. minizip on both targets comes from Debian's zlib source package,
# built by scripts/build_deps.sh: Debian's own libminizip misreads the Zip64 fields of the
# central directory on 64-bit Linux.
find_package(ZLIB REQUIRED)
if(WIN32)
  find_path(HALVEX_MINIZIP_INCLUDE_DIR minizip/unzip.h REQUIRED)
  find_library(HALVEX_MINIZIP_LIBRARY NAMES libminizip.a minizip REQUIRED)
  add_library(halvex_minizip INTERFACE)
  target_include_directories(halvex_minizip SYSTEM INTERFACE "${HALVEX_MINIZIP_INCLUDE_DIR}")
  target_link_libraries(halvex_minizip INTERFACE "${HALVEX_MINIZIP_LIBRARY}" ZLIB::ZLIB)
else()
  if(DEFINED ENV{HALVEX_DEPS_CACHE} AND NOT "$ENV{HALVEX_DEPS_CACHE}" STREQUAL "")
    set(_halvex_deps_cache "$ENV{HALVEX_DEPS_CACHE}")
  else()
    set(_halvex_deps_cache "$ENV{HOME}/.cache/halvex-deps")
  endif()
  set(HALVEX_NATIVE_DEPS "${_halvex_deps_cache}/native-${CMAKE_HOST_SYSTEM_PROCESSOR}" CACHE PATH
      "Prefix with the native libraries built from Debian sources (scripts/build_deps.sh)")
  unset(_halvex_deps_cache)
  # Sanitizer and fuzzer builds compile minizip with their own flags, so that its reading of
  # hostile archives is checked too; other builds link the cached library.
  option(HALVEX_MINIZIP_FROM_SOURCE "Compile minizip's reader from the cached sources" OFF)
  set(_minizip_missing "run scripts/build_deps.sh to build it into ${HALVEX_NATIVE_DEPS}")
  if(HALVEX_MINIZIP_FROM_SOURCE)
    set(_minizip_src "${HALVEX_NATIVE_DEPS}/src/minizip")
    if(NOT EXISTS "${_minizip_src}/unzip.c" OR NOT EXISTS "${_minizip_src}/ioapi.c")
      message(FATAL_ERROR "minizip's sources are missing: ${_minizip_missing}")
    endif()
    add_library(halvex_minizip STATIC "${_minizip_src}/ioapi.c" "${_minizip_src}/unzip.c")
    target_include_directories(halvex_minizip SYSTEM PUBLIC "${HALVEX_NATIVE_DEPS}/include")
    target_link_libraries(halvex_minizip PUBLIC ZLIB::ZLIB)
    # Someone else's code: its warnings are not ours to fix.
    target_compile_options(halvex_minizip PRIVATE -w)
    unset(_minizip_src)
  else()
    # Only this prefix: Debian's libminizip-dev must never be taken. (Cache names of their
    # own, too: a build folder configured earlier still holds the old ones, set to Debian's.)
    find_path(HALVEX_NATIVE_MINIZIP_INCLUDE_DIR minizip/unzip.h
      PATHS "${HALVEX_NATIVE_DEPS}/include" NO_DEFAULT_PATH)
    find_library(HALVEX_NATIVE_MINIZIP_LIBRARY NAMES libminizip.a
      PATHS "${HALVEX_NATIVE_DEPS}/lib" NO_DEFAULT_PATH)
    if(NOT HALVEX_NATIVE_MINIZIP_INCLUDE_DIR OR NOT HALVEX_NATIVE_MINIZIP_LIBRARY)
      message(FATAL_ERROR "minizip is missing: ${_minizip_missing}")
    endif()
    add_library(halvex_minizip INTERFACE)
    target_include_directories(halvex_minizip SYSTEM INTERFACE
      "${HALVEX_NATIVE_MINIZIP_INCLUDE_DIR}")
    target_link_libraries(halvex_minizip INTERFACE
      "${HALVEX_NATIVE_MINIZIP_LIBRARY}" ZLIB::ZLIB)
  endif()
  unset(_minizip_missing)
endif()
