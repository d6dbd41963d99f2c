// Class construction through the metaclass protocol, as a class statement
// does it: select the metaclass, prepare the namespace, fill it, call the
// metaclass; and the class-method wrapping of a function.
#pragma once

#include <Python.h>

#include "runtime/ref.h"

namespace vornlex {

Ref SelectMetaclass(PyObject* bases);
// metaclass may be null: the namespace is then a plain dict.
Ref PrepareNamespace(PyObject* metaclass, PyObject* bases, PyObject* name, PyObject* qualname);
// key is a string constant, whose stored hash an exact dict receives.
int StoreInNamespace(PyObject* namespace_, PyObject* key, PyObject* value);
Ref CreateClass(PyObject* metaclass, PyObject* name, PyObject* bases, PyObject* namespace_);
Ref WrapClassMethod(PyObject* function);

}  // namespace vornlex
