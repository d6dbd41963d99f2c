# Finds the Python interpreter the module is built for and sets HOST_PYTHON
# (the interpreter's own executable, cached), HOST_PYTHON_SERIES,
# HOST_PYTHON_INCLUDE and HOST_PYTHON_EXT_SUFFIX.
#
# The interpreter asked for is the PYTHON setting (-DPYTHON=..., used once and
# not kept, else the PYTHON environment variable); without one the tree keeps
# the interpreter it was configured for, and a new tree takes a working
# python3.8 on PATH, else the newest 3.8 that pyenv knows. Whatever names the
# interpreter (a launcher script such as pyenv's included) is resolved to the
# interpreter's sys.executable, so the build and the tests run the same one.

set(HOST_PYTHON_SUPPORTED 3.8 3.9 3.10 3.11 3.12 3.13)

# Sets <out>_SERIES and <out>_EXECUTABLE for a command that runs a Python
# interpreter; both are empty when it does not run.
function(_host_python_facts candidate out)
  execute_process(
    COMMAND "${candidate}" -c "import sys; print('%d.%d' % sys.version_info[:2]); print(sys.executable)"
    OUTPUT_VARIABLE facts OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc ERROR_QUIET)
  set(series "")
  set(executable "")
  if(rc EQUAL 0)
    string(REPLACE "\n" ";" facts "${facts}")
    list(LENGTH facts count)
    if(count EQUAL 2)
      list(GET facts 0 series)
      list(GET facts 1 executable)
    endif()
  endif()
  set(${out}_SERIES "${series}" PARENT_SCOPE)
  set(${out}_EXECUTABLE "${executable}" PARENT_SCOPE)
endfunction()

# Sets <out> to candidate when it runs as Python 3.8.
function(_host_python_if_38 candidate out)
  _host_python_facts("${candidate}" _candidate)
  if(_candidate_SERIES STREQUAL "3.8")
    set(${out} "${candidate}" PARENT_SCOPE)
  endif()
endfunction()

function(_host_python_search out)
  set(found "")
  find_program(_path_python python3.8)
  if(_path_python)
    _host_python_if_38("${_path_python}" found)
  endif()
  unset(_path_python CACHE)
  if(NOT found)
    find_program(_pyenv pyenv)
    if(_pyenv)
      execute_process(COMMAND "${_pyenv}" versions --bare
        OUTPUT_VARIABLE versions OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      string(REPLACE "\n" ";" versions "${versions}")
      list(FILTER versions INCLUDE REGEX "^3\\.8\\.[0-9]+$")
      list(SORT versions COMPARE NATURAL)
      if(versions)
        list(GET versions -1 newest)
        execute_process(COMMAND "${_pyenv}" prefix "${newest}"
          OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE
          RESULT_VARIABLE prefix_rc ERROR_QUIET)
        if(prefix_rc EQUAL 0)
          _host_python_if_38("${prefix}/bin/python3.8" found)
        endif()
      endif()
    endif()
    unset(_pyenv CACHE)
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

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
  _host_python_search(_found)
  if(NOT _found)
    message(FATAL_ERROR "No Python 3.8 found: set PYTHON to the interpreter to build for")
  endif()
  _host_python_facts("${_found}" _host)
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
                      "install its development package")
endif()
message(STATUS "Python ${HOST_PYTHON_SERIES}: ${HOST_PYTHON} (${HOST_PYTHON_EXT_SUFFIX})")
