# The archive component (CZipFile): our own DEFLATE writer on zlib, extraction through
# minizip. Included by this folder's CMakeLists.txt.
halvex_add_library(halvex_zip
  zip_extract.cc
  zip_file.cc
  zip_format.cc
  zip_io_@PLATFORM@.cc
  zip_tree.cc
  zip_writer.cc)
target_link_libraries(halvex_zip PUBLIC halvex_common PRIVATE halvex_minizip)
if(NOT WIN32)
  # The writer compresses the next file on a thread of its own.
  find_package(Threads REQUIRED)
  target_link_libraries(halvex_zip PRIVATE Threads::Threads)
endif()
