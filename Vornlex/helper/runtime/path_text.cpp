// A POSIX path's text, made natively as str() makes it (see the header for
// the library code this stands in for, per series).
#include "runtime/path_text.h"

#include <structmember.h>

#include <algorithm>
#include <cstring>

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

// One part of the tail, as _parse_path makes it: sys.intern(str(x)) of a
// piece that split() cut from the joined text. A piece that is a whole str
// which is interned already is that str; any other piece is a new str (as
// split() makes it) interned.
Ref TailPart(PyObject* text, Py_ssize_t start, Py_ssize_t end) {
  PyObject* piece;
  if (start == 0 && end == PyUnicode_GET_LENGTH(text)) {
    if (PyUnicode_CHECK_INTERNED(text)) return Ref::borrow(text);
    // The whole str: split() of a joined text gives a copy of it (for one
    // Latin-1 character the host's shared one, as here).
    if (end == 1) {
      piece = PyUnicode_FromOrdinal(static_cast<int>(PyUnicode_READ_CHAR(text, 0)));
    } else {
      piece = PyUnicode_New(end, PyUnicode_MAX_CHAR_VALUE(text));
      if (piece) PyUnicode_CopyCharacters(piece, 0, text, 0, end);
    }
  } else {
    piece = PyUnicode_Substring(text, start, end);
  }
  if (!piece) return Ref();
  host::InternLikeSys(&piece);
  return Ref::steal(piece);
}

// The index of the first separator from start on, or length.
Py_ssize_t NextSep(int kind, const void* data, Py_ssize_t start, Py_ssize_t length) {
  if (kind == PyUnicode_1BYTE_KIND) {
    const void* found = std::memchr(static_cast<const char*>(data) + start, kSep,
                                    static_cast<std::size_t>(length - start));
    return found ? static_cast<const char*>(found) - static_cast<const char*>(data) : length;
  }
  Py_ssize_t at = start;
  while (at < length && PyUnicode_READ(kind, data, at) != kSep) ++at;
  return at;
}

// Calls visit(segment, start, end) for each part of the tail that
// _parse_path gives for posixpath.join of the segments from the first one
// on, after root_length characters of it: the pieces between separators
// without '' and '.'. join puts one separator between segments unless the
// path so far ends with one, so the joined text's pieces are the segments'
// own pieces in turn.
template <typename Visit>
bool EachPart(PyObject* const* segments, Py_ssize_t count, Py_ssize_t root_length,
              Visit visit) {
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* segment = segments[i];
    const Py_ssize_t length = PyUnicode_GET_LENGTH(segment);
    const int kind = PyUnicode_KIND(segment);
    const void* data = PyUnicode_DATA(segment);
    Py_ssize_t start = i == 0 ? root_length : 0;
    while (start <= length) {
      const Py_ssize_t at = NextSep(kind, data, start, length);
      const Py_ssize_t size = at - start;
      if (size > 0 && !(size == 1 && PyUnicode_READ(kind, data, start) == '.')) {
        if (!visit(segment, start, at)) return false;
      }
      start = at + 1;
    }
  }
  return true;
}

// _parse_path of posixpath.join of the segments (exact strs; none is ''),
// made from the segments themselves. join starts again at each segment that
// starts with the separator, so the joined text starts with the last such
// segment (else the first), and its root (posixpath.splitroot: one
// separator, or exactly two) lies within that segment: a segment after it
// does not start with a separator.
bool ParseSegments(PyObject* segments, PyObject* sep, Ref& drive, Ref& root, Ref& tail) {
  drive = Ref::steal(PyUnicode_New(0, 0));
  if (!drive) return false;
  // Held for the work, as join(*segments) holds its argument tuple: a
  // collection during the work (which may run finalizers) cannot change them.
  // A few segments are held one by one, more through a copy of the list.
  const Py_ssize_t all = PyList_GET_SIZE(segments);
  constexpr Py_ssize_t kHeldOneByOne = 8;
  Ref held_each[kHeldOneByOne];
  PyObject* each[kHeldOneByOne];
  Ref held;
  PyObject* const* items = each;
  if (all <= kHeldOneByOne) {
    for (Py_ssize_t i = 0; i < all; ++i) {
      held_each[i] = Ref::borrow(PyList_GET_ITEM(segments, i));
      each[i] = held_each[i].get();
    }
  } else {
    held = Ref::steal(PyList_GetSlice(segments, 0, all));
    if (!held) return false;
    items = reinterpret_cast<PyListObject*>(held.get())->ob_item;
  }
  Py_ssize_t first = 0;
  for (Py_ssize_t i = 0; i < all; ++i) {
    if (StartsWithSep(items[i])) first = i;
  }
  PyObject* const* rest = items + first;
  const Py_ssize_t count = all - first;
  Py_ssize_t root_length = 0;
  if (count > 0 && StartsWithSep(rest[0])) {
    root_length = (StartsWithSep(rest[0], 1) && !StartsWithSep(rest[0], 2)) ? 2 : 1;
  }
  root = root_length == 1   ? Ref::borrow(sep)
         : root_length == 2 ? Ref::steal(PyUnicode_Substring(rest[0], 0, 2))
                            : Ref::borrow(drive.get());
  if (!root) return false;
  Py_ssize_t parts = 0;
  EachPart(rest, count, root_length, [&](PyObject*, Py_ssize_t, Py_ssize_t) {
    ++parts;
    return true;
  });
  tail = Ref::steal(PyList_New(parts));
  if (!tail) return false;
  // Until every part is in place the list holds nulls: code that a
  // collection runs meanwhile must not find it among the collector's objects.
  PyObject_GC_UnTrack(tail.get());
  Py_ssize_t at = 0;
  const bool made = EachPart(rest, count, root_length,
                             [&](PyObject* segment, Py_ssize_t start, Py_ssize_t end) {
    Ref part = TailPart(segment, start, end);
    if (!part) return false;
    PyList_SET_ITEM(tail.get(), at++, part.release());
    return true;
  });
  if (!made) {
    // The parts made so far are released with the list, the others are null.
    return false;
  }
  PyObject_GC_Track(tail.get());
  return true;
}

bool AllReady(PyObject* drive, PyObject* root, PyObject* parts) {
  if (!host::IsReadyText(drive) || !host::IsReadyText(root)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts); ++i) {
    if (!host::IsReadyText(PyList_GET_ITEM(parts, i))) return false;
  }
  return true;
}

// drive + root + sep.join(parts[skip:]) (exact strs) in one new str: what the
// host's concatenation and join make where they make a new str, as they
// size it (the largest character bound of the pieces, the separator's too).
Ref JoinedText(PyObject* drive, PyObject* root, PyObject* parts, Py_ssize_t skip) {
  const Py_ssize_t count = PyList_GET_SIZE(parts);
  PyObject* const* items = reinterpret_cast<PyListObject*>(parts)->ob_item;
  Py_ssize_t length = PyUnicode_GET_LENGTH(drive) + PyUnicode_GET_LENGTH(root) + (count - skip - 1);
  Py_UCS4 bound = std::max<Py_UCS4>({127, PyUnicode_MAX_CHAR_VALUE(drive),
                                     PyUnicode_MAX_CHAR_VALUE(root)});
  for (Py_ssize_t i = skip; i < count; ++i) {
    length += PyUnicode_GET_LENGTH(items[i]);
    bound = std::max<Py_UCS4>(bound, PyUnicode_MAX_CHAR_VALUE(items[i]));
  }
  Ref text = Ref::steal(PyUnicode_New(length, bound));
  if (!text) return Ref();
  const int kind = PyUnicode_KIND(text.get());
  char* const data = static_cast<char*>(PyUnicode_DATA(text.get()));
  Py_ssize_t at = 0;
  const auto append = [&](PyObject* piece) {
    const Py_ssize_t size = PyUnicode_GET_LENGTH(piece);
    const int piece_kind = PyUnicode_KIND(piece);
    const void* piece_data = PyUnicode_DATA(piece);
    if (piece_kind == kind) {
      std::memcpy(data + at * kind, piece_data, static_cast<std::size_t>(size * kind));
    } else {
      // A narrower piece, widened character by character.
      for (Py_ssize_t i = 0; i < size; ++i) {
        PyUnicode_WRITE(kind, data, at + i, PyUnicode_READ(piece_kind, piece_data, i));
      }
    }
    at += size;
  };
  append(drive);
  append(root);
  for (Py_ssize_t i = skip; i < count; ++i) {
    if (i > skip) PyUnicode_WRITE(kind, data, at++, kSep);
    append(items[i]);
  }
  return text;
}

// _format_parsed_parts(drive, root, parts) or '.': with a drive or root,
// drive + root + sep.join(parts[skip:]), else sep.join(parts). A POSIX
// drive is always empty, so the drive case of the tail never arises.
Ref FormatParts(PyObject* drive, PyObject* root, PyObject* parts, Py_ssize_t skip,
                PyObject* sep) {
  const bool anchored = PyUnicode_GET_LENGTH(drive) > 0 || PyUnicode_GET_LENGTH(root) > 0;
  // Where the host's calls give back one of the pieces (no part to join to an
  // anchor, a single part without one), they are made as they are.
  const Py_ssize_t from = anchored ? skip : 0;
  if (PyList_GET_SIZE(parts) - from >= (anchored ? 1 : 2) && AllReady(drive, root, parts)) {
    return JoinedText(drive, root, parts, from);
  }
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
    if (!ParseSegments(segments.get(), sep.get(), new_drive, new_root, new_tail)) {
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
