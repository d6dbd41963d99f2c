// Argument binding of the two-parameter entry functions. The values are
// borrowed from the caller's tuple and dict, and nothing is allocated.
#include "runtime/arguments.h"

#include "runtime/module_state.h"

namespace vornlex {

namespace {

constexpr Py_ssize_t kParameters = 2;

[[gnu::cold]] void RaiseCountError(const char* function_name, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
               function_name, "exactly", kParameters, "s", given);
}

// 1 when the two names match, 0 when not, -1 when the comparison raised.
int NamesMatch(PyObject* name, PyObject* key) {
  if (name == key) {
    return 1;
  }
  if (PyUnicode_GET_LENGTH(name) != PyUnicode_GET_LENGTH(key)) {
    return 0;
  }
  const int compared = PyUnicode_Compare(name, key);
  if (compared < 0 && PyErr_Occurred()) {
    return -1;
  }
  return compared == 0;
}

}  // namespace

int ParseKeywords(PyObject* kwargs, ParameterNames names, PyObject** values, Py_ssize_t npos,
                  const char* function_name) {
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    // Interned keys from callers usually are the very parameter-name objects.
    PyObject** const* name = names + npos;
    while (*name && **name != key) {
      ++name;
    }
    if (*name) {
      values[name - names] = value;
      continue;
    }
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function_name);
      return -1;
    }
    bool matched = false;
    for (name = names + npos; *name; ++name) {
      const int match = NamesMatch(**name, key);
      if (match < 0) {
        return -1;
      }
      if (match) {
        values[name - names] = value;
        matched = true;
        break;
      }
    }
    if (matched) {
      continue;
    }
    for (name = names; name != names + npos; ++name) {
      const int match = NamesMatch(**name, key);
      if (match < 0) {
        return -1;
      }
      if (match) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                     function_name, key);
        return -1;
      }
    }
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function_name,
                 key);
    return -1;
  }
  return 0;
}

BindFailure BindTwoParameters(PyObject* args, PyObject* kwargs, ParameterNames names,
                              const char* function_name, PyObject* values[2]) {
  values[0] = nullptr;
  values[1] = nullptr;
  const Py_ssize_t npos = PyTuple_GET_SIZE(args);
  if (!kwargs) {
    if (npos != kParameters) {
      RaiseCountError(function_name, npos);
      return BindFailure::count;
    }
    values[0] = PyTuple_GET_ITEM(args, 0);
    values[1] = PyTuple_GET_ITEM(args, 1);
    return BindFailure::none;
  }
  if (npos > kParameters) {
    RaiseCountError(function_name, npos);
    return BindFailure::count;
  }
  for (Py_ssize_t i = 0; i < npos; ++i) {
    values[i] = PyTuple_GET_ITEM(args, i);
  }
  Py_ssize_t left = PyDict_GET_SIZE(kwargs);
  for (Py_ssize_t i = npos; i < kParameters; ++i) {
    PyObject* name = *names[i];
    PyObject* found = _PyDict_GetItem_KnownHash(kwargs, name, StoredHash(name));
    if (!found) {
      // A lookup that raised counts as not found.
      RaiseCountError(function_name, i);
      return i == 0 ? BindFailure::count : BindFailure::missing;
    }
    values[i] = found;
    --left;
  }
  if (left > 0 && ParseKeywords(kwargs, names, values, npos, function_name) < 0) {
    return BindFailure::keywords;
  }
  return BindFailure::none;
}

}  // namespace vornlex
