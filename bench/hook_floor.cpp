// _hook_floor: the benchmark's stand-in for the hook's fixed costs. Its one
// type is built the way the module's function type is (no vectorcall entry,
// no method-descriptor flag, a descriptor that makes a bound method), and a
// call does only what that shape fixes: the host makes the bound method and
// the argument tuple (and a dict for keywords), calls the call slot, and the
// call binds its two values and reads them. It returns the value it was
// given, or, for the one value it is set to refuse, raises a TypeError with a
// message made once. No comparison, no str form, no lookup: what a real hook
// costs beyond this stand-in is its own work.
#include <Python.h>

namespace {

struct Floor {
  PyObject_HEAD
};

PyObject* refused = nullptr;  // the value to refuse, owned
PyObject* message = nullptr;  // its TypeError's message, owned
PyObject* obj_name = nullptr;  // "obj", interned

PyObject* FloorCall(PyObject* /*function*/, PyObject* args, PyObject* kwargs) {
  PyObject* self;
  PyObject* obj;
  if (!kwargs && PyTuple_GET_SIZE(args) == 2) {
    self = PyTuple_GET_ITEM(args, 0);
    obj = PyTuple_GET_ITEM(args, 1);
  } else if (kwargs && PyTuple_GET_SIZE(args) == 1 && PyDict_GET_SIZE(kwargs) == 1) {
    self = PyTuple_GET_ITEM(args, 0);
    obj = _PyDict_GetItem_KnownHash(kwargs, obj_name,
                                    reinterpret_cast<PyASCIIObject*>(obj_name)->hash);
    if (!obj) {
      PyErr_SetString(PyExc_TypeError, "default() takes exactly 2 positional arguments");
      return nullptr;
    }
  } else {
    PyErr_SetString(PyExc_TypeError, "default() takes exactly 2 positional arguments");
    return nullptr;
  }
  (void)self;
  if (obj == refused) {
    PyErr_SetObject(PyExc_TypeError, message);
    return nullptr;
  }
  Py_INCREF(obj);
  return obj;
}

PyObject* FloorDescrGet(PyObject* function, PyObject* instance, PyObject* /*owner*/) {
  if (!instance) {
    Py_INCREF(function);
    return function;
  }
  return PyMethod_New(function, instance);
}

void FloorDealloc(PyObject* self) { PyObject_Free(self); }

PyTypeObject FloorType = {PyVarObject_HEAD_INIT(nullptr, 0) "hook_floor"};

// set_refused(value, message): the value that a call refuses, and the text.
PyObject* SetRefused(PyObject* /*module*/, PyObject* args) {
  PyObject* value;
  PyObject* text;
  if (!PyArg_ParseTuple(args, "OU", &value, &text)) {
    return nullptr;
  }
  Py_INCREF(value);
  Py_XSETREF(refused, value);
  Py_INCREF(text);
  Py_XSETREF(message, text);
  Py_RETURN_NONE;
}

PyObject* New(PyObject* /*module*/, PyObject* /*unused*/) {
  return reinterpret_cast<PyObject*>(PyObject_New(Floor, &FloorType));
}

PyMethodDef methods[] = {
    {"new", New, METH_NOARGS, "A new stand-in, to be put into a class as its hook."},
    {"set_refused", SetRefused, METH_VARARGS, "set_refused(value, message)"},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "_hook_floor", nullptr, -1, methods};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__hook_floor(void) {
  FloorType.tp_basicsize = sizeof(Floor);
  FloorType.tp_dealloc = FloorDealloc;
  FloorType.tp_call = FloorCall;
  FloorType.tp_descr_get = FloorDescrGet;
  FloorType.tp_flags = Py_TPFLAGS_DEFAULT;
  if (PyType_Ready(&FloorType) < 0) {
    return nullptr;
  }
  obj_name = PyUnicode_InternFromString("obj");
  if (!obj_name || PyObject_Hash(obj_name) == -1) {
    return nullptr;
  }
  return PyModule_Create(&module);
}
