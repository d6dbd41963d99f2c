// Name lookup and import: the slow path of the per-site global caches, the
// builtins fallback, and the two import operations of the module body.
#include "runtime/lookup.h"

namespace vornlex {

Ref GetBuiltinName(PyObject* name) {
  // The attribute get can run Python code (a module __getattr__) that starts
  // a new load, which replaces the builtins module: hold the one asked.
  Ref builtins = Ref::borrow(state.builtins_module);
  Ref result = GetAttr(builtins.get(), name);
  // A missing builtin is the NameError; any other failure (out of memory,
  // an attribute hook that raises) is reported as it is.
  if (!result && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  }
  return result;
}

Ref RefreshModuleGlobal(PyObject* name, GlobalLookupCache& cache) {
  // The probe can run a colliding key's __eq__, which may start a new load
  // that replaces the module dict: hold the one probed until it is read.
  // Recorded against that dict's tag, the entry never matches another dict.
  Ref dict = Ref::borrow(state.module_dict);
  PyObject* found = _PyDict_GetItem_KnownHash(dict.get(), name, StoredHash(name));
  if (!found && PyErr_Occurred()) {
    // A lookup that raised says nothing about the name: it is not recorded,
    // so the next use asks the dict again.
    cache.version = 0;
    cache.value = nullptr;
    return Ref();
  }
  cache.version = host::DictVersion(dict.get());
  cache.value = found;
  if (found) {
    return Ref::borrow(found);
  }
  return GetBuiltinName(name);
}

Ref ImportModule(PyObject* name, PyObject* from_list) {
  Ref empty_list;
  if (!from_list) {
    empty_list = Ref::steal(PyList_New(0));
    if (!empty_list) {
      return Ref();
    }
    from_list = empty_list.get();
  }
  // Held for the import, which runs Python code.
  Ref globals = Ref::borrow(PyModule_GetDict(state.module));
  if (!globals) {
    return Ref();
  }
  Ref locals = Ref::steal(PyDict_New());
  if (!locals) {
    return Ref();
  }
  return Ref::steal(
      PyImport_ImportModuleLevelObject(name, globals.get(), locals.get(), from_list, 0));
}

Ref ImportFrom(PyObject* module, PyObject* name) {
  Ref value = GetAttr(module, name);
  if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
  }
  return value;
}

}  // namespace vornlex
