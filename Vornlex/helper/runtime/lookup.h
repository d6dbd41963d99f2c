// Name lookup and import: attributes, builtins, module globals through
// per-site caches keyed on the module dict's version tag, and imports.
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

// An absolute import with the module's dict as globals; a null from-list is
// passed to the host as an empty list.
Ref ImportModule(PyObject* name, PyObject* from_list);

// An attribute of an imported module; a missing one is an ImportError.
Ref ImportFrom(PyObject* module, PyObject* name);

}  // namespace vornlex
