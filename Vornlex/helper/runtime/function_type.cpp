// The function type "cython_function_or_method": constructor, slots, accessors
// and the template type object. Records may come from any module that shares
// the type, so every field is handled even where this module leaves it empty.
#include "runtime/function_type.h"

#include <structmember.h>

#include <cstddef>

#include "runtime/module_state.h"

namespace vornlex {

// Gives native functions the look and behaviour of Python functions. The constructor fills a
// record and hands it to the garbage collector; name, docstring, dict, annotations and defaults
// stay empty until an accessor first needs them, and the record then keeps them. Reading the
// function through an instance makes a bound method, whose call puts the instance first in the
// argument tuple. The call slot then picks the native self, and the method definition's flags
// decide how the tuple and keyword dict are passed on. Traverse and clear walk the same owned
// fields, so a reference field added to one must be added to the other and to the constructor.
#define OFF(x) offsetof(CyFunction, x)

// Keeps only the pointer to method, so the definition must outlive the function object. qualname
// must not be null; code may be. An empty Ref means that the allocation failed.
Ref CyFunction_New(PyMethodDef* method, int flags, PyObject* qualname, PyObject* code) {
  // PyObject_GC_New leaves the fields after the object header unset, so each one has to be
  // assigned below: traverse and clear would follow whatever an unassigned pointer held.
  CyFunction* op = PyObject_GC_New(CyFunction, state.function_type);
  if (op == nullptr) {
    return Ref();
  }
  // Nothing below can fail: the record is complete before it is tracked.
  op->flags = flags;
  op->base.m_weakreflist = nullptr;
  op->base.m_ml = method;
  // The native function thus receives its own function object as self, which is how its body can
  // reach the record. Owning this reference would make a cycle of one object.
  op->base.m_self = reinterpret_cast<PyObject*>(op);  // not owned: it is the object itself
  op->base.m_module = state.str.module_name;
  Py_XINCREF(op->base.m_module);
  op->base.vectorcall = nullptr;  // never read: the type announces no vectorcall
  op->closure = nullptr;
  op->dict = nullptr;
  op->name = nullptr;
  op->doc = nullptr;
  op->class_object = nullptr;
  Py_INCREF(qualname);
  op->qualname = qualname;
  Py_XINCREF(state.module_dict);
  op->globals = state.module_dict;
  Py_XINCREF(code);
  op->code = code;
  op->defaults_object_count = 0;
  op->defaults_size = 0;
  op->defaults = nullptr;
  op->defaults_tuple = nullptr;
  op->kwdefaults = nullptr;
  op->defaults_getter = nullptr;
  op->annotations = nullptr;
  PyObject_GC_Track(op);
  return Ref::steal(reinterpret_cast<PyObject*>(op));
}

namespace {

// A new reference to an optional field, None standing in for an empty one.
PyObject* NewRefOrNone(PyObject* field) {
  PyObject* result = field ? field : Py_None;
  Py_INCREF(result);
  return result;
}

// The defaults pair: both fields are filled from one getter call.
int InitDefaults(CyFunction* op) {
  // Callers check that the getter is not null. If it fails, both fields stay as they were and its
  // error goes on to the reader.
  Ref pair = Ref::steal(op->defaults_getter(reinterpret_cast<PyObject*>(op)));
  if (!pair) {
    return -1;
  }
  // The pair is released on return, so each field needs a reference of its own. A None in the pair
  // is stored as None, which is not null, so the getter is not asked again for that field.
  ReplaceField(op->defaults_tuple, Ref::borrow(PyTuple_GET_ITEM(pair.get(), 0)));
  ReplaceField(op->kwdefaults, Ref::borrow(PyTuple_GET_ITEM(pair.get(), 1)));
  return 0;
}

// Serves both as the __reduce__ method (with the argument tuple in the
// second parameter, ignored) and as the reader of __qualname__.
PyObject* CyFunction_Reduce(PyObject* function, void* /* ignored */) {
  // As the result of __reduce__, a str tells pickle to store the function as a global of that name
  // instead of by its contents.
  PyObject* qualname = AsCyFunction(function)->qualname;
  Py_INCREF(qualname);
  return qualname;
}

// Built from the method definition's C text on the first read and kept. Without such text None is
// returned but not stored, so the field stays empty.
PyObject* func_get_doc(PyObject* function, void*) {
  CyFunction* op = AsCyFunction(function);
  if (op->doc == nullptr) {
    const char* text = op->base.m_ml->ml_doc;
    if (text == nullptr) {
      Py_RETURN_NONE;
    }
    Ref doc = Ref::steal(PyUnicode_FromString(text));
    if (!doc) {
      return nullptr;
    }
    ReplaceField(op->doc, std::move(doc));
  }
  Py_INCREF(op->doc);
  return op->doc;
}

// The stored None is not null, so after a deletion func_get_doc returns None and does not build
// the text from the method definition again.
int func_set_doc(PyObject* function, PyObject* value, void*) {
  // Deleting stores None, as for a Python function.
  ReplaceField(AsCyFunction(function)->doc, Ref::borrow(value ? value : Py_None));
  return 0;
}

// Interned from the method definition's name on the first read. A name assigned later changes only
// this field: argument errors go on using ml_name, and the repr uses the qualified name.
PyObject* func_get_name(PyObject* function, void*) {
  CyFunction* op = AsCyFunction(function);
  if (op->name == nullptr) {
    Ref name = Ref::steal(PyUnicode_InternFromString(op->base.m_ml->ml_name));
    if (!name) {
      return nullptr;
    }
    ReplaceField(op->name, std::move(name));
  }
  Py_INCREF(op->name);
  return op->name;
}

// A null value is how the host asks for a deletion; it is refused with the same TypeError as a
// value that is not a str.
int func_set_name(PyObject* function, PyObject* value, void*) {
  if (value == nullptr || !PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
    return -1;
  }
  ReplaceField(AsCyFunction(function)->name, Ref::borrow(value));
  return 0;
}

// The check keeps the field a str and never empty, which CyFunction_Reduce and CyFunction_Repr
// rely on: both use it without a test.
int func_set_qualname(PyObject* function, PyObject* value, void*) {
  if (value == nullptr || !PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
    return -1;
  }
  ReplaceField(AsCyFunction(function)->qualname, Ref::borrow(value));
  return 0;
}

// Reads the closure field, not base.m_self, which is the function object itself.
PyObject* func_get_self(PyObject* function, void*) {
  return NewRefOrNone(AsCyFunction(function)->closure);
}

// Made on the first read. The type's tp_dictoffset names the same field, so an attribute stored by
// the host's generic code and one stored through this dict end up in one place.
PyObject* func_get_dict(PyObject* function, void*) {
  CyFunction* op = AsCyFunction(function);
  if (op->dict == nullptr) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) {
      return nullptr;
    }
    ReplaceField(op->dict, std::move(dict));
  }
  Py_INCREF(op->dict);
  return op->dict;
}

int func_set_dict(PyObject* function, PyObject* value, void*) {
  if (value == nullptr) {
    PyErr_SetString(PyExc_TypeError, "function's dictionary may not be deleted");
    return -1;
  }
  if (!PyDict_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "setting function's dictionary to a non-dict");
    return -1;
  }
  ReplaceField(AsCyFunction(function)->dict, Ref::borrow(value));
  return 0;
}

PyObject* func_get_globals(PyObject* function, void*) {
  PyObject* globals = AsCyFunction(function)->globals;
  Py_INCREF(globals);
  return globals;
}

// Answers None whatever the record's closure field holds; that field shows through __self__
// instead.
PyObject* func_get_closure(PyObject*, void*) { Py_RETURN_NONE; }

PyObject* func_get_code(PyObject* function, void*) {
  return NewRefOrNone(AsCyFunction(function)->code);
}

// Three states: a filled field is returned, an empty one with a getter is computed, and an empty
// one without a getter reads as None and stays empty.
PyObject* func_get_defaults(PyObject* function, void*) {
  CyFunction* op = AsCyFunction(function);
  if (op->defaults_tuple == nullptr) {
    if (op->defaults_getter == nullptr) {
      Py_RETURN_NONE;
    }
    // This fills the keyword defaults too, so a later read of __kwdefaults__ finds its field set
    // and makes no second getter call.
    if (InitDefaults(op) < 0) {
      return nullptr;
    }
  }
  return NewRefOrNone(op->defaults_tuple);
}

// Deleting and assigning None both store None, not null. The difference matters: a null field
// would send the next read back to the getter and bring the computed defaults back.
int func_set_defaults(PyObject* function, PyObject* value, void*) {
  if (value == nullptr) {
    value = Py_None;
  } else if (value != Py_None && !PyTuple_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
    return -1;
  }
  ReplaceField(AsCyFunction(function)->defaults_tuple, Ref::borrow(value));
  return 0;
}

// The counterpart of func_get_defaults: whichever of the two is read first runs the getter for
// both.
PyObject* func_get_kwdefaults(PyObject* function, void*) {
  CyFunction* op = AsCyFunction(function);
  if (op->kwdefaults == nullptr) {
    if (op->defaults_getter == nullptr) {
      Py_RETURN_NONE;
    }
    if (InitDefaults(op) < 0) {
      return nullptr;
    }
  }
  return NewRefOrNone(op->kwdefaults);
}

// As with the positional defaults, None is stored as a value so that the getter does not run
// again. PyDict_Check accepts dict subclasses.
int func_set_kwdefaults(PyObject* function, PyObject* value, void*) {
  if (value == nullptr) {
    value = Py_None;
  } else if (value != Py_None && !PyDict_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
    return -1;
  }
  ReplaceField(AsCyFunction(function)->kwdefaults, Ref::borrow(value));
  return 0;
}

// The new dict is kept in the record before it is returned, so entries that a caller adds to it
// are seen by the next read.
PyObject* func_get_annotations(PyObject* function, void*) {
  CyFunction* op = AsCyFunction(function);
  if (op->annotations == nullptr) {
    Ref annotations = Ref::steal(PyDict_New());
    if (!annotations) {
      return nullptr;
    }
    ReplaceField(op->annotations, std::move(annotations));
  }
  Py_INCREF(op->annotations);
  return op->annotations;
}

// Unlike the defaults, None here empties the field, so the next read makes a new empty dict and
// does not return None.
int func_set_annotations(PyObject* function, PyObject* value, void*) {
  if (value == nullptr || value == Py_None) {
    ReplaceField(AsCyFunction(function)->annotations, Ref());
    return 0;
  }
  if (!PyDict_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
    return -1;
  }
  ReplaceField(AsCyFunction(function)->annotations, Ref::borrow(value));
  return 0;
}

// The first object references of the defaults block.
PyObject** DefaultsObjects(CyFunction* op) { return static_cast<PyObject**>(op->defaults); }

// Runs as the collector's tp_clear and again from the deallocator, so a second run must do no
// harm. Py_CLEAR empties a field before dropping its reference, so code run by that drop never
// sees a dying object through it. base.m_self is left alone because it is not owned.
int CyFunction_Clear(PyObject* function) {
  CyFunction* op = AsCyFunction(function);
  Py_CLEAR(op->closure);
  Py_CLEAR(op->base.m_module);
  Py_CLEAR(op->dict);
  Py_CLEAR(op->name);
  Py_CLEAR(op->qualname);
  Py_CLEAR(op->doc);
  Py_CLEAR(op->globals);
  Py_CLEAR(op->code);
  Py_CLEAR(op->class_object);
  Py_CLEAR(op->defaults_tuple);
  Py_CLEAR(op->kwdefaults);
  Py_CLEAR(op->annotations);
  // Only the first defaults_object_count pointers of the block are references; what follows them
  // is plain data. They are dropped before the block is freed, and the null pointer then makes
  // later clear and traverse calls skip it, although the count keeps its value.
  if (op->defaults != nullptr) {
    PyObject** objects = DefaultsObjects(op);
    for (int i = 0; i < op->defaults_object_count; ++i) {
      Py_CLEAR(objects[i]);
    }
    PyObject_Free(op->defaults);
    op->defaults = nullptr;
  }
  return 0;
}

void CyFunction_Dealloc(PyObject* function) {
  // Must come first: clearing below can run other code and start a collection, which must not find
  // a half-cleared record.
  PyObject_GC_UnTrack(function);
  // Weak references are cleared while the fields are still whole, because their callbacks can run
  // Python code.
  if (AsCyFunction(function)->base.m_weakreflist != nullptr) {
    PyObject_ClearWeakRefs(function);
  }
  CyFunction_Clear(function);
  PyObject_GC_Del(function);
}

// Reports exactly the references that the record owns. Visiting base.m_self as well would make the
// collector subtract a reference that was never counted.
int CyFunction_Traverse(PyObject* function, visitproc visit, void* arg) {
  CyFunction* op = AsCyFunction(function);
  Py_VISIT(op->closure);
  Py_VISIT(op->base.m_module);
  Py_VISIT(op->dict);
  Py_VISIT(op->name);
  Py_VISIT(op->qualname);
  Py_VISIT(op->doc);
  Py_VISIT(op->globals);
  Py_VISIT(op->code);
  Py_VISIT(op->class_object);
  Py_VISIT(op->defaults_tuple);
  Py_VISIT(op->kwdefaults);
  Py_VISIT(op->annotations);
  if (op->defaults != nullptr) {
    PyObject** objects = DefaultsObjects(op);
    for (int i = 0; i < op->defaults_object_count; ++i) {
      Py_VISIT(objects[i]);
    }
  }
  return 0;
}

PyObject* CyFunction_Repr(PyObject* function) {
  return PyUnicode_FromFormat("<cyfunction %U at %p>", AsCyFunction(function)->qualname,
                              static_cast<void*>(function));
}

// Read from the class, the function is returned as it is; read from an instance, it is bound. On a
// call the bound method puts the instance at the front of the tuple: obj.f(1) reaches the call
// slot with (obj, 1).
PyObject* CyFunction_DescrGet(PyObject* function, PyObject* instance, PyObject* /* owner */) {
  if (instance == nullptr) {
    Py_INCREF(function);
    return function;
  }
  return PyMethod_New(function, instance);
}

[[gnu::cold]] PyObject* RaiseNoKeywords(const char* name) {
  PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", name);
  return nullptr;
}

[[gnu::cold]] PyObject* RaiseNoArguments(const char* name, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", name, given);
  return nullptr;
}

[[gnu::cold]] PyObject* RaiseNotOneArgument(const char* name, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", name, given);
  return nullptr;
}

[[gnu::cold]] PyObject* RaiseBadCallFlags() {
  PyErr_SetString(PyExc_SystemError,
                  "Bad call flags in __Pyx_CyFunction_Call. METH_OLDARGS is no longer supported!");
  return nullptr;
}

// The bits of a method definition's flags that say how it is called.
constexpr int kCallConvention = 0x0F;

// The native function of a method definition that takes the keyword dict.
inline PyCFunctionWithKeywords WithKeywords(const PyMethodDef* method) {
  // The step through a plain void function pointer keeps compilers from warning about a cast
  // between unlike function types.
  return reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(method->ml_meth));
}

}  // namespace

PyObject* CyFunction_CallWithSelf(PyObject* function, PyObject* self, PyObject* args,
                                  PyObject* kwargs) {
  const PyMethodDef* method = AsCyFunction(function)->base.m_ml;
  const PyCFunction native = method->ml_meth;
  // An empty keyword dict counts as no keywords, so f(**{}) is accepted by functions that take
  // none.
  const bool has_keywords = kwargs != nullptr && PyDict_Size(kwargs) != 0;
  // The mask drops bits such as METH_CLASS and METH_STATIC, which do not change the call, but also
  // METH_FASTCALL: METH_FASTCALL | METH_KEYWORDS is 0x82, leaves 0x02, matches no case and ends in
  // SystemError.
  switch (method->ml_flags & kCallConvention) {
    case METH_VARARGS:
      if (has_keywords) {
        return RaiseNoKeywords(method->ml_name);
      }
      return native(self, args);
    case METH_VARARGS | METH_KEYWORDS: {
      // kwargs is passed on as it came, possibly null, so the native function has to accept both a
      // null and an empty dict.
      return WithKeywords(method)(self, args, kwargs);
    }
    case METH_NOARGS: {
      if (has_keywords) {
        return RaiseNoKeywords(method->ml_name);
      }
      const Py_ssize_t given = PyTuple_GET_SIZE(args);
      if (given != 0) {
        return RaiseNoArguments(method->ml_name, given);
      }
      return native(self, nullptr);
    }
    case METH_O: {
      if (has_keywords) {
        return RaiseNoKeywords(method->ml_name);
      }
      const Py_ssize_t given = PyTuple_GET_SIZE(args);
      // METH_O takes the bare object, not a tuple: (x,) passes x, while () and (x, y) raise
      // TypeError with counts 0 and 2.
      if (given != 1) {
        return RaiseNotOneArgument(method->ml_name, given);
      }
      return native(self, PyTuple_GET_ITEM(args, 0));  // borrowed from the tuple
    }
    default:
      return RaiseBadCallFlags();
  }
}

namespace {

// A native class method: the first positional argument becomes self.
[[gnu::cold]] PyObject* CallWithFirstAsSelf(PyObject* function, PyObject* args,
                                            PyObject* kwargs) {
  // For args (cls, 1, 2) the native function gets cls as self and (1, 2) as its arguments. With an
  // empty tuple the slice is simply empty, and the PyTuple_GetItem below then raises IndexError.
  Ref rest = Ref::steal(PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args)));
  if (!rest) {
    return nullptr;
  }
  PyObject* self = PyTuple_GetItem(args, 0);  // borrowed
  if (self == nullptr) {
    return nullptr;
  }
  return CyFunction_CallWithSelf(function, self, rest.get(), kwargs);
}

}  // namespace

// The type's call slot; its name is part of the bad-flags message.
static PyObject* __Pyx_CyFunction_Call(PyObject* function, PyObject* args, PyObject* kwargs) {
  CyFunction* op = AsCyFunction(function);
  // True only when NATIVE_CLASS_METHOD is set and STATIC_METHOD is not. Flags 0x06 leave 0x04 and
  // take the first argument as self; flags 0x05 leave 0x05 and take the ordinary path.
  if ((op->flags & (STATIC_METHOD | NATIVE_CLASS_METHOD)) == NATIVE_CLASS_METHOD) {
    return CallWithFirstAsSelf(function, args, kwargs);
  }
  // The module's own entries take the tuple and the dict: no dispatch first.
  const PyMethodDef* method = op->base.m_ml;
  // Makes the same call that CyFunction_CallWithSelf would make for these flags, so a change to
  // how that case is called has to be made in both places.
  if ((method->ml_flags & kCallConvention) == (METH_VARARGS | METH_KEYWORDS)) {
    return WithKeywords(method)(op->base.m_self, args, kwargs);
  }
  return CyFunction_CallWithSelf(function, op->base.m_self, args, kwargs);
}

namespace {

// METH_VARARGS lets __reduce__ accept and ignore positional arguments; keyword arguments are
// refused by the host.
PyMethodDef func_methods[] = {
    {"__reduce__", AsCFunction(&CyFunction_Reduce), METH_VARARGS, nullptr},
    {nullptr}  /* Sentinel */
};

// T_OBJECT reads an empty field as None, where T_OBJECT_EX would raise AttributeError.
PyMemberDef func_memberlist[] = {
    {"__module__", T_OBJECT, OFF(base.m_module), PY_WRITE_RESTRICTED, nullptr},
    {nullptr}  /* Sentinel */
};

// The func_ names are the Python 2 spellings and share their accessors with the double-underscore
// ones. An entry with a null setter is read-only: assigning to it raises AttributeError.
PyGetSetDef func_getsetlist[] = {
    {"func_doc", func_get_doc, func_set_doc, nullptr, nullptr},
    {"__doc__", func_get_doc, func_set_doc, nullptr, nullptr},
    {"func_name", func_get_name, func_set_name, nullptr, nullptr},
    {"__name__", func_get_name, func_set_name, nullptr, nullptr},
    {"__qualname__", CyFunction_Reduce, func_set_qualname, nullptr, nullptr},
    {"__self__", func_get_self, nullptr, nullptr, nullptr},
    {"func_dict", func_get_dict, func_set_dict, nullptr, nullptr},
    {"__dict__", func_get_dict, func_set_dict, nullptr, nullptr},
    {"func_globals", func_get_globals, nullptr, nullptr, nullptr},
    {"__globals__", func_get_globals, nullptr, nullptr, nullptr},
    {"func_closure", func_get_closure, nullptr, nullptr, nullptr},
    {"__closure__", func_get_closure, nullptr, nullptr, nullptr},
    {"func_code", func_get_code, nullptr, nullptr, nullptr},
    {"__code__", func_get_code, nullptr, nullptr, nullptr},
    {"func_defaults", func_get_defaults, func_set_defaults, nullptr, nullptr},
    {"__defaults__", func_get_defaults, func_set_defaults, nullptr, nullptr},
    {"__kwdefaults__", func_get_kwdefaults, func_set_kwdefaults, nullptr, nullptr},
    {"__annotations__", func_get_annotations, func_set_annotations, nullptr, nullptr},
    {nullptr}  /* Sentinel */
};

}  // namespace

// Without Py_TPFLAGS_BASETYPE the type cannot be subclassed, and with no tp_new Python code cannot
// call it to make an instance, so no record skips the constructor's setup. Empty slots such as
// tp_getattro are inherited from object when the type is readied. The weak list and dict offsets
// point into the record, so they follow its fixed layout.
PyTypeObject CyFunctionType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "cython_function_or_method",                /* tp_name */
    sizeof(CyFunction),                         /* tp_basicsize */
    0,                                          /* tp_itemsize */
    CyFunction_Dealloc,                         /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    CyFunction_Repr,                            /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    __Pyx_CyFunction_Call,                      /* tp_call */
    nullptr,                                    /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VERSION_TAG,  /* tp_flags */
    nullptr,                                    /* tp_doc */
    CyFunction_Traverse,                        /* tp_traverse */
    CyFunction_Clear,                           /* tp_clear */
    nullptr,                                    /* tp_richcompare */
    OFF(base.m_weakreflist),                    /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    func_methods,                               /* tp_methods */
    func_memberlist,                            /* tp_members */
    func_getsetlist,                            /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    CyFunction_DescrGet,                        /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    OFF(dict),                                  /* tp_dictoffset */
    nullptr,                                    /* tp_init */
    nullptr,                                    /* tp_alloc */
    nullptr,                                    /* tp_new */
};

#undef OFF

}  // namespace vornlex
