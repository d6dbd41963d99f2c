// Name lookup and import: attributes, builtins, module globals through
// per-site caches keyed on the module dict's version tag, module and class
// attributes through per-site caches keyed on their owner's tag, and imports.
#pragma once

#include <Python.h>

#include "runtime/host_compat.h"
#include "runtime/module_state.h"
#include "runtime/ref.h"

namespace vornlex {

// The attribute get that every part of the module uses: the type's own slot
// when it has one, else the host's generic entry.
inline Ref GetAttr(PyObject* object, PyObject* name) {
  getattrofunc slot = Py_TYPE(object)->tp_getattro;
  return Ref::steal(slot ? slot(object, name) : PyObject_GetAttr(object, name));
}

Ref GetBuiltinName(PyObject* name);

// Slow path of GetModuleGlobal: one probe of the module dict with the stored hash.
Ref RefreshModuleGlobal(PyObject* name, GlobalLookupCache& cache);

// A module global read at a lookup site: while the module dict is unchanged
// this is one 64-bit comparison and a reference increment.
inline Ref GetModuleGlobal(GlobalLookupCache& cache, PyObject* name) {
  if (cache.version == host::DictVersion(state.module_dict)) {
    if (cache.value) {
      return Ref::borrow(cache.value);
    }
    return GetBuiltinName(name);
  }
  return RefreshModuleGlobal(name, cache);
}

// Whether a dict holds a key other than an exact str: such a key can run code
// when a lookup compares it.
bool HasKeyOtherThanStr(PyObject* dict);

// The value under the exact-str key name in dict, or null (also for a null
// dict). Read without making a str and without comparing any other key, so
// it runs no code and sets no error.
PyObject* EntryNamed(PyObject* dict, const char* name);

// The value under name in the dict of the first class of type's MRO that
// holds it, and that class in owner (when not null); null also when a dict
// of the MRO holds a key other than an exact str, which the host's own
// lookup could find in its place. Runs no code.
PyObject* EntryInMro(PyTypeObject* type, const char* name, PyTypeObject** owner);

// Whether every class in the MRO has only exact-str keys. A static type's
// dict cannot be changed from Python code (and from 3.12 a built-in one is
// not kept in the type), so only heap types are read.
bool MroHasOnlyTextKeys(PyTypeObject* type);

// The dict of an exact module, which the module keeps for its whole life;
// null for a module that was never initialised.
inline PyObject* ExactModuleDict(PyObject* module) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(module) +
                                       PyModule_Type.tp_dictoffset);
}

// Slow paths of GetModuleAttr and GetClassAttr: the host's attribute get,
// recorded at the site when a later read can skip it.
Ref RefreshModuleAttr(AttributeLookupCache& cache, PyObject* module, PyObject* name);
Ref RefreshClassAttr(AttributeLookupCache& cache, PyObject* cls, PyObject* name);

// A module's attribute read at a lookup site. An exact module gives the entry
// of its dict, and when no key there can run code in a lookup the site
// records it: while the dict is unchanged, this is one comparison and a
// reference increment. Anything else is the host's attribute get.
inline Ref GetModuleAttr(AttributeLookupCache& cache, PyObject* module, PyObject* name) {
  if (Py_TYPE(module) == &PyModule_Type) {
    PyObject* dict = ExactModuleDict(module);
    if (dict && dict == cache.owner && host::DictVersion(dict) == cache.version) {
      return Ref::borrow(cache.value);
    }
  }
  return RefreshModuleAttr(cache, module, name);
}

// A class's attribute read at a lookup site. A class of the plain metaclass
// gives a plain function found through its MRO as it is, and the site records
// it when no key there can run code in a lookup: while the class's version
// tag is unchanged (any change of a class in its MRO changes it), this is the
// function again, as the host's own method cache would give it.
inline Ref GetClassAttr(AttributeLookupCache& cache, PyObject* cls, PyObject* name) {
  if (cls == cache.owner && Py_TYPE(cls) == &PyType_Type &&
      host::CurrentTypeVersion(reinterpret_cast<PyTypeObject*>(cls)) == cache.version) {
    return Ref::borrow(cache.value);
  }
  return RefreshClassAttr(cache, cls, name);
}

// An absolute import with the module's dict as globals; a null from-list is
// passed to the host as an empty list.
Ref ImportModule(PyObject* name, PyObject* from_list);

// An attribute of an imported module; a missing one is an ImportError.
Ref ImportFrom(PyObject* module, PyObject* name);

}  // namespace vornlex
