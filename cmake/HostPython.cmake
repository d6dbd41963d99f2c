# Finds the Python 3.8 interpreter the module is built for: the PYTHON setting
# (cache variable or environment), else a working python3.8 on PATH, else the
# newest 3.8 that pyenv knows. Sets HOST_PYTHON, HOST_PYTHON_INCLUDE and
# HOST_PYTHON_EXT_SUFFIX.

function(_host_python_works candidate out)
  execute_process(
    COMMAND "${candidate}" -c "import sys; print('%d.%d' % sys.version_info[:2])"
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND version STREQUAL "3.8")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(NOT HOST_PYTHON)
  if(PYTHON)
    set(HOST_PYTHON "${PYTHON}")
  elseif(DEFINED ENV{PYTHON} AND NOT "$ENV{PYTHON}" STREQUAL "")
    set(HOST_PYTHON "$ENV{PYTHON}")
  else()
    find_program(_path_python python3.8)
    if(_path_python)
      _host_python_works("${_path_python}" _ok)
      if(_ok)
        set(HOST_PYTHON "${_path_python}")
      endif()
    endif()
    if(NOT HOST_PYTHON)
      find_program(_pyenv pyenv)
      if(_pyenv)
        execute_process(COMMAND "${_pyenv}" versions --bare
          OUTPUT_VARIABLE _versions OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        string(REPLACE "\n" ";" _versions "${_versions}")
        set(_best "")
        foreach(v IN LISTS _versions)
          if(v MATCHES "^3\\.8\\.[0-9]+$")
            set(_best "${v}")
          endif()
        endforeach()
        if(_best)
          execute_process(COMMAND "${_pyenv}" prefix "${_best}"
            OUTPUT_VARIABLE _prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
          set(HOST_PYTHON "${_prefix}/bin/python3.8")
        endif()
      endif()
    endif()
  endif()
endif()

if(NOT HOST_PYTHON)
  message(FATAL_ERROR "No Python 3.8 found: set PYTHON to its interpreter")
endif()
_host_python_works("${HOST_PYTHON}" _ok)
if(NOT _ok)
  message(FATAL_ERROR "${HOST_PYTHON} is not a working Python 3.8")
endif()
set(HOST_PYTHON "${HOST_PYTHON}" CACHE FILEPATH "Python 3.8 interpreter the module is built for" FORCE)

execute_process(
  COMMAND "${HOST_PYTHON}" -c "import sysconfig; print(sysconfig.get_paths()['include']); print(sysconfig.get_config_var('EXT_SUFFIX'))"
  OUTPUT_VARIABLE _info OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" _info "${_info}")
list(GET _info 0 HOST_PYTHON_INCLUDE)
list(GET _info 1 HOST_PYTHON_EXT_SUFFIX)
message(STATUS "Python 3.8: ${HOST_PYTHON} (${HOST_PYTHON_EXT_SUFFIX})")
