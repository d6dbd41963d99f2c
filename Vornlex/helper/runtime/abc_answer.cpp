// The ABC machinery's cached answer about type objects (see the header).
#include "runtime/abc_answer.h"

#include <cstring>

#include "runtime/host_compat.h"
#include "runtime/lookup.h"

namespace vornlex {
namespace {

// The C abc module's data of one ABC, in the order its dump reports it.
struct AbcData {
  PyObject_HEAD
  PyObject* registry;
  PyObject* cache;           // weak references to known subclasses
  PyObject* negative_cache;  // weak references to known non-subclasses
  unsigned long long negative_cache_version;
};

// The set lookup's probe sequence: a run of linear probes from each start
// slot while they fit in the table, then the next start from the perturbed
// hash. The same on every series the module builds for.
constexpr int kLinearProbes = 9;
constexpr int kPerturbShift = 5;
constexpr int kMaxSteps = 4096;

bool IsExactSet(PyObject* object) { return Py_TYPE(object) == &PySet_Type; }

PyObject* TypeObject() { return reinterpret_cast<PyObject*>(&PyType_Type); }

bool IsRefToType(PyObject* key) {
  return PyWeakref_CheckRefExact(key) && PyWeakref_GET_OBJECT(key) == TypeObject();
}

// Whether the set holds exactly the objects of the dump's set (by identity).
bool SameMembers(PyObject* field, PyObject* dumped) {
  if (!PyAnySet_CheckExact(dumped)) return false;
  if (!field) return PySet_GET_SIZE(dumped) == 0;
  if (!IsExactSet(field) || PySet_GET_SIZE(field) != PySet_GET_SIZE(dumped)) return false;
  const auto* mine = reinterpret_cast<PySetObject*>(field);
  const auto* theirs = reinterpret_cast<PySetObject*>(dumped);
  for (Py_ssize_t i = 0; i <= theirs->mask; ++i) {
    PyObject* key = theirs->table[i].key;
    if (!key || theirs->table[i].hash == -1) continue;  // empty or a dummy
    bool found = false;
    for (Py_ssize_t j = 0; j <= mine->mask && !found; ++j) found = mine->table[j].key == key;
    if (!found) return false;
  }
  return true;
}

enum class PathEnd { found_type, empty, uncertain };

// Walks the lookup of a key of hash `hash` in set as the host does: the
// slots passed (all of other hashes) go into probe; it ends at an entry
// for type, at an empty slot, or (uncertain) at an entry of the same hash
// that is not for type, whose comparison could run code.
template <typename Probe>
PathEnd WalkLookup(PyObject* set, Py_hash_t hash, Probe& probe) {
  const auto* so = reinterpret_cast<PySetObject*>(set);
  probe.table = so->table;
  probe.mask = so->mask;
  probe.count = 0;
  const std::size_t mask = static_cast<std::size_t>(so->mask);
  std::size_t perturb = static_cast<std::size_t>(hash);
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  for (int step = 0; step < kMaxSteps;) {
    int probes = (i + kLinearProbes <= mask) ? kLinearProbes : 0;
    std::size_t j = i;
    do {
      const setentry& entry = so->table[j];
      if (entry.key == nullptr) {
        probe.last = static_cast<Py_ssize_t>(j);
        probe.last_key = nullptr;
        return PathEnd::empty;
      }
      if (entry.hash == hash) {
        if (!IsRefToType(entry.key)) return PathEnd::uncertain;
        probe.last = static_cast<Py_ssize_t>(j);
        probe.last_key = entry.key;
        return PathEnd::found_type;
      }
      if (probe.count == Probe::kMaxSlots) return PathEnd::uncertain;
      probe.slots[probe.count++] = static_cast<Py_ssize_t>(j);
      ++j;
      ++step;
    } while (probes--);
    perturb >>= kPerturbShift;
    i = (i * 5 + 1 + perturb) & mask;
  }
  return PathEnd::uncertain;
}

// Whether the path recorded in probe is still the lookup's: same table, and
// every slot passed still holds an entry of another hash.
template <typename Probe>
bool PathUnchanged(PyObject* set, Py_hash_t hash, const Probe& probe) {
  const auto* so = reinterpret_cast<PySetObject*>(set);
  if (so->table != probe.table || so->mask != probe.mask) return false;
  for (int k = 0; k < probe.count; ++k) {
    const setentry& entry = so->table[probe.slots[k]];
    if (entry.key == nullptr || entry.hash == hash) return false;
  }
  return so->table[probe.last].key == probe.last_key;
}

}  // namespace

bool TypeNotInstanceAnswer::SetUp(PyObject* abc_class, PyObject* abc_native_module) {
  ready_ = valid_ = false;
  if (!PyType_Check(abc_class) || !PyModule_Check(abc_native_module)) return false;
  // Entries are read with EntryNamed: PyDict_GetItemString would, from 3.13,
  // report a failed allocation to the unraisable hook, which may be Python code.
  PyObject* impl =
      EntryNamed(host::TypeDict(reinterpret_cast<PyTypeObject*>(abc_class)), "_abc_impl");
  PyObject* module_dict = PyModule_GetDict(abc_native_module);
  PyObject* get_dump = EntryNamed(module_dict, "_get_dump");
  PyObject* get_token = EntryNamed(module_dict, "get_cache_token");
  // The data type is named in its module from 3.9, plainly before.
  if (!impl ||
      (std::strcmp(Py_TYPE(impl)->tp_name, "_abc._abc_data") != 0 &&
       std::strcmp(Py_TYPE(impl)->tp_name, "_abc_data") != 0) ||
      Py_TYPE(impl)->tp_basicsize != static_cast<Py_ssize_t>(sizeof(AbcData)) || !get_dump ||
      !get_token || !PyCFunction_Check(get_dump) || !PyCFunction_Check(get_token) ||
      (PyCFunction_GET_FLAGS(get_token) & ~METH_COEXIST) != METH_NOARGS) {
    return false;
  }
  Ref dump = Ref::steal(PyObject_CallFunctionObjArgs(get_dump, abc_class, nullptr));
  if (!dump) {
    PyErr_Clear();  // a native call that found the class not an ABC
    return false;
  }
  const auto* data = reinterpret_cast<AbcData*>(impl);
  if (!PyTuple_CheckExact(dump.get()) || PyTuple_GET_SIZE(dump.get()) != 4 ||
      !SameMembers(data->registry, PyTuple_GET_ITEM(dump.get(), 0)) ||
      !SameMembers(data->cache, PyTuple_GET_ITEM(dump.get(), 1)) ||
      !SameMembers(data->negative_cache, PyTuple_GET_ITEM(dump.get(), 2))) {
    return false;
  }
  const unsigned long long version = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(dump.get(), 3));
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  if (version != data->negative_cache_version) return false;
  impl_ = Ref::borrow(impl);
  get_cache_token_ = Ref::borrow(get_token);
  type_hash_ = PyObject_Hash(TypeObject());  // the type's own pointer hash
  ready_ = true;
  return true;
}

bool TypeNotInstanceAnswer::ReadToken(unsigned long long* token) const {
  PyCFunction function = PyCFunction_GET_FUNCTION(get_cache_token_.get());
  Ref value = Ref::steal(function(PyCFunction_GET_SELF(get_cache_token_.get()), nullptr));
  if (!value || !PyLong_CheckExact(value.get())) {
    PyErr_Clear();
    return false;
  }
  *token = PyLong_AsUnsignedLongLong(value.get());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

bool TypeNotInstanceAnswer::Certain() {
  if (!ready_) return false;
  unsigned long long token;
  if (!ReadToken(&token)) return false;
  const auto* data = impl_.as<AbcData>();
  const Py_hash_t hash = type_hash_;
  if (valid_ && token == token_ && data->negative_cache_version == token &&
      data->negative_cache == negative_set_.get() && data->cache == positive_set_.get() &&
      PathUnchanged(negative_set_.get(), hash, negative_)) {
    if (positive_empty_ ? (!data->cache || PySet_GET_SIZE(data->cache) == 0)
                        : PathUnchanged(data->cache, hash, positive_)) {
      return true;
    }
  }
  return Revalidate(token);
}

bool TypeNotInstanceAnswer::Revalidate(unsigned long long token) {
  valid_ = false;
  const auto* data = impl_.as<AbcData>();
  const Py_hash_t hash = type_hash_;
  if (data->negative_cache_version != token || !data->negative_cache ||
      !IsExactSet(data->negative_cache) ||
      WalkLookup(data->negative_cache, hash, negative_) != PathEnd::found_type) {
    return false;
  }
  PyObject* positive = data->cache;
  positive_empty_ = !positive || PySet_GET_SIZE(positive) == 0;
  if (!positive_empty_ &&
      (!IsExactSet(positive) || WalkLookup(positive, hash, positive_) != PathEnd::empty)) {
    return false;
  }
  negative_set_ = Ref::borrow(data->negative_cache);
  positive_set_ = Ref::borrow(positive);
  negative_key_ = Ref::borrow(negative_.last_key);
  token_ = token;
  valid_ = true;
  return true;
}

}  // namespace vornlex
