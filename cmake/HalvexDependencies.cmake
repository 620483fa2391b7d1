# Third-party libraries. Native builds use Debian's -dev packages; the win32 build uses the
# static libraries scripts/build_win32_deps.sh puts into HALVEX_WIN32_DEPS.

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

if(NOT WIN32)
  find_package(X11 REQUIRED)
endif()

# Windows resources: the manifest and the icon group of each program.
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
endif()
# Certificates and host names of download servers are checked. ON builds the old unchecked
# transfers back in, for deployments whose servers cannot present a valid certificate.
option(HALVEX_INSECURE_TLS "Accept any server certificate and host name on downloads" OFF)

# zlib (the backup's DEFLATE) and minizip (extraction): Debian's packages natively; for win32
# zlib from the mingw-w64 sysroot and the static minizip from HALVEX_WIN32_DEPS.
if(NOT TARGET halvex_minizip)
  find_package(ZLIB REQUIRED)
  find_path(HALVEX_MINIZIP_INCLUDE_DIR minizip/unzip.h REQUIRED)
  if(WIN32)
    find_library(HALVEX_MINIZIP_LIBRARY NAMES libminizip.a minizip REQUIRED)
  else()
    find_library(HALVEX_MINIZIP_LIBRARY NAMES minizip REQUIRED)
  endif()
  add_library(halvex_minizip INTERFACE)
  target_include_directories(halvex_minizip SYSTEM INTERFACE "${HALVEX_MINIZIP_INCLUDE_DIR}")
  target_link_libraries(halvex_minizip INTERFACE "${HALVEX_MINIZIP_LIBRARY}" ZLIB::ZLIB)
endif()
