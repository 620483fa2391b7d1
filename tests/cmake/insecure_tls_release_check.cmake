# cmake -DSOURCE=<tree> -DWORK=<scratch folder> -P insecure_tls_release_check.cmake
#
# Configures the tree with HALVEX_INSECURE_TLS=ON for several build types: a Release build
# must be refused with the option's own message, any other type must configure.

foreach(case "Release;refused" "release;refused" "RelWithDebInfo;configured")
  list(GET case 0 build_type)
  list(GET case 1 expected)
  set(binary "${WORK}/${build_type}")
  file(REMOVE_RECURSE "${binary}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${binary}" -G Ninja
      "-DCMAKE_BUILD_TYPE=${build_type}" -DHALVEX_INSECURE_TLS=ON -DHALVEX_BUILD_TESTS=OFF
    RESULT_VARIABLE code
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${binary}")
  if(expected STREQUAL "refused")
    if(code EQUAL 0)
      message(FATAL_ERROR "${build_type}: configured with HALVEX_INSECURE_TLS=ON")
    endif()
    if(NOT err MATCHES "HALVEX_INSECURE_TLS=ON switches off")
      message(FATAL_ERROR "${build_type}: refused, but not by the option's check:\n${err}")
    endif()
  elseif(NOT code EQUAL 0)
    message(FATAL_ERROR "${build_type}: did not configure:\n${out}\n${err}")
  endif()
  message(STATUS "${build_type}: ${expected}")
endforeach()
