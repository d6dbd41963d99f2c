// A value's str form, as `str(value)` gives it: the host's PyObject_Str, and
// when that yields anything but an exact str, the rest of what calling the
// str type does (the result's init step, the call's result checks), so that
// no caller can tell the two apart. Every part of the module uses this one.
#pragma once

#include <Python.h>

#include "runtime/calls.h"
#include "runtime/host_compat.h"
#include "runtime/ref.h"

namespace vornlex {

// Completes StrOf when PyObject_Str gave null, a str subclass, or a result
// with an error set; runs inside StrOf's recursion guard. Consumes text;
// returns a new reference or null.
[[gnu::cold]] PyObject* FinishStrOf(PyObject* value, PyObject* text);

// A new reference to str(value), or null with an error set.
inline Ref StrOf(PyObject* value) {
  if (host::kStrCallGuardsRecursion && Py_EnterRecursiveCall(kCallContext)) {
    return Ref();
  }
  PyObject* text = PyObject_Str(value);
  if (!text || !PyUnicode_CheckExact(text) || PyErr_Occurred()) {
    text = FinishStrOf(value, text);
  }
  if (host::kStrCallGuardsRecursion) {
    Py_LeaveRecursiveCall();
  }
  return Ref::steal(text);
}

}  // namespace vornlex
