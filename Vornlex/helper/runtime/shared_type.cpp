// Finds the function type in the registry module, or installs the template
// there, so that every module of the same kind shares one type.
#include "runtime/shared_type.h"

namespace vornlex {

namespace {

// Whether native code laid out the type's instances. A class statement
// always makes a heap type that can be subclassed, and lays its instances
// out the host's generic way (slots, dict, weak list) on top of its bases';
// the host's collector and deallocator then read a record through those
// slots. So no such type may stand anywhere in the chain of bases.
bool LaidOutByNativeCode(PyTypeObject* type) {
  for (PyTypeObject* base = type; base != nullptr; base = base->tp_base) {
    if (PyType_HasFeature(base, Py_TPFLAGS_HEAPTYPE) &&
        PyType_HasFeature(base, Py_TPFLAGS_BASETYPE)) {
      return false;
    }
  }
  return true;
}

// A found type is only ever used through the record layout, so besides the
// size it must agree on what that layout implies for the host: no items,
// collector support, and the dict and weak-list slots where the record has
// them, all laid out by native code.
bool SameLayout(PyTypeObject* found, PyTypeObject* template_type) {
  return found->tp_itemsize == template_type->tp_itemsize &&
         PyType_HasFeature(found, Py_TPFLAGS_HAVE_GC) &&
         found->tp_dictoffset == template_type->tp_dictoffset &&
         found->tp_weaklistoffset == template_type->tp_weaklistoffset &&
         LaidOutByNativeCode(found);
}

}  // namespace

Ref FetchSharedType(PyTypeObject* template_type) {
  PyObject* registry = PyImport_AddModule(kRegistryModule);
  if (!registry) {
    return Ref();
  }
  Ref hold_registry = Ref::borrow(registry);
  const char* name = template_type->tp_name;
  Ref found = Ref::steal(PyObject_GetAttrString(registry, name));
  if (found) {
    if (!PyType_Check(found.get())) {
      PyErr_Format(PyExc_TypeError, "Shared Cython type %.200s is not a type object", name);
      return Ref();
    }
    auto* type = found.as<PyTypeObject>();
    if (type->tp_basicsize != template_type->tp_basicsize) {
      PyErr_Format(PyExc_TypeError, "Shared Cython type %.200s has the wrong size, try recompiling",
                   name);
      return Ref();
    }
    if (!SameLayout(type, template_type)) {
      PyErr_Format(PyExc_TypeError,
                   "Shared Cython type %.200s has an incompatible layout, try recompiling", name);
      return Ref();
    }
    return found;
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
    return Ref();
  }
  PyErr_Clear();
  if (PyType_Ready(template_type) < 0) {
    return Ref();
  }
  if (PyObject_SetAttrString(registry, name, reinterpret_cast<PyObject*>(template_type)) < 0) {
    return Ref();
  }
  return Ref::borrow(reinterpret_cast<PyObject*>(template_type));
}

}  // namespace vornlex
