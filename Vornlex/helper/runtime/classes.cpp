// Class construction the way a class statement does it: the most derived
// metaclass of the bases, its __prepare__ namespace, the stores into it and
// the metaclass call; and the class-method wrapping of a function.
#include "runtime/classes.h"

#include "runtime/host_compat.h"
#include "runtime/lookup.h"
#include "runtime/module_state.h"

namespace vornlex {

namespace {

// Subtype test that works before a type is readied: the MRO when the type
// has one, else the chain of single bases.
bool DerivesFrom(PyTypeObject* type, PyTypeObject* wanted) {
  if (type == wanted) {
    return true;
  }
  PyObject* mro = type->tp_mro;
  if (mro != nullptr) {
    const Py_ssize_t count = PyTuple_GET_SIZE(mro);
    for (Py_ssize_t i = 0; i < count; ++i) {
      if (PyTuple_GET_ITEM(mro, i) == reinterpret_cast<PyObject*>(wanted)) {
        return true;
      }
    }
    return false;
  }
  for (PyTypeObject* base = type; base != nullptr; base = base->tp_base) {
    if (base == wanted) {
      return true;
    }
  }
  return wanted == &PyBaseObject_Type;
}

}  // namespace

Ref SelectMetaclass(PyObject* bases) {
  PyTypeObject* winner = nullptr;
  const Py_ssize_t count = PyTuple_GET_SIZE(bases);
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyTypeObject* type = Py_TYPE(PyTuple_GET_ITEM(bases, i));
    // Winner first, so that equal types keep the earlier winner.
    if (winner == nullptr) {
      winner = type;
      continue;
    }
    if (PyType_IsSubtype(winner, type)) {
      continue;
    }
    if (PyType_IsSubtype(type, winner)) {
      winner = type;
      continue;
    }
    PyErr_SetString(PyExc_TypeError,
                    "metaclass conflict: the metaclass of a derived class must be a "
                    "(non-strict) subclass of the metaclasses of all its bases");
    return Ref();
  }
  if (winner == nullptr) {
    winner = &PyType_Type;
  }
  return Ref::borrow(reinterpret_cast<PyObject*>(winner));
}

Ref PrepareNamespace(PyObject* metaclass, PyObject* bases, PyObject* name, PyObject* qualname) {
  Ref namespace_;
  if (metaclass != nullptr) {
    Ref prepare = GetAttr(metaclass, state.str.prepare);
    if (prepare) {
      Ref prepare_args = Ref::steal(PyTuple_Pack(2, name, bases));
      if (!prepare_args) {
        return Ref();
      }
      namespace_ = Ref::steal(PyObject_Call(prepare.get(), prepare_args.get(), nullptr));
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      namespace_ = Ref::steal(PyDict_New());
    } else {
      return Ref();
    }
  } else {
    namespace_ = Ref::steal(PyDict_New());
  }
  if (!namespace_) {
    return Ref();
  }
  // Item assignment, so that any mapping a __prepare__ returns works.
  if (PyObject_SetItem(namespace_.get(), state.str.module, state.str.module_name) < 0) {
    return Ref();
  }
  if (PyObject_SetItem(namespace_.get(), state.str.qualname, qualname) < 0) {
    return Ref();
  }
  return namespace_;
}

int StoreInNamespace(PyObject* namespace_, PyObject* key, PyObject* value) {
  if (PyDict_CheckExact(namespace_)) {
    return host::DictSetItemKnownHash(namespace_, key, value, StoredHash(key));
  }
  return PyObject_SetItem(namespace_, key, value);
}

Ref CreateClass(PyObject* metaclass, PyObject* name, PyObject* bases, PyObject* namespace_) {
  Ref class_args = Ref::steal(PyTuple_Pack(3, name, bases, namespace_));
  if (!class_args) {
    return Ref();
  }
  return Ref::steal(PyObject_Call(metaclass, class_args.get(), nullptr));
}

Ref WrapClassMethod(PyObject* function) {
  if (DerivesFrom(Py_TYPE(function), &PyMethodDescr_Type)) {
    auto* descriptor = reinterpret_cast<PyMethodDescrObject*>(function);
    return Ref::steal(PyDescr_NewClassMethod(descriptor->d_common.d_type, descriptor->d_method));
  }
  if (Py_TYPE(function) == &PyMethod_Type) {
    // The bound self is dropped: the class binds in its place.
    return Ref::steal(PyClassMethod_New(PyMethod_GET_FUNCTION(function)));
  }
  return Ref::steal(PyClassMethod_New(function));
}

}  // namespace vornlex
