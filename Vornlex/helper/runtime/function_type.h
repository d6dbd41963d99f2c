// The function type "cython_function_or_method": the template type object,
// its constructor and its call dispatch.
#pragma once

#include <Python.h>

#include "runtime/function_record.h"
#include "runtime/ref.h"

namespace vornlex {

// The static template offered to the registry. Unreadied until registered.
extern PyTypeObject CyFunctionType;

// A new function object of state.function_type, with the module's name and
// dict; code may be null. One allocation; tracked once every field is set.
Ref CyFunction_New(PyMethodDef* method, int flags, PyObject* qualname, PyObject* code);

// Calls the method definition's native function with self, dispatching on
// its calling-convention flags.
PyObject* CyFunction_CallWithSelf(PyObject* function, PyObject* self, PyObject* args,
                                  PyObject* kwargs);

}  // namespace vornlex
