# CHttpObj and CDownloadTask: the package download on libcurl.
halvex_add_library(halvex_download
  http_download.cc
  http_download_@PLATFORM@.cc)
target_link_libraries(halvex_download PUBLIC halvex_common PRIVATE CURL::libcurl)
if(HALVEX_INSECURE_TLS)
  target_compile_definitions(halvex_download PRIVATE HALVEX_INSECURE_TLS)
endif()
