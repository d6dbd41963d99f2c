// Sets up a probe module's own copy of the process-wide state, the way the
// real module's load does, so that the runtime units can be driven directly.
#pragma once

#include <Python.h>
#include <frameobject.h>

#include "runtime/module_state.h"
#include "runtime/ref.h"
#include "runtime/shared_type.h"
#include "runtime/function_type.h"

namespace probe {

// module: the probe module itself; its dict serves as the module dict.
inline int SetUpProbeState(PyObject* module) {
  using vornlex::state;
  state.frame_locals_offset =
      static_cast<std::size_t>(PyFrame_Type.tp_basicsize) - sizeof(PyObject*);
  state.empty_tuple = PyTuple_New(0);
  state.empty_bytes = PyBytes_FromStringAndSize("", 0);
  state.empty_unicode = PyUnicode_FromStringAndSize("", 0);
  if (!state.empty_tuple || !state.empty_bytes || !state.empty_unicode) return -1;
  Py_INCREF(module);
  state.module = module;
  state.module_dict = PyModule_GetDict(module);
  Py_INCREF(state.module_dict);
  state.builtins_module = PyImport_AddModule("builtins");
  Py_XINCREF(state.builtins_module);
  state.runtime_module = PyImport_AddModule("cython_runtime");
  Py_XINCREF(state.runtime_module);
  if (!state.builtins_module || !state.runtime_module) return -1;
  return vornlex::InitStringConstants(vornlex::kStringConstantTable);
}

}  // namespace probe
