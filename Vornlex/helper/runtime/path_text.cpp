// A POSIX path's text, made natively as str() makes it (see the header for
// the library code this stands in for, per series).
#include "runtime/path_text.h"

#include <structmember.h>

#include "runtime/host_compat.h"

namespace vornlex {
namespace {

constexpr Py_UCS4 kSep = '/';

PyObject*& Slot(PyObject* object, Py_ssize_t offset) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + offset);
}

// The offset of a writable object slot that path_class's MRO finds by name.
bool MemberOffset(PyTypeObject* path_class, const char* name, Py_ssize_t* offset) {
  Ref key = Ref::steal(PyUnicode_InternFromString(name));
  if (!key) {
    PyErr_Clear();  // an allocation of our own that ran no code
    return false;
  }
  PyObject* member = _PyType_Lookup(path_class, key.get());
  if (!member || Py_TYPE(member) != &PyMemberDescr_Type) return false;
  const PyMemberDef* def = reinterpret_cast<PyMemberDescrObject*>(member)->d_member;
  if (def->type != T_OBJECT_EX || (def->flags & READONLY)) return false;
  *offset = def->offset;
  return true;
}

bool IsTextList(PyObject* value) {
  if (!PyList_CheckExact(value)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
    if (!PyUnicode_CheckExact(PyList_GET_ITEM(value, i))) return false;
  }
  return true;
}

bool StartsWithSep(PyObject* text, Py_ssize_t at = 0) {
  return PyUnicode_GET_LENGTH(text) > at && PyUnicode_READ_CHAR(text, at) == kSep;
}

// posixpath.join of the segments (one as it is, none as ''), all exact strs.
// Several are joined from a copy, as the library's join(*segments) joins
// the tuple it is called with: a collection during the work (which may run
// finalizers) cannot change what is joined.
Ref JoinSegments(PyObject* segments, PyObject* sep) {
  const Py_ssize_t count = PyList_GET_SIZE(segments);
  if (count == 0) return Ref::steal(PyUnicode_New(0, 0));
  if (count == 1) return Ref::borrow(PyList_GET_ITEM(segments, 0));
  Ref copy = Ref::steal(PyList_GetSlice(segments, 0, count));
  if (!copy) return Ref();
  Ref path = Ref::borrow(PyList_GET_ITEM(copy.get(), 0));
  for (Py_ssize_t i = 1; i < count && path; ++i) {
    PyObject* segment = PyList_GET_ITEM(copy.get(), i);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(path.get());
    if (StartsWithSep(segment)) {
      path = Ref::borrow(segment);
    } else if (length == 0 || PyUnicode_READ_CHAR(path.get(), length - 1) == kSep) {
      path = Ref::steal(PyUnicode_Concat(path.get(), segment));
    } else {
      Ref separated = Ref::steal(PyUnicode_Concat(sep, segment));
      path = separated ? Ref::steal(PyUnicode_Concat(path.get(), separated.get())) : Ref();
    }
  }
  return path;
}

// _parse_path of a joined POSIX path: posixpath.splitroot, then the rest
// split on the separator without '' and '.', each part interned.
bool ParsePath(PyObject* path, PyObject* sep, Ref& drive, Ref& root, Ref& tail) {
  drive = Ref::steal(PyUnicode_New(0, 0));
  if (!drive) return false;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(path);
  if (length == 0) {
    root = Ref::borrow(drive.get());
    tail = Ref::steal(PyList_New(0));
    return static_cast<bool>(tail);
  }
  Py_ssize_t root_length = 0;
  if (StartsWithSep(path)) {
    root_length = (StartsWithSep(path, 1) && !StartsWithSep(path, 2)) ? 2 : 1;
  }
  root = Ref::steal(PyUnicode_Substring(path, 0, root_length));
  Ref rest = Ref::steal(PyUnicode_Substring(path, root_length, length));
  if (!root || !rest) return false;
  Ref pieces = Ref::steal(PyUnicode_Split(rest.get(), sep, -1));
  tail = Ref::steal(PyList_New(0));
  if (!pieces || !tail) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
    PyObject* piece = PyList_GET_ITEM(pieces.get(), i);
    const Py_ssize_t size = PyUnicode_GET_LENGTH(piece);
    if (size == 0 || (size == 1 && PyUnicode_READ_CHAR(piece, 0) == '.')) continue;
    PyObject* interned = piece;
    Py_INCREF(interned);
    host::InternLikeSys(&interned);
    Ref part = Ref::steal(interned);
    if (PyList_Append(tail.get(), part.get()) < 0) return false;
  }
  return true;
}

// _format_parsed_parts(drive, root, parts) or '.': with a drive or root,
// drive + root + sep.join(parts[skip:]), else sep.join(parts). A POSIX
// drive is always empty, so the drive case of the tail never arises.
Ref FormatParts(PyObject* drive, PyObject* root, PyObject* parts, Py_ssize_t skip,
                PyObject* sep) {
  const bool anchored = PyUnicode_GET_LENGTH(drive) > 0 || PyUnicode_GET_LENGTH(root) > 0;
  Ref joined;
  if (anchored) {
    Ref rest = skip ? Ref::steal(PyList_GetSlice(parts, skip, PyList_GET_SIZE(parts)))
                    : Ref::borrow(parts);
    Ref anchor = Ref::steal(PyUnicode_Concat(drive, root));
    joined = rest ? Ref::steal(PyUnicode_Join(sep, rest.get())) : Ref();
    if (!anchor || !joined) return Ref();
    joined = Ref::steal(PyUnicode_Concat(anchor.get(), joined.get()));
  } else {
    joined = Ref::steal(PyUnicode_Join(sep, parts));
  }
  if (joined && PyUnicode_GET_LENGTH(joined.get()) == 0) {
    joined = Ref::steal(PyUnicode_FromOrdinal('.'));
  }
  return joined;
}

// Stores value into a slot as the slot's descriptor stores it. The slot is
// empty unless a finalizer run by a collection during the work filled it;
// then the old value is released as a store would release it.
void Store(PyObject* path, Py_ssize_t offset, PyObject* value) {
  PyObject* old = Slot(path, offset);
  Py_INCREF(value);
  Slot(path, offset) = value;
  Py_XDECREF(old);
}

}  // namespace

bool ReadPathSlots(PyTypeObject* path_class, PathSlots* slots) {
  slots->segments = -1;
  return MemberOffset(path_class, "_str", &slots->text) &&
         MemberOffset(path_class, "_drv", &slots->drive) &&
         MemberOffset(path_class, "_root", &slots->root) &&
         MemberOffset(path_class, host::kPathPartsField, &slots->parts) &&
         (!host::kPathTextFromSegments ||
          MemberOffset(path_class, host::kPathSegmentsField, &slots->segments));
}

PathTextOutcome ComputePathText(PyObject* path, const PathSlots& slots, Ref& text) {
  PyObject* cached = Slot(path, slots.text);
  if (cached) {
    if (!PyUnicode_CheckExact(cached)) return PathTextOutcome::cannot;
    text = Ref::borrow(cached);
    return PathTextOutcome::text;
  }
  // Held for the work: a finalizer run by a collection at an allocation
  // could empty the slots.
  Ref held_drive = Ref::borrow(Slot(path, slots.drive));
  Ref held_root = Ref::borrow(Slot(path, slots.root));
  Ref held_parts = Ref::borrow(Slot(path, slots.parts));
  PyObject* drive = held_drive.get();
  PyObject* root = held_root.get();
  PyObject* parts = held_parts.get();
  const bool parsed = drive && root && parts;
  if (parsed && !(PyUnicode_CheckExact(drive) && PyUnicode_CheckExact(root) && IsTextList(parts))) {
    return PathTextOutcome::cannot;
  }
  Ref sep = Ref::steal(PyUnicode_FromOrdinal(kSep));
  if (!sep) return PathTextOutcome::failed;
  Ref new_drive, new_root, new_tail;
  if (host::kPathTextFromSegments && !parsed) {
    // Nothing parsed yet: the segments are joined and parsed, as the drive,
    // root and tail properties do on their first read.
    Ref segments = Ref::borrow(Slot(path, slots.segments));
    if (drive || root || parts || !segments || !IsTextList(segments.get())) {
      return PathTextOutcome::cannot;
    }
    Ref joined = JoinSegments(segments.get(), sep.get());
    if (!joined || !ParsePath(joined.get(), sep.get(), new_drive, new_root, new_tail)) {
      return PathTextOutcome::failed;
    }
    drive = new_drive.get();
    root = new_root.get();
    parts = new_tail.get();
  } else if (!parsed) {
    return PathTextOutcome::cannot;  // str() would raise AttributeError
  }
  // Up to 3.11 the first part is the drive and root together.
  const Py_ssize_t skip = host::kPathTextFromSegments ? 0 : 1;
  Ref formatted = FormatParts(drive, root, parts, skip, sep.get());
  if (!formatted) return PathTextOutcome::failed;
  if (new_tail) {
    Store(path, slots.drive, drive);
    Store(path, slots.root, root);
    Store(path, slots.parts, parts);
  }
  Store(path, slots.text, formatted.get());
  // str() returns the slot as it reads it back after the store.
  PyObject* stored = Slot(path, slots.text);
  if (!stored || !PyUnicode_CheckExact(stored)) return PathTextOutcome::cannot;
  text = Ref::borrow(stored);
  return PathTextOutcome::text;
}

}  // namespace vornlex
