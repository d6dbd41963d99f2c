// A POSIX path's text computed natively: exactly what str() of the path gives
// on this series, made from the path's fields without running any code, and
// left cached on the path as str() leaves it.
//
// The computation is what str() does only while the library objects that
// str() reaches are the library's own and unchanged; the caller checks and
// watches them (by name and identity, with the type tags of the classes).
// For a path of a concrete POSIX class:
//
//   series     what str() runs                       objects that must be the library's
//   ---------  ------------------------------------  ----------------------------------------
//   all        PurePath.__str__: self._str, else     PurePath.__str__; the type's getattro and
//              _format_parsed_parts(...) or '.',     setattro the generic ones; the member
//              stored into self._str                 descriptors of every slot below (PurePath's)
//   3.8-3.11   _format_parsed_parts(_drv, _root,     PurePath._format_parsed_parts (the
//              _parts): drv + root +                 classmethod and its function's code);
//              _flavour.join(parts[1:]) or           the class's _flavour (pathlib's
//              _flavour.join(parts)                  _posix_flavour), its instance attributes
//                                                    sep ('/') and join ('/'.join, the bound
//                                                    str.join)
//   3.12       drive, root, _tail properties ->      the properties drive, root, _tail and
//              _load_parts: _flavour.join(*raw)      their getters' code; _load_parts,
//              (one segment as is, none as ''),      _parse_path, _format_parsed_parts; the
//              _parse_path: splitroot, split on      class's _flavour (the posixpath module);
//              sep, drop '' and '.', sys.intern;     posixpath.join, splitroot, splitdrive, sep,
//              _format_parsed_parts: drv + root +    altsep (None), and the names their code
//              sep.join(tail), or the splitdrive     reads: os (posixpath's) and os.fspath,
//              case, else sep.join(tail)             _get_sep; pathlib's sys and sys.intern;
//                                                    the builtins str, len, isinstance, map
//   3.13       as 3.12, in pathlib._local, with      as 3.12, with parser for _flavour and the
//              parser for _flavour and the _raw_path  _raw_path property in place of _load_parts;
//              property joining the segments         posixpath.splitroot is the native
//                                                    posix._path_splitroot_ex
//
// Writing the cached slots is what str() itself does and is safe: the slots
// are empty before (the text's slot is read first, the parsed ones are
// filled only when all were empty), a store into an empty slot runs no code
// and releases nothing, and a later str() or any method reading the slots
// finds exactly what str()'s own first run would have left (the same texts,
// the tail's parts interned as sys.intern interns them). The only code that
// can run meanwhile is what the host runs at any allocation (a collection
// and its finalizers); the fields read are held for the work, several
// segments are joined from a copy, and a slot that a finalizer filled is
// replaced as the slot's own store replaces it.
#pragma once

#include <Python.h>

#include "runtime/ref.h"

namespace vornlex {

// Where a path keeps its text and its fields: byte offsets of the slots of
// the path classes' member descriptors. segments is -1 before 3.12.
struct PathSlots {
  Py_ssize_t text;
  Py_ssize_t drive;
  Py_ssize_t root;
  Py_ssize_t parts;  // the parsed parts (up to 3.11) or the tail (from 3.12)
  Py_ssize_t segments;
};

// Reads the slots of a path class from the member descriptors that its MRO
// finds (each must be a writable object slot of the class that defines it).
// Runs no code; false when any is missing or not such a slot.
bool ReadPathSlots(PyTypeObject* path_class, PathSlots* slots);

enum class PathTextOutcome {
  text,    // the text is str(path)'s, and the path caches what str() caches
  cannot,  // no error set: the fields are in a state the computation does not cover
  failed,  // an allocation failed: MemoryError is set and the path is unchanged
};

// The text of path, a POSIX path of a class whose slots are slots, computed
// as str() would compute it. A cached text is returned as it is. Otherwise
// the fields must be exact strs and lists of exact strs in the states the
// library's own methods leave them (3.12 and later: the drive, root and tail
// either all parsed or none); anything else is "cannot".
PathTextOutcome ComputePathText(PyObject* path, const PathSlots& slots, Ref& text);

}  // namespace vornlex
