// Test-only module _function_probe: makes function objects of every shape
// that the module's own two functions do not have, and exposes the class
// construction operations, so that both can be driven from Python.
#include <Python.h>

#include <cstring>

#include "probe_state.h"
#include "runtime/classes.h"
#include "runtime/function_record.h"
#include "runtime/function_type.h"
#include "runtime/module_state.h"
#include "runtime/ref.h"
#include "runtime/shared_type.h"

namespace {

using vornlex::AsCFunction;
using vornlex::AsCyFunction;
using vornlex::CyFunction;
using vornlex::Ref;

PyObject* OrNone(PyObject* object) { return object ? object : Py_None; }

// The natives report what they received: (self, argument or None).
PyObject* report(PyObject* self, PyObject* arg) { return PyTuple_Pack(2, self, OrNone(arg)); }

// (self, argument tuple, keyword dict or None).
PyObject* report_keywords(PyObject* self, PyObject* args, PyObject* kwargs) {
  return PyTuple_Pack(3, self, args, OrNone(kwargs));
}

// Raises the exception instance it is given.
PyObject* raise_given(PyObject*, PyObject* error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
  return nullptr;
}

// Fast-call natives: the function type refuses these flags, so they only
// have to be of the right signature.
PyObject* report_fast(PyObject* self, PyObject* const*, Py_ssize_t) { return report(self, nullptr); }
PyObject* report_fast_keywords(PyObject* self, PyObject* const*, Py_ssize_t, PyObject*) {
  return report(self, nullptr);
}

#define ALPHABET "abcdefghijklmnopqrstuvwxyz"
#define TEN_TIMES(text) text text text text text text text text text text

struct FunctionShape {
  const char* kind;
  PyMethodDef method;
};

// Method definitions outlive every function object made from them.
FunctionShape shapes[] = {
    {"varargs", {"varargs", report, METH_VARARGS, nullptr}},
    {"varargs_keywords",
     {"varargs_keywords", AsCFunction(report_keywords), METH_VARARGS | METH_KEYWORDS, nullptr}},
    {"noargs", {"noargs", report, METH_NOARGS, nullptr}},
    {"o", {"o", report, METH_O, nullptr}},
    {"o_coexist", {"o_coexist", report, METH_O | METH_COEXIST, nullptr}},
    {"fastcall", {"fastcall", AsCFunction(report_fast), METH_FASTCALL, nullptr}},
    {"fastcall_keywords",
     {"fastcall_keywords", AsCFunction(report_fast_keywords), METH_FASTCALL | METH_KEYWORDS,
      nullptr}},
    {"keywords_only", {"keywords_only", AsCFunction(report_keywords), METH_KEYWORDS, nullptr}},
    {"o_varargs", {"o_varargs", report, METH_O | METH_VARARGS, nullptr}},
    {"zero", {"zero", report, 0, nullptr}},
    {"raises", {"raises", raise_given, METH_O, nullptr}},
    {"documented",
     {"documented", report, METH_NOARGS,
      "Reports what it was given \xe2\x80\x94 self and arguments."}},
    {"long_noargs", {"noargs_" TEN_TIMES(ALPHABET), report, METH_NOARGS, nullptr}},
    {"long_o", {"o_" TEN_TIMES(ALPHABET), report, METH_O, nullptr}},
    {"defaults", {"defaults", AsCFunction(report_keywords), METH_VARARGS | METH_KEYWORDS, nullptr}},
};

PyMethodDef* FindShape(const char* kind) {
  for (FunctionShape& shape : shapes) {
    if (std::strcmp(shape.kind, kind) == 0) {
      return &shape.method;
    }
  }
  PyErr_Format(PyExc_ValueError, "no function shape %.100s", kind);
  return nullptr;
}

PyObject* make_function(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"kind", "qualname", "flags", "code", nullptr};
  const char* kind;
  PyObject* qualname;
  int flags = 0;
  PyObject* code = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sU|iO:make_function",
                                   const_cast<char**>(keywords), &kind, &qualname, &flags, &code)) {
    return nullptr;
  }
  PyMethodDef* method = FindShape(kind);
  if (method == nullptr) {
    return nullptr;
  }
  return vornlex::CyFunction_New(method, flags, qualname, code == Py_None ? nullptr : code).release();
}

// The defaults getter reads the record's defaults block: (positional, keyword).
int getter_calls = 0;
bool getter_fails_once = false;

PyObject* GetDefaults(PyObject* function) {
  ++getter_calls;
  auto** objects = static_cast<PyObject**>(AsCyFunction(function)->defaults);
  if (getter_fails_once || objects == nullptr) {
    getter_fails_once = false;
    PyErr_SetString(PyExc_RuntimeError, "defaults getter failed");
    return nullptr;
  }
  return PyTuple_Pack(2, objects[0], objects[1]);
}

PyObject* make_with_defaults(PyObject*, PyObject* args) {
  PyObject* qualname;
  PyObject* positional;
  PyObject* keyword;
  if (!PyArg_ParseTuple(args, "UOO:make_with_defaults", &qualname, &positional, &keyword)) {
    return nullptr;
  }
  PyMethodDef* method = FindShape("defaults");
  if (method == nullptr) {
    return nullptr;
  }
  Ref function = vornlex::CyFunction_New(method, 0, qualname, nullptr);
  if (!function) {
    return nullptr;
  }
  auto** objects = static_cast<PyObject**>(PyObject_Malloc(2 * sizeof(PyObject*)));
  if (objects == nullptr) {
    return PyErr_NoMemory();
  }
  Py_INCREF(positional);
  Py_INCREF(keyword);
  objects[0] = positional;
  objects[1] = keyword;
  CyFunction* op = function.as<CyFunction>();
  op->defaults = objects;
  op->defaults_object_count = 2;
  op->defaults_size = 2 * sizeof(PyObject*);
  op->defaults_getter = GetDefaults;
  return function.release();
}

PyObject* fail_defaults_getter_once(PyObject*, PyObject*) {
  getter_fails_once = true;
  Py_RETURN_NONE;
}

PyObject* defaults_getter_calls(PyObject*, PyObject*) { return PyLong_FromLong(getter_calls); }

// The type's call slot with exactly these arguments; None stands for no dict.
PyObject* call(PyObject*, PyObject* args) {
  PyObject* function;
  PyObject* call_args;
  PyObject* kwargs;
  if (!PyArg_ParseTuple(args, "OO!O:call", &function, &PyTuple_Type, &call_args, &kwargs)) {
    return nullptr;
  }
  return PyObject_Call(function, call_args, kwargs == Py_None ? nullptr : kwargs);
}

PyObject* function_type(PyObject*, PyObject*) {
  PyObject* type = reinterpret_cast<PyObject*>(vornlex::state.function_type);
  Py_INCREF(type);
  return type;
}

// Offers this probe's own template to the registry, as a peer module would.
PyObject* register_peer_type(PyObject*, PyObject*) {
  return vornlex::FetchSharedType(&vornlex::CyFunctionType).release();
}

// The template as it was before anything readied it, the model of the
// layout variants below.
PyTypeObject pristine_template;

// Native (not heap) types that are the template but for the layout fields
// given, for the registry's checks to judge. They stay alive with the process.
PyTypeObject layout_variants[16];
int layout_variants_made = 0;

// A native type over a base that must be a heap type: made from a spec, with
// the variant's operations and layout, and no subclasses of its own.
PyObject* HeapLayoutVariant(const PyTypeObject& variant, PyTypeObject* base) {
  PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(variant.tp_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(variant.tp_repr)},
      {Py_tp_call, reinterpret_cast<void*>(variant.tp_call)},
      {Py_tp_traverse, reinterpret_cast<void*>(variant.tp_traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(variant.tp_clear)},
      {Py_tp_descr_get, reinterpret_cast<void*>(variant.tp_descr_get)},
      {0, nullptr}};
  PyType_Spec spec = {variant.tp_name, static_cast<int>(variant.tp_basicsize),
                      static_cast<int>(variant.tp_itemsize),
                      static_cast<unsigned int>(Py_TPFLAGS_DEFAULT |
                                                (variant.tp_flags & Py_TPFLAGS_HAVE_GC)),
                      slots};
  Ref bases = Ref::steal(PyTuple_Pack(1, base));
  if (!bases) {
    return nullptr;
  }
  Ref type = Ref::steal(PyType_FromSpecWithBases(&spec, bases.get()));
  if (!type) {
    return nullptr;
  }
  type.as<PyTypeObject>()->tp_dictoffset = variant.tp_dictoffset;
  type.as<PyTypeObject>()->tp_weaklistoffset = variant.tp_weaklistoffset;
  return type.release();
}

PyObject* layout_variant(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"basicsize", "itemsize", "gc", "dictoffset",
                                   "weaklistoffset", "base", nullptr};
  PyTypeObject variant = pristine_template;
  int gc = PyType_HasFeature(&pristine_template, Py_TPFLAGS_HAVE_GC);
  PyTypeObject* base = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$nnpnnO!:layout_variant",
                                   const_cast<char**>(keywords), &variant.tp_basicsize,
                                   &variant.tp_itemsize, &gc, &variant.tp_dictoffset,
                                   &variant.tp_weaklistoffset, &PyType_Type, &base)) {
    return nullptr;
  }
  if (!gc) {
    variant.tp_flags &= ~Py_TPFLAGS_HAVE_GC;
  }
  if (base) {
    return HeapLayoutVariant(variant, base);
  }
  if (layout_variants_made == static_cast<int>(sizeof layout_variants / sizeof *layout_variants)) {
    PyErr_SetString(PyExc_RuntimeError, "no layout variants left");
    return nullptr;
  }
  // The slot is used up even when the type cannot be readied: what a failed
  // ready left in it is never overwritten.
  PyTypeObject* type = &layout_variants[layout_variants_made++];
  *type = variant;
  if (PyType_Ready(type) < 0) {
    return nullptr;
  }
  Py_INCREF(type);
  return reinterpret_cast<PyObject*>(type);
}

PyObject* select_metaclass(PyObject*, PyObject* bases) {
  if (!PyTuple_Check(bases)) {
    PyErr_SetString(PyExc_TypeError, "bases must be a tuple");
    return nullptr;
  }
  return vornlex::SelectMetaclass(bases).release();
}

PyObject* prepare_namespace(PyObject*, PyObject* args) {
  PyObject* metaclass;
  PyObject* bases;
  PyObject* name;
  PyObject* qualname;
  if (!PyArg_ParseTuple(args, "OO!UU:prepare_namespace", &metaclass, &PyTuple_Type, &bases, &name,
                        &qualname)) {
    return nullptr;
  }
  return vornlex::PrepareNamespace(metaclass == Py_None ? nullptr : metaclass, bases, name, qualname)
      .release();
}

// Keys are made what the module's keys are: interned with a stored hash.
PyObject* store_in_namespace(PyObject*, PyObject* args) {
  PyObject* namespace_;
  PyObject* key;
  PyObject* value;
  if (!PyArg_ParseTuple(args, "OUO:store_in_namespace", &namespace_, &key, &value)) {
    return nullptr;
  }
  Py_INCREF(key);
  PyUnicode_InternInPlace(&key);
  Ref interned = Ref::steal(key);
  if (PyObject_Hash(key) == -1) {
    return nullptr;
  }
  const int result = vornlex::StoreInNamespace(namespace_, key, value);
  if (result < 0) {
    return nullptr;
  }
  return PyLong_FromLong(result);
}

PyObject* create_class(PyObject*, PyObject* args) {
  PyObject* metaclass;
  PyObject* name;
  PyObject* bases;
  PyObject* namespace_;
  if (!PyArg_ParseTuple(args, "OUO!O:create_class", &metaclass, &name, &PyTuple_Type, &bases,
                        &namespace_)) {
    return nullptr;
  }
  return vornlex::CreateClass(metaclass, name, bases, namespace_).release();
}

PyObject* wrap_class_method(PyObject*, PyObject* function) {
  return vornlex::WrapClassMethod(function).release();
}

// Copies of a method descriptor whose type is a subtype that Python cannot
// make: one readied (it has an MRO), one never readied (only its base link).
void ReleaseUnreadiedCopy(PyObject* object) {
  auto* copy = reinterpret_cast<PyMethodDescrObject*>(object);
  Py_XDECREF(copy->d_common.d_type);
  Py_XDECREF(copy->d_common.d_name);
  Py_XDECREF(copy->d_common.d_qualname);
  PyObject_Free(object);
}

PyTypeObject ReadiedDescriptorType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "_function_probe.readied_descriptor",       /* tp_name */
    sizeof(PyMethodDescrObject),                /* tp_basicsize */
};

PyTypeObject UnreadiedDescriptorType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "_function_probe.unreadied_descriptor",     /* tp_name */
    sizeof(PyMethodDescrObject),                /* tp_basicsize */
    0,                                          /* tp_itemsize */
    ReleaseUnreadiedCopy,                       /* tp_dealloc */
};

// A copy of an exact method descriptor, of the given type; null on failure.
Ref CopyDescriptor(PyObject* descriptor, PyTypeObject* type) {
  if (Py_TYPE(descriptor) != &PyMethodDescr_Type) {
    PyErr_SetString(PyExc_TypeError, "a method descriptor is required");
    return Ref();
  }
  const bool collected = PyType_IS_GC(type);
  PyObject* object = collected ? _PyObject_GC_New(type) : _PyObject_New(type);
  if (object == nullptr) {
    return Ref();
  }
  auto* source = reinterpret_cast<PyMethodDescrObject*>(descriptor);
  auto* copy = reinterpret_cast<PyMethodDescrObject*>(object);
  Py_XINCREF(source->d_common.d_type);
  copy->d_common.d_type = source->d_common.d_type;
  Py_XINCREF(source->d_common.d_name);
  copy->d_common.d_name = source->d_common.d_name;
  Py_XINCREF(source->d_common.d_qualname);
  copy->d_common.d_qualname = source->d_common.d_qualname;
  copy->d_method = source->d_method;
  copy->vectorcall = source->vectorcall;
  if (collected) {
    PyObject_GC_Track(object);
  }
  return Ref::steal(object);
}

PyObject* readied_descriptor(PyObject*, PyObject* descriptor) {
  return CopyDescriptor(descriptor, &ReadiedDescriptorType).release();
}

// The unreadied copy never reaches Python itself: only what the wrapping
// made of it does.
PyObject* wrap_unreadied_descriptor(PyObject*, PyObject* descriptor) {
  Ref copy = CopyDescriptor(descriptor, &UnreadiedDescriptorType);
  if (!copy) {
    return nullptr;
  }
  return vornlex::WrapClassMethod(copy.get()).release();
}

PyMethodDef probe_methods[] = {
    {"make_function", AsCFunction(make_function), METH_VARARGS | METH_KEYWORDS,
     "make_function(kind, qualname, flags=0, code=None): a function object of that shape"},
    {"make_with_defaults", make_with_defaults, METH_VARARGS,
     "make_with_defaults(qualname, positional, keyword): a record with a defaults getter"},
    {"fail_defaults_getter_once", fail_defaults_getter_once, METH_NOARGS, nullptr},
    {"defaults_getter_calls", defaults_getter_calls, METH_NOARGS, nullptr},
    {"call", call, METH_VARARGS, "call(function, args, kwargs or None)"},
    {"function_type", function_type, METH_NOARGS, nullptr},
    {"register_peer_type", register_peer_type, METH_NOARGS, nullptr},
    {"layout_variant", AsCFunction(layout_variant), METH_VARARGS | METH_KEYWORDS,
     "layout_variant(*, basicsize, itemsize, gc, dictoffset, weaklistoffset, base): a native "
     "type laid out like the function type but for the fields given, over the base given"},
    {"select_metaclass", select_metaclass, METH_O, nullptr},
    {"prepare_namespace", prepare_namespace, METH_VARARGS, nullptr},
    {"store_in_namespace", store_in_namespace, METH_VARARGS, nullptr},
    {"create_class", create_class, METH_VARARGS, nullptr},
    {"wrap_class_method", wrap_class_method, METH_O, nullptr},
    {"readied_descriptor", readied_descriptor, METH_O, nullptr},
    {"wrap_unreadied_descriptor", wrap_unreadied_descriptor, METH_O, nullptr},
    {nullptr}  /* Sentinel */
};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT,
    "_function_probe",
    "Test-only access to the function type and class construction.",
    -1,
    probe_methods,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__function_probe() {
  Ref module = Ref::steal(PyModule_Create(&probe_module));
  if (!module || probe::SetUpProbeState(module.get()) < 0) {
    return nullptr;
  }
  pristine_template = vornlex::CyFunctionType;
  Ref type = vornlex::FetchSharedType(&vornlex::CyFunctionType);
  if (!type) {
    return nullptr;
  }
  vornlex::state.function_type = reinterpret_cast<PyTypeObject*>(type.release());
  ReadiedDescriptorType.tp_base = &PyMethodDescr_Type;
  UnreadiedDescriptorType.tp_base = &PyMethodDescr_Type;
  if (PyType_Ready(&ReadiedDescriptorType) < 0) {
    return nullptr;
  }
  if (PyModule_AddIntConstant(module.get(), "STATIC_METHOD", vornlex::STATIC_METHOD) < 0 ||
      PyModule_AddIntConstant(module.get(), "CLASS_METHOD", vornlex::CLASS_METHOD) < 0 ||
      PyModule_AddIntConstant(module.get(), "NATIVE_CLASS_METHOD",
                              vornlex::NATIVE_CLASS_METHOD) < 0) {
    return nullptr;
  }
  return module.release();
}
