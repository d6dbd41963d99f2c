// Whether the ABC machinery has already answered, and still holds, that the
// type objects str, int, float and bool are not instances of an ABC (in use:
// numbers.Rational), so that asking again would give False and run nothing
// but the library's own code.
//
// A Decimal compared with a type object (Decimal("1") == str) asks
// isinstance(str, numbers.Rational) in the decimal module's C comparison.
// For each of the four types that is, in order:
//   1. ABCMeta.__instancecheck__(Rational, t): abc.py's function, whose one
//      line calls the C _abc._abc_instancecheck through abc's globals;
//   2. _abc_instancecheck reads t.__class__, which is type for all four,
//      and looks up a weak reference to type in Rational's positive cache:
//      found answers True;
//   3. since type(t) is t.__class__, it looks up the same reference in the
//      negative cache while that cache's version equals the invalidation
//      token (_abc.get_cache_token()): found answers False;
//   4. otherwise it calls Rational.__subclasscheck__(type), which runs the
//      __subclasshook__ of Rational and of every class registered under it
//      or derived from it, and fills the caches.
// Then the comparison returns NotImplemented, type's reflected comparison
// returns NotImplemented, and == falls back to identity: False.
//
// The answer is certain, and the lookups of steps 2 and 3 compare no keys
// (comparing keys could run a metaclass's __eq__), exactly while: the
// token equals the negative cache's version; the negative cache's probe
// sequence for type's hash reaches an entry for type passing only entries of
// other hashes; and the positive cache is empty or its probe sequence for
// that hash reaches an empty slot passing only entries of other hashes. A
// check records the probe sequences once, and later calls compare the few
// slots on them, the tables and the token: a few loads and one native call.
//
// Everything else that steps 1-4 depend on is the caller's to watch: the
// class of the ABC is abc.ABCMeta itself (its type tag covers
// __instancecheck__ and __subclasscheck__), ABCMeta.__instancecheck__'s code
// object, abc's globals (_abc_instancecheck is _abc's), the ABC's own type tag
// (its _abc_impl), and, for a Decimal, that the decimal module's C
// comparison is the one that runs (the exact C Decimal type), asking the
// numbers.Rational that the C module loaded when it was imported.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/ref.h"

namespace vornlex {

class TypeNotInstanceAnswer {
 public:
  TypeNotInstanceAnswer() = default;
  TypeNotInstanceAnswer(const TypeNotInstanceAnswer&) = delete;
  TypeNotInstanceAnswer& operator=(const TypeNotInstanceAnswer&) = delete;

  // Reads the C abc module's per-class data of abc_class (its _abc_impl)
  // and checks the layout once against _abc._get_dump(abc_class), a native
  // call; keeps _abc.get_cache_token for later calls. False, with no error
  // set, when anything is not as expected: every later answer is then
  // "uncertain".
  bool SetUp(PyObject* abc_class, PyObject* abc_native_module);

  // True when isinstance(t, abc_class) for t in (str, int, float, bool) is
  // certainly False and would run only steps 1-3 above. Runs no code; never
  // sets an error. Cheap while nothing changed since the last true answer.
  bool Certain();

 private:
  struct Probe {
    static constexpr int kMaxSlots = 16;
    const void* table = nullptr;  // the set's table when the path was read
    Py_ssize_t mask = -1;
    int count = 0;                 // slots on the path before the last one
    Py_ssize_t slots[kMaxSlots];
    Py_ssize_t last = -1;          // the entry for type, or the empty slot
    PyObject* last_key = nullptr;  // what the last slot holds (negative_key_ holds it)
  };

  bool Revalidate(unsigned long long token);
  bool ReadToken(unsigned long long* token) const;

  Ref impl_;            // the class's _abc_impl object
  Ref get_cache_token_;
  Ref negative_key_;    // the weak reference that the negative cache holds for type
  bool ready_ = false;
  bool valid_ = false;  // the recorded paths are current for token_
  unsigned long long token_ = 0;
  Py_hash_t type_hash_ = 0;
  Ref negative_set_;    // held so that their addresses stay theirs
  Ref positive_set_;
  bool positive_empty_ = false;
  Probe negative_, positive_;
};

}  // namespace vornlex
