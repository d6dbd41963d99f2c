# The test-only probe module and the test registrations. Neither is installed.
# Each probe module links the same runtime units as the real module and sets
# up its own copy of the process-wide state, so runtime operations that the
# module's own surface does not reach can be driven from Python.
set(PROBE_OUT "${CMAKE_BINARY_DIR}/probe")
file(GLOB PROBE_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/probe/*_probe.cpp")
foreach(probe_source IN LISTS PROBE_SOURCES)
  get_filename_component(probe "${probe_source}" NAME_WE)
  add_library(_${probe} MODULE "${probe_source}")
  target_link_libraries(_${probe} PRIVATE vornlex_runtime ${CMAKE_DL_LIBS})
  target_include_directories(_${probe} PRIVATE "${CMAKE_SOURCE_DIR}/tests/probe")
  set_target_properties(_${probe} PROPERTIES
      PREFIX "" SUFFIX "${HOST_PYTHON_EXT_SUFFIX}"
      LIBRARY_OUTPUT_DIRECTORY "${PROBE_OUT}")
endforeach()

# The preload library that lets a test make the host report another version.
add_library(fake_version SHARED "${CMAKE_SOURCE_DIR}/tests/probe/fake_version.cpp")
target_compile_options(fake_version PRIVATE -Wall -Wextra -Werror)
target_link_libraries(fake_version PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(fake_version PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${PROBE_OUT}")

enable_testing()
set(TEST_ENV "PYTHONPATH=${VORNLEX_PACKAGE_ROOT}:${PROBE_OUT}:${CMAKE_SOURCE_DIR}/tests"
    "VORNLEX_PYTHON=${HOST_PYTHON}" "PYTHONDONTWRITEBYTECODE=1")
if(VORNLEX_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE ASAN_RT OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
    OUTPUT_VARIABLE UBSAN_RT OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The dynamic loader splits a preload list on spaces as well as colons.
  foreach(runtime "${ASAN_RT}" "${UBSAN_RT}")
    if(runtime MATCHES "[ \t:]")
      message(FATAL_ERROR "The sanitizer runtime ${runtime} has a space or colon in its path, "
                          "so it cannot be preloaded")
    endif()
  endforeach()
  # The interpreter is not instrumented: preload the runtimes, hand every
  # allocation to malloc so the sanitizer sees it, and leave leaks alone
  # (the interpreter keeps much alive until exit by design).
  list(APPEND TEST_ENV "LD_PRELOAD=${ASAN_RT}:${UBSAN_RT}" "PYTHONMALLOC=malloc"
       "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1"
       "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" "VORNLEX_SANITIZED=1")
  set(TEST_PREFIX "asan.")
else()
  set(TEST_PREFIX "")
endif()

file(GLOB TEST_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/test_*.py")
foreach(test_file IN LISTS TEST_FILES)
  get_filename_component(name "${test_file}" NAME_WE)
  add_test(NAME ${TEST_PREFIX}${name}
           COMMAND "${HOST_PYTHON}" -m unittest -v ${name}
           WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests")
  # unittest exits with 5 when it ran no case, which 3.12.1 does when every
  # case of a file is skipped: a skip to CTest; the test command's summary
  # still fails a file that skipped nothing either.
  set_tests_properties(${TEST_PREFIX}${name} PROPERTIES ENVIRONMENT "${TEST_ENV}" TIMEOUT 1500
                       SKIP_RETURN_CODE 5)
endforeach()
