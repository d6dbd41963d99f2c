// ModuleState: the one process-wide record of the module's state. The module
// keeps no per-module state, binds itself to the first interpreter that
// creates it, and never releases what this record holds. Every object field
// owns one reference unless its comment says otherwise.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/direct_conversion.h"
#include "runtime/ref.h"

namespace vornlex {

// What one lookup site remembers of a dict: its version tag at the last
// refresh (0, which no dict has, until then) and what it held under the
// site's name. The dict keeps the value alive while the tag is unchanged.
struct GlobalLookupCache {
  std::uint64_t version;
  PyObject* value;  // borrowed; null when the name was absent
};

// What one attribute site remembers: where it last found its attribute (a
// module's dict, or the class through whose MRO it was found), that place's
// version tag then (0, which is never recorded, until a first record), and
// the value found. While the tag is unchanged the place still holds the value.
struct AttributeLookupCache {
  PyObject* owner;  // borrowed; compared by identity only
  std::uint64_t version;
  PyObject* value;  // borrowed
};

struct CodeCacheEntry {
  PyCodeObject* code;  // owned
  int key;             // line number, or the negated location number when shown
};

// Code objects of traceback entries, sorted by strictly ascending key; key 0
// is never cached. The operations are the traceback unit's.
struct CodeObjectCache {
  int count;
  int capacity;             // 0, then 64, 128, 192, ...
  CodeCacheEntry* entries;  // PyMem block; absent until the first insertion

  // The slot of the first entry whose key is not below key; needs an entry.
  int Locate(int key) const;
  // The code object cached under key, or an empty handle.
  Ref Find(int key) const;
  // Caches code under key with a reference of its own; a failed allocation
  // leaves the cache as it was and is not reported.
  void Insert(int key, PyCodeObject* code);
};

// A traceback frame kept for reuse: made for code with globals, both kept
// alive by the frame itself, so the pair is compared by identity.
struct TracebackFrameEntry {
  PyObject* frame;  // owned; null while the slot is empty
  PyCodeObject* code;
  PyObject* globals;
};

// Frames of recent traceback entries, one slot per key modulo the size.
inline constexpr int kTracebackFrameSlots = 8;

// One entry of a string-constant table; a null target ends the table.
struct StringConstant {
  PyObject** target;
  const char* text;
  Py_ssize_t length;  // bytes of text including the terminating NUL
  const char* encoding;
  char is_unicode;
  char is_str;
  char intern;
};

// The 29 str constants, one slot each. Every name the module hands to the
// host is one of these, interned and hashed at load.
struct StringConstants {
  PyObject* Decimal;
  PyObject* JSONEncoder;
  PyObject* Json;
  PyObject* Json_encode;
  PyObject* MyJSONEncoder;
  PyObject* MyJSONEncoder_default;
  PyObject* Path;
  PyObject* cline_in_traceback;
  PyObject* cls;
  PyObject* decimal;
  PyObject* default_;
  PyObject* doc;
  PyObject* dumps;
  PyObject* encode;
  PyObject* module_name;  // "Vornlex.helper._json"
  PyObject* file_name;    // "Vornlex\helper\_json", not interned
  PyObject* import;
  PyObject* json;
  PyObject* loads;
  PyObject* main;
  PyObject* metaclass;
  PyObject* module;
  PyObject* name;
  PyObject* obj;
  PyObject* pathlib;
  PyObject* prepare;
  PyObject* qualname;
  PyObject* self;
  PyObject* test;
};

// One cache per lookup site: a cache belongs to a site, not to a name.
struct LookupSites {
  GlobalLookupCache body_json;              // module body, line 14
  GlobalLookupCache default_pathlib;        // default, line 19
  GlobalLookupCache default_Decimal;        // default, line 21
  GlobalLookupCache default_json;           // default, line 24
  GlobalLookupCache encode_json_loads;      // encode, line 31
  GlobalLookupCache encode_json_dumps;      // encode, line 31
  GlobalLookupCache encode_MyJSONEncoder;   // encode, line 31
};

// One cache per attribute site of the bodies.
struct AttributeSites {
  AttributeLookupCache default_Path;         // default, line 19: pathlib.Path
  AttributeLookupCache default_JSONEncoder;  // default, line 24: json.JSONEncoder
  AttributeLookupCache default_default;      // default, line 24: JSONEncoder.default
  AttributeLookupCache encode_loads;         // encode, line 31: json.loads
  AttributeLookupCache encode_dumps;         // encode, line 31: json.dumps
};

struct ModuleState {
  std::int64_t interpreter_id = -1;  // first creating interpreter; -1 while none
  PyObject* module;                  // adopted module; null until exec adopts one
  PyObject* executing;               // borrowed: the module exec is running on, if any
  PyObject* module_dict;             // survives a failed exec until the next one
  PyObject* builtins_module;
  PyObject* runtime_module;          // "cython_runtime", shared process-wide
  PyObject* empty_tuple;
  PyObject* empty_bytes;
  PyObject* empty_unicode;
  PyTypeObject* function_type;       // the shared function type in use
  std::size_t frame_locals_offset;   // byte offset of a frame's first local slot
  StringConstants str;
  PyObject* varnames_default;
  PyObject* code_default;
  PyObject* varnames_encode;
  PyObject* code_encode;
  LookupSites lookup;
  AttributeSites attribute;
  GlobalLookupCache option_cache;    // the cline_in_traceback entry of runtime_module
  PyObject* type_texts[4];           // str() of str, int, float and bool; made on first use
  CodeObjectCache code_cache;
  TracebackFrameEntry traceback_frames[kTracebackFrameSlots];
  ConversionRecord last_conversion;  // the last Json.encode's route and reason
};

extern ModuleState state;

// The 29 constants of state.str and the terminating entry, in load order.
extern const StringConstant kStringConstantTable[];

// Makes the objects of a string-constant table, in order, and hashes each one
// so that later dict accesses can pass the stored hash. A slot that already
// holds an object (from an earlier, failed load) has it replaced and released.
int InitStringConstants(const StringConstant* table);

// The hash that InitStringConstants stored in an exact str constant.
inline Py_hash_t StoredHash(PyObject* str) {
  return reinterpret_cast<PyASCIIObject*>(str)->hash;
}

}  // namespace vornlex
