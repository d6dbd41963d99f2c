// The kinds of value that the direct conversion reads: the exact built-in
// types, and subclasses of str, int, float, list, tuple and dict, of Decimal
// and of the path classes. A subclass is of a kind only when everything the
// round trip does with its instances is the host's (or, for Decimal and
// paths, the library's) own code: an instance is then read the way that code
// reads it, value for value. Classifying reads the type and its MRO only; it
// runs no code and allocates nothing.
#pragma once

#include <Python.h>

#include <cstddef>

#include "runtime/conversion_world.h"
#include "runtime/direct_conversion.h"
#include "runtime/host_compat.h"

namespace vornlex {

enum class Kind : unsigned char {
  // Exact types, told apart inline.
  constant,     // None, True, False
  text,         // str
  integer,      // int
  real,         // float
  sequence,     // list, tuple
  mapping,      // dict
  type_object,  // a type object: one of the four that the hook answers, or other
  decimal,      // Decimal
  path,         // the concrete path class
  // Subclasses, classified once per type and call.
  text_subclass,      // its characters
  integer_subclass,   // int's own text of its value
  real_subclass,      // float's own text of its value
  sequence_subclass,  // a list or tuple subclass iterated by the host's own iterator
  mapping_subclass,   // a dict subclass whose items() is dict's own: the dict's order
  ordered,            // a dict subclass whose items() is OrderedDict's own: the linked order
  decimal_subclass,   // str() and comparisons are Decimal's own
  path_subclass,      // str() and comparisons are the library's own
  other,              // declined, with the reason
};

struct TypeKind {
  Kind kind;
  DeclineReason reason;  // none unless kind is other
};

// How the pass reads instances of a type that is not one of the exact types.
TypeKind ClassifyType(PyTypeObject* type, const World& world);

// Whether the attribute lookup of the type's instances is the host's own,
// through an MRO whose lookups compare no key but exact strs.
bool LookupIsHosts(PyTypeObject* type);

// The round trip's encoder tests the top-level value with isinstance(value,
// str), which for any other value reads its __class__: whether that read is
// the host's own for instances of a subclass.
bool TopLevelReadIsHosts(PyTypeObject* type);

// Whether an instance of a dict subclass may hold an items of its own that
// the round trip would call instead of the class's: anything but an absent
// or empty instance dict, or one of exact-str keys none of which is "items".
// From 3.11 the host may make the instance's dict on this read.
bool InstanceMayShadowItems(PyObject* mapping);

// Whether an instance holds attributes of its own, which could shadow the
// methods that a path's str() calls. From 3.11 the host may make the
// instance's dict on this read.
bool HasAttributesOfItsOwn(PyObject* obj);

// An OrderedDict's iteration hashes each key and compares it with the keys
// it probes: none when every key is of a type whose hash and == are the
// host's own, else why the mapping is declined.
DeclineReason OrderedKeysReason(PyObject* mapping);

// Whether a mapping of the ordered kind keeps its entries in its
// dict's own order (as it does unless one was moved), so that the dict's
// entries can be read in place. Reads the host's linked list; runs nothing.
bool InDictOrder(PyObject* mapping);

// The items of a mapping of the ordered kind as the round trip reads them:
// a new list of (key, value) tuples in its linked order. Runs only the
// host's code once OrderedKeysReason found nothing.
PyObject* OrderedItems(PyObject* mapping);

// A dict's items in order, without running code: straight from its table
// where that is combined, else through PyDict_Next. The table is looked up
// again at every step, since code that a conversion runs can replace it
// (the caller sees that in the dict's version tag). Holding no more than
// the dict and the position keeps the frames of the pass's recursion small.
class DictItems {
 public:
  explicit DictItems(PyObject* dict, Py_ssize_t from = 0) : dict_(dict), pos_(from) {}
  // The entry index of the item that Next gave last.
  Py_ssize_t last() const { return pos_ - 1; }
  bool Next(PyObject** key, PyObject** value) {
    const host::EntryTable table = host::ReadEntryTable(dict_);
    if (table.count < 0) return PyDict_Next(dict_, &pos_, key, value);
    while (pos_ < table.count) {
      const char* entry = table.first_key + static_cast<std::size_t>(pos_++) * table.stride;
      PyObject* const* fields = reinterpret_cast<PyObject* const*>(entry);
      if (fields[1]) {
        *key = fields[0];
        *value = fields[1];
        return true;
      }
    }
    return false;
  }

 private:
  PyObject* dict_;
  Py_ssize_t pos_;
};

}  // namespace vornlex
