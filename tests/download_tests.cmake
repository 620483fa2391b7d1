# The package download's tests, with the HTTP server they drive (built here as a library of
# its own, halvex_http_test_server, beside halvex_test_support).
find_package(Threads REQUIRED)
add_library(halvex_http_test_server STATIC
  support/http_test_server.cc
  support/http_test_server_${HALVEX_PLATFORM_SUFFIX}.cc)
target_include_directories(halvex_http_test_server PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(halvex_http_test_server
  PUBLIC halvex_common Threads::Threads PRIVATE halvex_flags)
if(WIN32)
  target_link_libraries(halvex_http_test_server PUBLIC ws2_32)
endif()

set(download_tests
  ${src}/updater/http_download_unittest.cc)
if(NOT WIN32)
  # Full disk, TLS and the stock server: they need Linux processes (nginx, openssl, fork).
  list(APPEND download_tests ${src}/updater/http_download_posix_unittest.cc)
endif()
halvex_unittests(halvex_download_unittests
  SOURCES ${download_tests}
  LIBS halvex_download halvex_http_test_server)
if(HALVEX_INSECURE_TLS)
  # The certificate tests then expect what the unchecked build does.
  target_compile_definitions(halvex_download_unittests PRIVATE HALVEX_INSECURE_TLS)
endif()
