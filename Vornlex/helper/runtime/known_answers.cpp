// Answers of the hook's tests that are known without running them.
//
// A path's comparison with a type object runs pathlib's PurePath.__eq__,
// which opens with `if not isinstance(other, PurePath): return
// NotImplemented`; the type object's own comparison then gives identity, so
// the answer is False. The proof that a path class compares that way reads
// (without running code) the class's __eq__ through its MRO, the function's
// globals and builtins, and the names its code reads there (isinstance,
// PurePath, NotImplemented); it holds while the class's version tag, the
// function's code and the two dicts' version tags are unchanged, and while no
// trace or profile function or sys.monitoring tool would see the comparison
// run. The class must be the PurePath of the hook's own pathlib global when
// proved: the standard library is taken by name and identity then, as the
// direct conversion takes it.
#include "runtime/known_answers.h"

#include <cstdint>
#include <cstring>

#include <structmember.h>

#include "runtime/host_compat.h"
#include "runtime/lookup.h"
#include "runtime/module_state.h"
#include "runtime/ref.h"

namespace vornlex {

PyObject* const kHookTypeObjects[4] = {
    reinterpret_cast<PyObject*>(&PyUnicode_Type), reinterpret_cast<PyObject*>(&PyLong_Type),
    reinterpret_cast<PyObject*>(&PyFloat_Type), reinterpret_cast<PyObject*>(&PyBool_Type)};

namespace {

// The host's own immutable types whose comparison gives NotImplemented for
// any other kind of object (the type objects' own then gives identity), and
// whose __class__ is their type.
bool IsHostValue(PyTypeObject* type) {
  return type == &PyLong_Type || type == &PyBool_Type || type == &PyFloat_Type ||
         type == &PyUnicode_Type || type == &PyList_Type || type == &PyTuple_Type ||
         type == &PyDict_Type || type == &PySet_Type || type == Py_TYPE(Py_None);
}

// The comparison of one path class, as last proved, and the one class that
// last failed the proof. Types are compared with their version tag as well,
// which no other type ever gets, so they are not held; the dicts are held by
// the function, which the class holds while its tag is unchanged.
struct PathEquality {
  PyTypeObject* type;
  std::uint64_t type_tag;
  PyObject* eq;            // the function that the class's comparison runs
  PyObject* code;          // owned: its code when proved
  PyObject* globals;
  std::uint64_t globals_tag;
  PyObject* builtins;
  std::uint64_t builtins_tag;
  PyTypeObject* refused;
  std::uint64_t refused_tag;
  // The class whose proof last failed on something outside it, and how many
  // more of its instances take the comparisons before the proof is tried
  // again (it reads whole dicts).
  PyTypeObject* unproved;
  std::uint64_t unproved_tag;
  int unproved_skips;
  PyObject* eq_name;       // owned: "__eq__", interned, made on the first proof
  // The class's str(), where it is PurePath.__str__ reading a cached text
  // from the slot at text_offset; str is null where that was not proved.
  PyObject* str;
  PyObject* str_code;      // owned: its code when proved
  Py_ssize_t text_offset;
};

constexpr int kCallsBeforeRetry = 256;
PathEquality path_equality;

bool PathEqualityHolds(PyTypeObject* type) {
  const PathEquality& proof = path_equality;
  return type == proof.type && host::CurrentTypeVersion(type) == proof.type_tag &&
         PyFunction_GET_CODE(proof.eq) == proof.code &&
         host::DictVersion(proof.globals) == proof.globals_tag &&
         host::DictVersion(proof.builtins) == proof.builtins_tag;
}

// An exact dict whose probes run no code, or null.
PyObject* PlainDict(PyObject* object) {
  return object && PyDict_CheckExact(object) && !HasKeyOtherThanStr(object) ? object : nullptr;
}

bool TextIs(PyObject* text, const char* expected) {
  return text && PyUnicode_CheckExact(text) &&
         PyUnicode_CompareWithASCIIString(text, expected) == 0;
}

// The class PurePath of the module that the hook's global pathlib holds.
PyObject* HookPurePath() {
  PyObject* module_dict = PlainDict(state.module_dict);
  PyObject* pathlib = module_dict ? EntryNamed(module_dict, "pathlib") : nullptr;
  if (!pathlib || !PyModule_CheckExact(pathlib)) return nullptr;
  PyObject* pathlib_dict = PlainDict(PyModule_GetDict(pathlib));
  return pathlib_dict ? EntryNamed(pathlib_dict, "PurePath") : nullptr;
}

// Whether str() of an instance of type runs the __str__ of owner (PurePath),
// which returns the text cached in the slot of owner's _str: then it returns
// that text, once there, without running anything else. The class's tag
// covers the lookups; the function's code is compared at each use.
void ProvePathStr(PyTypeObject* type, PyTypeObject* owner) {
  PathEquality& proof = path_equality;
  proof.str = nullptr;
  PyTypeObject* str_owner = nullptr;
  PyObject* str = EntryInMro(type, "__str__", &str_owner);
  if (!str || str_owner != owner || Py_TYPE(str) != &PyFunction_Type ||
      type->tp_str != owner->tp_str || type->tp_getattro != PyObject_GenericGetAttr) {
    return;
  }
  PyObject* code = PyFunction_GET_CODE(str);
  auto* code_object = reinterpret_cast<PyCodeObject*>(code);
  if (!PyCode_Check(code) || !TextIs(code_object->co_name, "__str__") ||
      code_object->co_argcount != 1) {
    return;
  }
  PyTypeObject* slot_owner = nullptr;
  PyObject* member = EntryInMro(type, "_str", &slot_owner);
  if (!member || slot_owner != owner || Py_TYPE(member) != &PyMemberDescr_Type ||
      PyDescr_TYPE(member) != owner) {
    return;
  }
  const PyMemberDef* def = reinterpret_cast<PyMemberDescrObject*>(member)->d_member;
  if (def->type != T_OBJECT_EX) return;
  proof.str = str;
  ReplaceField(proof.str_code, Ref::borrow(code));
  proof.text_offset = def->offset;
}

enum class Proof {
  proved,
  refused,     // the class itself cannot compare that way while its tag stands
  not_proved,  // something outside the class stands in the way, for now
};

Proof ProvePathEquality(PyTypeObject* type) {
  PathEquality& proof = path_equality;
  if (!proof.eq_name) {
    proof.eq_name = PyUnicode_InternFromString("__eq__");
    if (!proof.eq_name || PyObject_Hash(proof.eq_name) == -1) {
      Py_CLEAR(proof.eq_name);
      PyErr_Clear();
      return Proof::not_proved;
    }
  }
  if (Py_TYPE(type) != &PyType_Type || !MroHasOnlyTextKeys(type) || !type->tp_richcompare) {
    return Proof::refused;
  }
  const std::uint64_t tag = host::TypeVersion(type, proof.eq_name);
  if (!tag) return Proof::not_proved;
  // The one that the comparison's lookup finds.
  PyTypeObject* owner = nullptr;
  PyObject* eq = EntryInMro(type, "__eq__", &owner);
  if (!eq || Py_TYPE(eq) != &PyFunction_Type || Py_TYPE(owner) != &PyType_Type ||
      owner->tp_richcompare != type->tp_richcompare ||
      PyType_IsSubtype(&PyType_Type, owner)) {
    return Proof::refused;
  }
  // From here on the proof reads dicts whose changes the class's tag does not
  // show: a failure says nothing about the next call.
  if (HookPurePath() != reinterpret_cast<PyObject*>(owner)) return Proof::not_proved;
  PyObject* code = PyFunction_GET_CODE(eq);
  auto* code_object = reinterpret_cast<PyCodeObject*>(code);
  if (!PyCode_Check(code) || !TextIs(code_object->co_name, "__eq__") ||
      code_object->co_argcount != 2) {
    return Proof::not_proved;
  }
  // The names the code reads: PurePath from its module, isinstance and
  // NotImplemented from the builtins, neither shadowed.
  PyObject* globals = PlainDict(PyFunction_GET_GLOBALS(eq));
  PyObject* builtins = PlainDict(PyModule_GetDict(state.builtins_module));
  if (!globals || !builtins ||
      EntryNamed(globals, "PurePath") != reinterpret_cast<PyObject*>(owner) ||
      EntryNamed(globals, "isinstance") || EntryNamed(globals, "NotImplemented")) {
    return Proof::not_proved;
  }
  PyObject* named_builtins = EntryNamed(globals, "__builtins__");
  if (named_builtins && PyModule_CheckExact(named_builtins)) {
    named_builtins = PyModule_GetDict(named_builtins);
  }
  PyObject* function_builtins = host::FunctionBuiltins(eq);
  PyObject* isinstance = EntryNamed(builtins, "isinstance");
  if (named_builtins != builtins || (function_builtins && function_builtins != builtins) ||
      EntryNamed(builtins, "NotImplemented") != Py_NotImplemented || !isinstance ||
      Py_TYPE(isinstance) != &PyCFunction_Type ||
      PyCFunction_GET_SELF(isinstance) != state.builtins_module ||
      std::strcmp(reinterpret_cast<PyCFunctionObject*>(isinstance)->m_ml->ml_name,
                  "isinstance") != 0) {
    return Proof::not_proved;
  }
  proof.type = type;
  proof.type_tag = tag;
  proof.eq = eq;
  ReplaceField(proof.code, Ref::borrow(code));
  proof.globals = globals;
  proof.globals_tag = host::DictVersion(globals);
  proof.builtins = builtins;
  proof.builtins_tag = host::DictVersion(builtins);
  ProvePathStr(type, owner);
  return Proof::proved;
}

// Whether an instance of type compares unequal with the type objects through
// pathlib's own comparison.
bool IsLibraryPathComparison(PyTypeObject* type) {
  PathEquality& proof = path_equality;
  if (!PathEqualityHolds(type)) {
    const std::uint64_t tag = host::CurrentTypeVersion(type);
    if (type == proof.refused && tag == proof.refused_tag) return false;
    if (type == proof.unproved && tag == proof.unproved_tag && proof.unproved_skips > 0) {
      --proof.unproved_skips;
      return false;
    }
    const Proof proved = ProvePathEquality(type);
    if (proved == Proof::refused) {
      proof.refused = type;
      proof.refused_tag = host::CurrentTypeVersion(type);
    } else if (proved == Proof::not_proved) {
      proof.unproved = type;
      proof.unproved_tag = host::CurrentTypeVersion(type);
      proof.unproved_skips = kCallsBeforeRetry;
    }
    if (proved != Proof::proved) return false;
  }
  // A trace or profile function, or a sys.monitoring tool with events that
  // pathlib's code would fire, sees the comparison run.
  return !host::TracingActive() && !host::MonitoringActive(&proof.code, 1);
}

}  // namespace

Known KnownTypeObjectMatch(PyObject* obj, bool headroom) {
  if (!headroom) return Known::unknown;
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyType_Type) {
    for (PyObject* type_object : kHookTypeObjects) {
      if (obj == type_object) return Known::yes;
    }
    return Known::no;
  }
  if (IsHostValue(type)) return Known::no;
  if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) && IsLibraryPathComparison(type)) {
    return Known::no;
  }
  return Known::unknown;
}

PyObject* KnownPathText(PyObject* obj, bool headroom) {
  PyTypeObject* type = Py_TYPE(obj);
  if (!headroom || !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) ||
      !IsLibraryPathComparison(type)) {
    return nullptr;
  }
  const PathEquality& proof = path_equality;
  if (!proof.str || PyFunction_GET_CODE(proof.str) != proof.str_code ||
      host::MonitoringActive(&proof.str_code, 1)) {
    return nullptr;
  }
  PyObject* text = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + proof.text_offset);
  return text && PyUnicode_CheckExact(text) ? text : nullptr;
}

Known KnownInstance(PyObject* obj, PyObject* cls) {
  if (!IsHostValue(Py_TYPE(obj)) || !PyType_CheckExact(cls)) return Known::unknown;
  return PyType_IsSubtype(Py_TYPE(obj), reinterpret_cast<PyTypeObject*>(cls)) ? Known::yes
                                                                                : Known::no;
}

}  // namespace vornlex
