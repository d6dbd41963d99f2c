// The rare ends of StrOf: a str subclass that gets its init step, and the
// result checks of a call through the str type.
#include "runtime/str_form.h"

#include "runtime/host_compat.h"

namespace vornlex {

namespace {

// A result that comes with an error set becomes a SystemError caused by
// that error, as a call through a type's call slot reports it.
void RaiseResultWithError() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback) {
    PyException_SetTraceback(value, traceback);
    Py_DECREF(traceback);
  }
  Py_DECREF(type);
  PyErr_Format(PyExc_SystemError, host::kResultWithErrorFormat, &PyUnicode_Type);
  PyObject *new_type, *new_value, *new_traceback;
  PyErr_Fetch(&new_type, &new_value, &new_traceback);
  PyErr_NormalizeException(&new_type, &new_value, &new_traceback);
  Py_INCREF(value);
  PyException_SetCause(new_value, value);  // both steal a reference
  PyException_SetContext(new_value, value);
  PyErr_Restore(new_type, new_value, new_traceback);
}

}  // namespace

PyObject* FinishStrOf(PyObject* value, PyObject* text) {
  // The checks that the type call makes on what the str type produced.
  if (!text) {
    if (!PyErr_Occurred()) {
      PyErr_Format(PyExc_SystemError, host::kNullWithoutErrorFormat, &PyUnicode_Type);
    }
    return nullptr;
  }
  if (PyErr_Occurred()) {
    Py_DECREF(text);
    RaiseResultWithError();
    return nullptr;
  }
  // A str subclass is initialised by its own type with the call's arguments
  // (up to 3.12, where the call goes through the type call).
  initproc init = host::kStrCallRunsInit ? Py_TYPE(text)->tp_init : nullptr;
  if (!init) {
    return text;
  }
  Ref result = Ref::steal(text);
  Ref args = Ref::steal(PyTuple_Pack(1, value));
  if (!args) {
    return nullptr;
  }
  if (init(result.get(), args.get(), nullptr) < 0) {
    result.reset();
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    }
    return nullptr;
  }
  return result.release();
}

}  // namespace vornlex
