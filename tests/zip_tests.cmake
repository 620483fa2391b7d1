# Unit tests of the archive component (halvex_zip). The cross-checks with Info-ZIP, bsdtar, 7z
# and Python's zipfile run on Linux only, where those tools are.
set(zip_tests
  ${src}/updater/zip_file_unittest.cc
  ${src}/updater/zip_writer_unittest.cc
  ${src}/updater/zip_test_archive.cc)
if(NOT WIN32)
  list(APPEND zip_tests
    ${src}/updater/zip_file_posix_unittest.cc
    ${src}/updater/zip_file_crosscheck_posix_unittest.cc)
endif()
halvex_unittests(halvex_zip_unittests SOURCES ${zip_tests} LIBS halvex_zip halvex_minizip)
