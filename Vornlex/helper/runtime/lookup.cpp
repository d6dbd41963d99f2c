// Name lookup and import: the slow paths of the per-site global and attribute
// caches, the builtins fallback, and the two import operations of the module
// body.
#include "runtime/lookup.h"

#include <cstring>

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

PyObject* EntryNamed(PyObject* dict, const char* name) {
  if (!dict) return nullptr;
  const auto length = static_cast<Py_ssize_t>(std::strlen(name));
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (PyUnicode_CheckExact(key) && PyUnicode_GET_LENGTH(key) == length &&
        PyUnicode_CompareWithASCIIString(key, name) == 0) {
      return value;
    }
  }
  return nullptr;
}

bool HasKeyOtherThanStr(PyObject* dict) {
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!host::IsReadyText(key)) return true;
  }
  return false;
}

PyObject* EntryInMro(PyTypeObject* type, const char* name, PyTypeObject** owner) {
  PyObject* mro = type->tp_mro;
  if (!mro || !PyTuple_CheckExact(mro)) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    PyObject* dict = host::TypeDict(base);
    if (!dict || HasKeyOtherThanStr(dict)) return nullptr;
    if (PyObject* found = EntryNamed(dict, name)) {
      if (owner) *owner = base;
      return found;
    }
  }
  return nullptr;
}

bool MroHasOnlyTextKeys(PyTypeObject* type) {
  PyObject* mro = type->tp_mro;
  if (!mro || !PyTuple_CheckExact(mro)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (!PyType_HasFeature(base, Py_TPFLAGS_HEAPTYPE)) continue;
    PyObject* dict = host::TypeDict(base);
    if (!dict || HasKeyOtherThanStr(dict)) return false;
  }
  return true;
}

Ref RefreshModuleAttr(AttributeLookupCache& cache, PyObject* module, PyObject* name) {
  Ref value = GetAttr(module, name);
  if (!value || Py_TYPE(module) != &PyModule_Type) {
    return value;
  }
  // Recorded when the value is the dict's own entry and the probe that finds
  // it runs no code: then a read that skips the probe differs in nothing.
  // The attribute get may have run code; what is recorded is read after it.
  PyObject* dict = ExactModuleDict(module);
  if (dict && PyDict_CheckExact(dict) && !HasKeyOtherThanStr(dict) &&
      _PyDict_GetItem_KnownHash(dict, name, StoredHash(name)) == value.get()) {
    cache.owner = dict;
    cache.version = host::DictVersion(dict);
    cache.value = value.get();
  }
  return value;
}

Ref RefreshClassAttr(AttributeLookupCache& cache, PyObject* cls, PyObject* name) {
  Ref value = GetAttr(cls, name);
  if (!value || Py_TYPE(cls) != &PyType_Type || Py_TYPE(value.get()) != &PyFunction_Type) {
    return value;
  }
  // The plain metaclass has no entry of the name that could take precedence,
  // the MRO's first entry is this function, and no probe through the MRO
  // runs code: the class's version tag then stands for the whole lookup.
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  if (!_PyType_Lookup(&PyType_Type, name) && MroHasOnlyTextKeys(type) &&
      _PyType_Lookup(type, name) == value.get()) {
    const std::uint64_t tag = host::CurrentTypeVersion(type);
    if (tag) {
      cache.owner = cls;
      cache.version = tag;
      cache.value = value.get();
    }
  }
  return value;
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
