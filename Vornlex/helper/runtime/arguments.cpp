// Argument binding of the two-parameter entry functions. The values come from
// the caller's tuple and dict, each held once found; nothing is allocated.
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

// The index of the first name in [first, last) that matches key, -1 for
// none, or -2 when a comparison raised.
Py_ssize_t FindName(ParameterNames names, Py_ssize_t first, Py_ssize_t last, PyObject* key) {
  for (Py_ssize_t i = first; i < last; ++i) {
    const int match = NamesMatch(*names[i], key);
    if (match != 0) {
      return match > 0 ? i : -2;
    }
  }
  return -1;
}

}  // namespace

int ParseKeywords(PyObject* kwargs, ParameterNames names, PyObject** values, Py_ssize_t npos,
                  const char* function_name) {
  Py_ssize_t count = npos;
  while (names[count]) {
    ++count;
  }
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    // Interned keys from callers usually are the very parameter-name objects.
    Py_ssize_t index = npos;
    while (index < count && *names[index] != key) {
      ++index;
    }
    if (index < count) {
      values[index] = value;
      continue;
    }
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function_name);
      return -1;
    }
    index = FindName(names, npos, count, key);
    if (index >= 0) {
      values[index] = value;
      continue;
    }
    if (index == -2) {
      return -1;
    }
    index = FindName(names, 0, npos, key);
    if (index == -2) {
      return -1;
    }
    if (index >= 0) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                   function_name, key);
    } else {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                   function_name, key);
    }
    return -1;
  }
  return 0;
}

BindFailure BindTwoParameters(PyObject* args, PyObject* kwargs, ParameterNames names,
                              const char* function_name, Ref (&values)[2]) {
  const Py_ssize_t npos = PyTuple_GET_SIZE(args);
  if (!kwargs) {
    if (npos != kParameters) {
      RaiseCountError(function_name, npos);
      return BindFailure::count;
    }
    values[0] = Ref::borrow(PyTuple_GET_ITEM(args, 0));
    values[1] = Ref::borrow(PyTuple_GET_ITEM(args, 1));
    return BindFailure::none;
  }
  if (npos > kParameters) {
    RaiseCountError(function_name, npos);
    return BindFailure::count;
  }
  for (Py_ssize_t i = 0; i < npos; ++i) {
    values[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));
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
    values[i] = Ref::borrow(found);
    --left;
  }
  if (left > 0) {
    // ParseKeywords only checks what is left; it stores the values found
    // above again, into a scratch array.
    PyObject* seen[kParameters] = {values[0].get(), values[1].get()};
    if (ParseKeywords(kwargs, names, seen, npos, function_name) < 0) {
      return BindFailure::keywords;
    }
  }
  return BindFailure::none;
}

}  // namespace vornlex
