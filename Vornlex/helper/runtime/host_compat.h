// The host internals that the direct conversion reads, one small function per
// concern, so that each series difference lives in exactly one place.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace vornlex {

// The dict's version tag: it changes on every change of the dict's contents.
inline std::uint64_t DictVersion(PyObject* dict) {
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}

// The type's version tag while it is valid, else 0. A type without a valid
// tag gets one through a method-cache lookup (any cacheable interned name
// will do); 0 means none could be assigned and nothing can be proved.
inline std::uint64_t TypeVersion(PyTypeObject* type, PyObject* any_name) {
  if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) {
    (void)_PyType_Lookup(type, any_name);
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
  }
  return type->tp_version_tag;
}

// The same tag without assigning one: 0 while the type has no valid tag.
inline std::uint64_t CurrentTypeVersion(PyTypeObject* type) {
  return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
}

// A trace or profile function is set on the calling thread.
inline bool TracingActive() {
  const PyThreadState* thread = PyThreadState_GET();
  return thread->c_tracefunc != nullptr || thread->c_profilefunc != nullptr;
}

// How many more recursion levels the calling thread may enter before the
// host raises RecursionError.
inline long RecursionHeadroom() {
  return static_cast<long>(Py_GetRecursionLimit()) - PyThreadState_GET()->recursion_depth;
}

// An exact str whose code points can be read without preparing it first.
inline bool IsReadyText(PyObject* text) {
  return PyUnicode_CheckExact(text) && PyUnicode_IS_READY(text);
}

// The instance's dict as it stands (null when it has none yet); reading it
// makes nothing.
inline PyObject* InstanceDict(PyObject* object) {
  PyObject** slot = _PyObject_GetDictPtr(object);
  return slot ? *slot : nullptr;
}

// A new empty dict with room for size items.
inline PyObject* NewDictSized(Py_ssize_t size) { return _PyDict_NewPresized(size); }

// An int whose decimal text could reach the smallest digit limit that the
// host lets a program set for int/str conversions (640 digits): such an int
// may be refused by the encoder or the scanner.
inline bool IntTextMayBeRefused(PyObject* value) {
  // 2,000 bits stay below 603 decimal digits. An int too large to count its
  // bits reports an overflow, which is no error of the caller's.
  const std::size_t bits = _PyLong_NumBits(value);
  if (bits == static_cast<std::size_t>(-1)) {
    PyErr_Clear();
    return true;
  }
  return bits > 2000;
}

}  // namespace vornlex
