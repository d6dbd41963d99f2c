// Test-only module _blocks_probe: drives the self-contained pieces that the
// direct conversion builds on (a path's text computed natively, ...) from
// Python.
#include <Python.h>

#include <chrono>

#include "runtime/abc_answer.h"
#include "runtime/attribute_watch.h"
#include "runtime/host_compat.h"
#include "runtime/path_text.h"
#include "runtime/ref.h"

namespace {

using vornlex::Ref;

// path_text(path): str(path) as computed natively, or None where the
// computation cannot cover the path's fields.
// The slots of the path class used last, read once per class (the read
// interns the names, which would be allocations in a failure sweep).
PyTypeObject* slots_class = nullptr;
vornlex::PathSlots class_slots;

PyObject* path_text(PyObject*, PyObject* path) {
  if (Py_TYPE(path) != slots_class) {
    if (!vornlex::ReadPathSlots(Py_TYPE(path), &class_slots)) {
      slots_class = nullptr;
      PyErr_SetString(PyExc_TypeError, "not a path class with the expected slots");
      return nullptr;
    }
    slots_class = Py_TYPE(path);  // the classes tested live as long as the process
  }
  Ref text;
  switch (vornlex::ComputePathText(path, class_slots, text)) {
    case vornlex::PathTextOutcome::text:
      return text.release();
    case vornlex::PathTextOutcome::cannot:
      Py_RETURN_NONE;
    case vornlex::PathTextOutcome::failed:
      break;
  }
  return nullptr;
}

// Never destroyed: its references must not be released after the host's
// finalization.
vornlex::TypeNotInstanceAnswer& abc_answer = *new vornlex::TypeNotInstanceAnswer;

// abc_setup(abc_class, _abc): whether the layout check passed.
PyObject* abc_setup(PyObject*, PyObject* args) {
  PyObject *abc_class, *native;
  if (!PyArg_ParseTuple(args, "OO", &abc_class, &native)) return nullptr;
  return PyBool_FromLong(abc_answer.SetUp(abc_class, native));
}

PyObject* abc_certain(PyObject*, PyObject*) {
  const bool certain = abc_answer.Certain();
  if (PyErr_Occurred()) return nullptr;  // it must never set one
  return PyBool_FromLong(certain);
}

// Nanoseconds per call of the given probe over count calls (for the
// report's figures; no test times anything).
template <typename Body>
PyObject* TimePerCall(PyObject* count_object, Body body) {
  const long count = PyLong_AsLong(count_object);
  if (count <= 0) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "count must be positive");
    return nullptr;
  }
  const auto start = std::chrono::steady_clock::now();
  long answers = 0;
  for (long i = 0; i < count; ++i) answers += body();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count();
  return Py_BuildValue("(dl)", ns / static_cast<double>(count), answers);
}

PyObject* abc_certain_cost(PyObject*, PyObject* count) {
  return TimePerCall(count, [] { return abc_answer.Certain() ? 1 : 0; });
}

// Nanoseconds per native text of fresh paths: paths is a list of paths
// without cached text; each is computed once.
PyObject* path_text_cost(PyObject*, PyObject* paths) {
  if (!PyList_CheckExact(paths) || PyList_GET_SIZE(paths) == 0) {
    PyErr_SetString(PyExc_TypeError, "a non-empty list of paths");
    return nullptr;
  }
  vornlex::PathSlots slots;
  if (!vornlex::ReadPathSlots(Py_TYPE(PyList_GET_ITEM(paths, 0)), &slots)) {
    PyErr_SetString(PyExc_TypeError, "not a path class with the expected slots");
    return nullptr;
  }
  Py_ssize_t next = 0;
  Ref count = Ref::steal(PyLong_FromSsize_t(PyList_GET_SIZE(paths)));
  return TimePerCall(count.get(), [&] {
    Ref text;
    return vornlex::ComputePathText(PyList_GET_ITEM(paths, next++), slots, text) ==
                   vornlex::PathTextOutcome::text
               ? 1
               : 0;
  });
}

// monitoring_active(codes): whether a monitoring tool has global events, or
// local events on one of the code objects in the list.
PyObject* monitoring_active(PyObject*, PyObject* codes) {
  if (!PyList_CheckExact(codes)) {
    PyErr_SetString(PyExc_TypeError, "a list of code objects");
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(codes); ++i) {
    if (!PyCode_Check(PyList_GET_ITEM(codes, i))) {
      PyErr_SetString(PyExc_TypeError, "a list of code objects");
      return nullptr;
    }
  }
  return PyBool_FromLong(vornlex::host::MonitoringActive(&PyList_GET_ITEM(codes, 0),
                                                         PyList_GET_SIZE(codes)));
}

PyObject* monitoring_active_cost(PyObject*, PyObject* args) {
  PyObject *codes, *count;
  if (!PyArg_ParseTuple(args, "O!O", &PyList_Type, &codes, &count)) return nullptr;
  return TimePerCall(count, [codes] {
    return vornlex::host::MonitoringActive(&PyList_GET_ITEM(codes, 0), PyList_GET_SIZE(codes))
               ? 1 : 0;
  });
}

// Never destroyed, as abc_answer.
vornlex::AttributeWatch& attribute_watch = *new vornlex::AttributeWatch;

// watch_attributes(obj, names): records obj's attributes under the names
// (a tuple of strs); whether it could.
PyObject* watch_attributes(PyObject*, PyObject* args) {
  PyObject *object, *names;
  if (!PyArg_ParseTuple(args, "OO!", &object, &PyTuple_Type, &names)) return nullptr;
  const bool recorded = attribute_watch.Record(
      object, &PyTuple_GET_ITEM(names, 0), static_cast<int>(PyTuple_GET_SIZE(names)));
  if (PyErr_Occurred()) return nullptr;  // it must never set one
  return PyBool_FromLong(recorded);
}

PyObject* attributes_unchanged(PyObject*, PyObject* object) {
  const bool unchanged = attribute_watch.Unchanged(object);
  if (PyErr_Occurred()) return nullptr;
  return PyBool_FromLong(unchanged);
}

PyObject* attributes_unchanged_cost(PyObject*, PyObject* args) {
  PyObject *object, *count;
  if (!PyArg_ParseTuple(args, "OO", &object, &count)) return nullptr;
  return TimePerCall(count, [object] { return attribute_watch.Unchanged(object) ? 1 : 0; });
}

PyMethodDef probe_methods[] = {
    {"watch_attributes", watch_attributes, METH_VARARGS, nullptr},
    {"attributes_unchanged", attributes_unchanged, METH_O, nullptr},
    {"attributes_unchanged_cost", attributes_unchanged_cost, METH_VARARGS, nullptr},
    {"monitoring_active", monitoring_active, METH_O, nullptr},
    {"monitoring_active_cost", monitoring_active_cost, METH_VARARGS, nullptr},
    {"path_text", path_text, METH_O, nullptr},
    {"path_text_cost", path_text_cost, METH_O, nullptr},
    {"abc_setup", abc_setup, METH_VARARGS, nullptr},
    {"abc_certain", abc_certain, METH_NOARGS, nullptr},
    {"abc_certain_cost", abc_certain_cost, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr}  /* Sentinel */
};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT,
    "_blocks_probe",  /* m_name */
    nullptr,          /* m_doc */
    -1,               /* m_size */
    probe_methods,    /* m_methods */
};

}  // namespace

// The build hides symbols by default; the init function must be seen.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__blocks_probe() {
  return PyModule_Create(&probe_module);
}
