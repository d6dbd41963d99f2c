// Argument binding for the module's two-parameter entry functions: positional
// arguments first, then missing parameters by name with the stored hash, then
// ParseKeywords for whatever keywords are left. Nothing is allocated.
#pragma once

#include <Python.h>

#include "runtime/ref.h"

namespace vornlex {

// A null-terminated list of string-constant slots, in declaration order.
using ParameterNames = PyObject** const*;

// Which of the three failure points of a binding failed.
enum class BindFailure {
  none,
  count,     // the positional count is wrong (also a missing first parameter)
  missing,   // a later parameter is neither positional nor a keyword
  keywords,  // ParseKeywords rejected a keyword
};

// Binds exactly two parameters. values receives a reference to each bound
// value as soon as it is found: the keyword dict can be the caller's own, and
// a key's comparison during a later lookup may change it.
BindFailure BindTwoParameters(PyObject* args, PyObject* kwargs, ParameterNames names,
                              const char* function_name, Ref (&values)[2]);

// Checks the keywords left over after the positional and by-name binding.
int ParseKeywords(PyObject* kwargs, ParameterNames names, PyObject** values, Py_ssize_t npos,
                  const char* function_name);

}  // namespace vornlex
