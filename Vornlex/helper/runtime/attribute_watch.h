// Watches the instance attributes of one object under a few names so that
// every store is seen on every series, including a store through 3.13's
// inline values, which leaves the dict's version tag as it was.
//
// Record reads the object's dict (making it where the host keeps the
// attributes apart from one), its version tag and the values under the
// names (absent ones too); Unchanged is true while the object has the same
// dict with the same tag and, where stores can keep the tag (3.13), the same
// values under the names. Neither runs code: the dict's keys are all exact
// strs when it is recorded, and a key of another kind can only come in
// through the dict, which moves the tag.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/ref.h"

namespace vornlex {

class AttributeWatch {
 public:
  // Enough for a json decoder: its 11 attributes and the 2 methods read
  // through the instance.
  static constexpr int kMaxNames = 16;

  AttributeWatch() = default;
  AttributeWatch(const AttributeWatch&) = delete;
  AttributeWatch& operator=(const AttributeWatch&) = delete;

  // Records object's attributes under names (exact strs, at most kMaxNames).
  // False, with nothing recorded and no error set, when the object has no
  // dict, a key of its dict is not an exact str, or there are too many names.
  bool Record(PyObject* object, PyObject* const* names, int count);

  // Whether every attribute under the names, and the dict itself, is as
  // recorded; false when nothing is recorded.
  bool Unchanged(PyObject* object) const;

  void Clear();

 private:
  Ref dict_;  // held, so that a new dict cannot take its address
  std::uint64_t version_ = 0;
  int count_ = 0;
  Ref names_[kMaxNames];
  Ref values_[kMaxNames];  // null for a name the dict does not hold
};

}  // namespace vornlex
