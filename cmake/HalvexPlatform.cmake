# Target facts and flags shared by every library and program of the tree.

if(WIN32)
  set(HALVEX_PLATFORM_SUFFIX win)
  set(HALVEX_EXE_SUFFIX ".exe")
else()
  set(HALVEX_PLATFORM_SUFFIX posix)
  set(HALVEX_EXE_SUFFIX "")
endif()

add_library(halvex_flags INTERFACE)
target_compile_options(halvex_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
if(WIN32)
  # Unicode Win32 API throughout; no min/max macros; Vista and later.
  target_compile_definitions(halvex_flags INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0600 WINVER=0x0600)
  # Self-contained executables: nothing of the toolchain's runtime has to ship beside them.
  target_link_options(halvex_flags INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# halvex_add_library(name sources...) adds a static library of the tree. A source that has a
# variant per target is named foo_${HALVEX_PLATFORM_SUFFIX}.cc (foo_win.cc, foo_posix.cc).
function(halvex_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE halvex_flags)
endfunction()

# halvex_add_program(name sources...) adds one of the shipped programs: a GUI-subsystem
# executable with a Unicode entry point on Windows, a plain executable on Linux.
function(halvex_add_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE halvex_flags)
  if(WIN32)
    target_link_options(${name} PRIVATE -municode -mwindows)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
endfunction()
