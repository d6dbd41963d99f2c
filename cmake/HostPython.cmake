# Finds the Python interpreter the module is built for and sets HOST_PYTHON
# (the interpreter's own executable, cached), HOST_PYTHON_SERIES,
# HOST_PYTHON_INCLUDE and HOST_PYTHON_EXT_SUFFIX.
#
# The interpreter asked for is the PYTHON setting (-DPYTHON=..., used once and
# not kept, else the PYTHON environment variable); without one the tree keeps
# the interpreter it was configured for, and a new tree takes the oldest
# supported series this machine has. Finding and resolving an interpreter is
# scripts/find_python.sh's, which the scripts use too: whatever names the
# interpreter (a launcher script such as pyenv's included) is resolved to the
# interpreter's sys.executable, so the build and the tests run the same one.

set(_find_python "${CMAKE_CURRENT_LIST_DIR}/../scripts/find_python.sh")
find_program(HOST_PYTHON_BASH bash)
mark_as_advanced(HOST_PYTHON_BASH)
if(NOT HOST_PYTHON_BASH)
  message(FATAL_ERROR "bash is needed to find the Python interpreter (scripts/find_python.sh)")
endif()

# Runs scripts/find_python.sh with the arguments; sets <out> to its output
# (empty when it fails) and <out>_ERROR to what it said on failure.
function(_host_python_find out)
  execute_process(COMMAND "${HOST_PYTHON_BASH}" "${_find_python}" ${ARGN}
    OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    set(output "")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
  set(${out}_ERROR "${error}" PARENT_SCOPE)
endfunction()

# Sets <out>_SERIES and <out>_EXECUTABLE from a "SERIES EXECUTABLE" line;
# both are empty for an empty one.
function(_host_python_split facts out)
  set(series "")
  set(executable "")
  if(facts MATCHES "^([0-9]+\\.[0-9]+) (.+)$")
    set(series "${CMAKE_MATCH_1}")
    set(executable "${CMAKE_MATCH_2}")
  endif()
  set(${out}_SERIES "${series}" PARENT_SCOPE)
  set(${out}_EXECUTABLE "${executable}" PARENT_SCOPE)
endfunction()

# Sets <out>_SERIES and <out>_EXECUTABLE for a command that runs a Python
# interpreter; both are empty when it does not run.
function(_host_python_facts candidate out)
  _host_python_find(facts --resolve "${candidate}")
  _host_python_split("${facts}" found)
  set(${out}_SERIES "${found_SERIES}" PARENT_SCOPE)
  set(${out}_EXECUTABLE "${found_EXECUTABLE}" PARENT_SCOPE)
endfunction()

_host_python_find(HOST_PYTHON_SUPPORTED --supported)
separate_arguments(HOST_PYTHON_SUPPORTED UNIX_COMMAND "${HOST_PYTHON_SUPPORTED}")

set(_requested "")
if(DEFINED PYTHON AND NOT PYTHON STREQUAL "")
  set(_requested "${PYTHON}")
elseif(DEFINED ENV{PYTHON} AND NOT "$ENV{PYTHON}" STREQUAL "")
  set(_requested "$ENV{PYTHON}")
endif()
# A -DPYTHON setting is a request for this configure run only: kept in the
# cache, it would silently outweigh a later PYTHON environment setting.
unset(PYTHON CACHE)

if(_requested)
  _host_python_facts("${_requested}" _host)
  if(NOT _host_EXECUTABLE)
    message(FATAL_ERROR "PYTHON=${_requested} does not run a Python interpreter")
  endif()
elseif(HOST_PYTHON)
  _host_python_facts("${HOST_PYTHON}" _host)
  if(NOT _host_EXECUTABLE)
    message(FATAL_ERROR "${HOST_PYTHON}, the interpreter this build tree was configured for, "
                        "no longer runs: configure again with -DPYTHON=<interpreter>, "
                        "or remove ${CMAKE_BINARY_DIR}")
  endif()
else()
  _host_python_find(_found --default)
  if(NOT _found)
    message(FATAL_ERROR "${_found_ERROR}")
  endif()
  _host_python_split("${_found}" _host)
endif()

if(NOT _host_SERIES IN_LIST HOST_PYTHON_SUPPORTED)
  list(JOIN HOST_PYTHON_SUPPORTED ", " _supported)
  message(FATAL_ERROR "${_host_EXECUTABLE} is Python ${_host_SERIES}; "
                      "the module builds for Python ${_supported}")
endif()
if(HOST_PYTHON AND NOT HOST_PYTHON STREQUAL _host_EXECUTABLE)
  message(STATUS "Interpreter changed from ${HOST_PYTHON}: reconfiguring for ${_host_EXECUTABLE}")
endif()
set(HOST_PYTHON "${_host_EXECUTABLE}" CACHE FILEPATH
    "Python interpreter the module is built for (its own executable)" FORCE)
set(HOST_PYTHON_SERIES "${_host_SERIES}")

execute_process(
  COMMAND "${HOST_PYTHON}" -c "import sysconfig; print(sysconfig.get_paths()['include']); print(sysconfig.get_config_var('EXT_SUFFIX'))"
  OUTPUT_VARIABLE _info OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" _info "${_info}")
list(GET _info 0 HOST_PYTHON_INCLUDE)
list(GET _info 1 HOST_PYTHON_EXT_SUFFIX)
if(NOT EXISTS "${HOST_PYTHON_INCLUDE}/Python.h")
  message(FATAL_ERROR "${HOST_PYTHON} has no headers (no ${HOST_PYTHON_INCLUDE}/Python.h): "
                      "install its development package (for Debian's own python3: "
                      "apt-get install python3-dev)")
endif()
message(STATUS "Python ${HOST_PYTHON_SERIES}: ${HOST_PYTHON} (${HOST_PYTHON_EXT_SUFFIX})")
