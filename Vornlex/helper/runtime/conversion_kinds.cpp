// The classification of subclasses for the direct conversion, and the
// reading of the kinds whose instances need more than their type's answer.
#include "runtime/conversion_kinds.h"

#include <cstring>

#include "runtime/host_compat.h"
#include "runtime/lookup.h"
#include "runtime/ref.h"

namespace vornlex {
namespace {

// What a lookup of name through the type's MRO finds, as the host's lookup
// finds it; null when no class has it. The caller has made sure that every
// dict of the MRO holds exact-str keys only.
PyObject* Resolve(PyTypeObject* type, const char* name) {
  PyObject* mro = type->tp_mro;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* dict = host::TypeDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
    PyObject* found = dict ? EntryNamed(dict, name) : nullptr;
    if (found) return found;
  }
  return nullptr;
}

// Entries of the host's static types, which Python code cannot change.
PyObject* HostEntry(PyTypeObject* type, const char* name) {
  return EntryNamed(host::TypeDict(type), name);
}

TypeKind Declined(DeclineReason reason) { return {Kind::other, reason}; }

bool IsSubtype(PyTypeObject* type, PyObject* base) {
  return base && PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(base));
}

bool InTuple(PyObject* tuple, PyObject* item) {
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) {
    if (PyTuple_GET_ITEM(tuple, i) == item) return true;
  }
  return false;
}

// A class statement's own keys, which change nothing that a path's str() or
// comparisons read.
const char* const kStatementKeys[] = {"__module__", "__qualname__", "__doc__", "__dict__",
                                      "__weakref__", "__slots__", nullptr};

// A path class: the concrete class or Path somewhere in its MRO, and every
// class of its MRO that the concrete class's MRO does not hold is a plain
// class that defines nothing (the world checks the others). Its str() and
// comparisons are then PurePath's, on the library's own attributes.
TypeKind ClassifyPath(PyTypeObject* type, const World& world) {
  PyObject* library_mro = reinterpret_cast<PyTypeObject*>(world.slots[kConcretePathClass])->tp_mro;
  PyObject* mro = type->tp_mro;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* cls = PyTuple_GET_ITEM(mro, i);
    if (InTuple(library_mro, cls)) continue;
    if (Py_TYPE(cls) != &PyType_Type) return Declined(DeclineReason::subclass_hook);
    if (!KeysWithin(host::TypeDict(reinterpret_cast<PyTypeObject*>(cls)), kStatementKeys,
                    host::IsClassStatementKey)) {
      return Declined(DeclineReason::subclass_hook);
    }
  }
  return {Kind::path_subclass, DeclineReason::none};
}

TypeKind ClassifyDecimal(PyTypeObject* type, const World& world) {
  auto* decimal = reinterpret_cast<PyTypeObject*>(world.slots[kDecimalType]);
  if (type->tp_str != decimal->tp_str || type->tp_richcompare != decimal->tp_richcompare) {
    return Declined(DeclineReason::subclass_hook);
  }
  return {Kind::decimal_subclass, DeclineReason::none};
}

TypeKind ClassifySequence(PyTypeObject* type, PyTypeObject* base) {
  if (type->tp_iter != base->tp_iter) return Declined(DeclineReason::subclass_iteration);
  return {Kind::sequence_subclass, DeclineReason::none};
}

TypeKind ClassifyMapping(PyTypeObject* type) {
  PyObject* items = Resolve(type, "items");
  if (items && items == HostEntry(&PyDict_Type, "items")) {
    return {Kind::mapping_subclass, DeclineReason::none};
  }
  // OrderedDict's items on a class that is no OrderedDict refuses the
  // instances (the round trip's TypeError), and they lack its fields.
  if (items && items == HostEntry(&PyODict_Type, "items") &&
      PyType_IsSubtype(type, &PyODict_Type)) {
    return {Kind::ordered, DeclineReason::none};
  }
  return Declined(DeclineReason::subclass_items);
}

bool IsHostKeyType(PyTypeObject* type, PyTypeObject* base) {
  return type->tp_hash == base->tp_hash && type->tp_richcompare == base->tp_richcompare;
}

bool ClassOfIsHosts(PyTypeObject* type) {
  return Resolve(type, "__class__") == HostEntry(&PyBaseObject_Type, "__class__");
}

}  // namespace

bool LookupIsHosts(PyTypeObject* type) {
  PyObject* mro = type->tp_mro;
  return mro && PyTuple_CheckExact(mro) && MroHasOnlyTextKeys(type) &&
         type->tp_getattro == PyObject_GenericGetAttr;
}

bool TopLevelReadIsHosts(PyTypeObject* type) {
  return PyType_IsSubtype(type, &PyUnicode_Type) || (LookupIsHosts(type) && ClassOfIsHosts(type));
}

TypeKind ClassifyType(PyTypeObject* type, const World& world) {
  // The encoder reads the value of a str, int or float subclass and the
  // items of a list or tuple subclass through its iterator, nothing else.
  if (PyType_IsSubtype(type, &PyUnicode_Type)) return {Kind::text_subclass, DeclineReason::none};
  if (PyType_IsSubtype(type, &PyLong_Type)) return {Kind::integer_subclass, DeclineReason::none};
  if (PyType_IsSubtype(type, &PyFloat_Type)) return {Kind::real_subclass, DeclineReason::none};
  if (PyType_IsSubtype(type, &PyList_Type)) return ClassifySequence(type, &PyList_Type);
  if (PyType_IsSubtype(type, &PyTuple_Type)) return ClassifySequence(type, &PyTuple_Type);
  // A mapping's items and a path's methods are found through the attribute
  // lookup; the hook's isinstance reads a Decimal's __class__ through it.
  if (!LookupIsHosts(type)) return Declined(DeclineReason::subclass_attributes);
  if (PyType_IsSubtype(type, &PyDict_Type)) return ClassifyMapping(type);
  if (IsSubtype(type, world.slots[kDecimalType])) {
    if (!ClassOfIsHosts(type)) return Declined(DeclineReason::subclass_attributes);
    return ClassifyDecimal(type, world);
  }
  if (IsSubtype(type, world.slots[kPathClass])) return ClassifyPath(type, world);
  return Declined(DeclineReason::value_type);
}

namespace {

// The instance's own attributes, when it has any; None (not a dict, so
// taken as attributes that may shadow) when its dict could not be made.
PyObject* InstanceAttributes(PyObject* obj) {
  if (Py_TYPE(obj)->tp_dictoffset == 0) return nullptr;
  PyObject** slot = host::InstanceDictSlot(obj);
  if (!slot) return Py_None;
  PyObject* dict = *slot;
  return dict && PyDict_GET_SIZE(dict) != 0 ? dict : nullptr;
}

}  // namespace

bool InstanceMayShadowItems(PyObject* mapping) {
  PyObject* dict = InstanceAttributes(mapping);
  if (!dict) return false;
  if (!PyDict_CheckExact(dict) || HasKeyOtherThanStr(dict)) return true;
  return EntryNamed(dict, "items") != nullptr;
}

bool HasAttributesOfItsOwn(PyObject* obj) { return InstanceAttributes(obj) != nullptr; }

DeclineReason OrderedKeysReason(PyObject* mapping) {
  DictItems items(mapping);
  PyObject* key;
  PyObject* value;
  while (items.Next(&key, &value)) {
    PyTypeObject* type = Py_TYPE(key);
    if (type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type ||
        type == &PyBool_Type || key == Py_None) {
      continue;
    }
    PyTypeObject* base = PyUnicode_Check(key) ? &PyUnicode_Type
                         : PyLong_Check(key)  ? &PyLong_Type
                         : PyFloat_Check(key) ? &PyFloat_Type
                                              : nullptr;
    if (!base) return DeclineReason::value_type;
    if (!IsHostKeyType(type, base)) return DeclineReason::ordered_key;
  }
  return DeclineReason::none;
}

bool InDictOrder(PyObject* mapping) {
  // Each dict entry in table order must be the list's next key, and the list
  // must end with them. A list that differs in any way (an entry moved, or
  // the dict changed past the OrderedDict) takes items() instead.
  if (!host::OrderedListReadable()) return false;
  const host::OrderedNode* node = host::FirstOrderedNode(mapping);
  DictItems items(mapping);
  PyObject* key;
  PyObject* value;
  while (items.Next(&key, &value)) {
    if (!node || node->key != key) return false;
    node = node->next;
  }
  return node == nullptr;
}

PyObject* OrderedItems(PyObject* mapping) {
  PyObject* items = HostEntry(&PyODict_Type, "items");
  Ref view = Ref::steal(PyObject_CallFunctionObjArgs(items, mapping, nullptr));
  if (!view) return nullptr;
  return PySequence_List(view.get());
}

}  // namespace vornlex
