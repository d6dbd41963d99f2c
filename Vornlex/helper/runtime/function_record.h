// The function record: the layout shared with every module that uses the
// same registry. A shared type is checked only for the record's size and the
// host-visible slots, so the field order and widths below are a fixed contract.
#pragma once

#include <Python.h>

#include <cstddef>

namespace vornlex {

// Bits of CyFunction::flags.
enum CyFunctionFlags : int {
  STATIC_METHOD = 0x01,        // switches off the first-argument slicing
  CLASS_METHOD = 0x02,         // set for class methods; no operation tests it
  NATIVE_CLASS_METHOD = 0x04,  // the first positional argument becomes self
};

struct CyFunction;
// Computes the defaults pair: a new 2-tuple (positional defaults, keyword
// defaults), or null with an error set.
using DefaultsGetter = PyObject* (*)(PyObject* function);

struct CyFunction {
  PyCFunctionObject base;  // method def and self not owned; module owned
  PyObject* dict;          // __dict__, also the instance dict
  PyObject* name;          // filled on first read
  PyObject* qualname;      // never empty between construction and clearing
  PyObject* doc;           // filled on first read
  PyObject* globals;       // the defining module's dict
  PyObject* code;
  PyObject* closure;       // what __self__ reads
  PyObject* class_object;
  void* defaults;          // PyObject_Malloc block; starts with defaults_object_count references
  int defaults_object_count;
  std::size_t defaults_size;
  int flags;               // CyFunctionFlags
  PyObject* defaults_tuple;
  PyObject* kwdefaults;
  DefaultsGetter defaults_getter;
  PyObject* annotations;
};

// The record laid out for a pointer width W: every pointer, reference and
// pointer-sized integer takes W bytes and aligns to W; the 32-bit integers
// take 4. The shared contract is stated for both targets.
namespace record_layout {

enum Kind { word, int32 };
inline constexpr Kind kFields[] = {
    word, word, word, word, word, word, word,   // the host's built-in function object
    word, word, word, word, word, word, word, word,  // dict .. class_object
    word, int32, word, int32,                    // defaults, count, size, flags
    word, word, word, word};                     // defaults_tuple .. annotations

constexpr std::size_t OffsetOf(std::size_t field, std::size_t width) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < field; ++i) {
    const std::size_t size = kFields[i] == word ? width : 4;
    const std::size_t align = kFields[i + 1] == word ? width : 4;
    offset += size;
    offset = (offset + align - 1) / align * align;
  }
  return offset;
}

constexpr std::size_t SizeFor(std::size_t width) {
  constexpr std::size_t last = sizeof(kFields) / sizeof(kFields[0]) - 1;
  const std::size_t end = OffsetOf(last, width) + (kFields[last] == word ? width : 4);
  return (end + width - 1) / width * width;
}

// Every series from 3.8 to 3.13 gives its built-in function object the same
// seven words (header, method def, self, module, weak list, vectorcall entry),
// which the shared record starts with.
static_assert(sizeof(PyCFunctionObject) == 7 * sizeof(void*),
              "the host's built-in function object is seven words");
static_assert(SizeFor(4) == 92, "the 32-bit record is 92 bytes");
static_assert(SizeFor(8) == 184, "the 64-bit record is 184 bytes");
static_assert(sizeof(CyFunction) == SizeFor(sizeof(void*)), "record size for this host");
static_assert(offsetof(CyFunction, base.m_weakreflist) == OffsetOf(5, sizeof(void*)), "weak list");
static_assert(offsetof(CyFunction, dict) == OffsetOf(7, sizeof(void*)), "dict");
static_assert(offsetof(CyFunction, defaults_object_count) == OffsetOf(16, sizeof(void*)), "count");
static_assert(offsetof(CyFunction, flags) == OffsetOf(18, sizeof(void*)), "flags");
static_assert(offsetof(CyFunction, annotations) == OffsetOf(22, sizeof(void*)), "annotations");

}  // namespace record_layout

inline CyFunction* AsCyFunction(PyObject* object) { return reinterpret_cast<CyFunction*>(object); }

}  // namespace vornlex
