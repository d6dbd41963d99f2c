// Call helpers: each picks the cheapest calling convention that the callee's
// exact type supports, under the interpreter's recursion guard except on the
// built-in fast-call path. Callees and arguments are borrowed unless a
// parameter is a Ref, which the helper consumes.
#pragma once

#include <Python.h>

#include "runtime/host_compat.h"
#include "runtime/ref.h"

namespace vornlex {

// What the recursion guard of a call says when it trips.
inline constexpr char kCallContext[] = " while calling a Python object";

Ref CallObject(PyObject* callee, PyObject* args, PyObject* kwargs);
Ref CallOneArg(PyObject* callee, PyObject* arg);
Ref CallTwoArgs(PyObject* callee, PyObject* first, PyObject* second);
Ref FastCallFunction(PyObject* function, PyObject* const* args, Py_ssize_t count);
#if VORNLEX_HOST_HAS_FRAME_SLOT_CALLS
// Runs code on a new frame whose first count local slots hold the arguments.
Ref FastCallFrame(PyCodeObject* code, PyObject* const* args, Py_ssize_t count, PyObject* globals);
#endif
// The callee must be fast-call eligible (IsFastCallEligible).
Ref FastCallCFunction(PyObject* function, PyObject* const* args, Py_ssize_t count);

// METH_FASTCALL, alone or with METH_CLASS, METH_STATIC, METH_COEXIST or
// METH_KEYWORDS, and nothing else.
inline bool IsFastCallEligible(PyObject* cfunction) {
  const int flags = PyCFunction_GET_FLAGS(cfunction);
  return (flags & ~(METH_CLASS | METH_STATIC | METH_COEXIST | METH_KEYWORDS)) == METH_FASTCALL;
}

struct UnpackedCallee {
  Ref callee;
  Ref self;  // the bound self, or empty
};

// Splits an exact bound method into its function and its self.
UnpackedCallee UnpackBoundMethod(Ref callee);

Ref CallMethodOneArg(Ref callee, PyObject* arg);

// slots[0] is spare: a bound self goes there, in front of the count
// arguments in slots[1..count], without copying.
Ref CallMethodArgs(Ref callee, PyObject** slots, Py_ssize_t count);

template <typename... Args>
Ref CallMethodArgs(Ref callee, Args*... args) {
  PyObject* slots[] = {nullptr, args...};
  return CallMethodArgs(std::move(callee), slots, sizeof...(Args));
}

// Truth test that settles True, False and None by identity.
inline int IsTrue(PyObject* object) {
  if (object == Py_True) {
    return 1;
  }
  if (object == Py_False || object == Py_None) {
    return 0;
  }
  return PyObject_IsTrue(object);
}

}  // namespace vornlex
