// The watch of an object's instance attributes (see the header).
#include "runtime/attribute_watch.h"

#include "runtime/host_compat.h"
#include "runtime/lookup.h"

namespace vornlex {
namespace {

// The value under an exact str key of a dict whose keys are all exact
// strs: the lookup compares no keys by code. Borrowed; null when absent.
PyObject* ValueUnder(PyObject* dict, PyObject* name) {
  PyObject* value = PyDict_GetItemWithError(dict, name);
  if (!value) PyErr_Clear();  // no code ran: only a failed hash of a str could fail
  return value;
}

}  // namespace

void AttributeWatch::Clear() {
  dict_.reset();
  for (int i = 0; i < count_; ++i) {
    names_[i].reset();
    values_[i].reset();
  }
  count_ = 0;
}

bool AttributeWatch::Record(PyObject* object, PyObject* const* names, int count) {
  Clear();
  PyObject* dict = host::InstanceDict(object);
  if (!dict || !PyDict_CheckExact(dict) || count > kMaxNames || HasKeyOtherThanStr(dict)) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (!PyUnicode_CheckExact(names[i])) return false;
  }
  for (int i = 0; i < count; ++i) {
    names_[i] = Ref::borrow(names[i]);
    values_[i] = Ref::borrow(ValueUnder(dict, names[i]));
  }
  count_ = count;
  dict_ = Ref::borrow(dict);
  version_ = host::DictVersion(dict);
  return true;
}

bool AttributeWatch::Unchanged(PyObject* object) const {
  PyObject* dict = host::InstanceDict(object);
  if (!dict_ || dict != dict_.get() || host::DictVersion(dict) != version_) return false;
  if (!host::kInstanceStoresMayKeepDictVersion) return true;
  for (int i = 0; i < count_; ++i) {
    if (ValueUnder(dict, names_[i].get()) != values_[i].get()) return false;
  }
  return true;
}

}  // namespace vornlex
