// Host-series differences, one small function or type per concern. Each is
// written in the newest series' terms; the branch for older series is the
// exception. Nothing outside this header tests the host's version.
#pragma once

#include <Python.h>
#include <frameobject.h>
#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
#endif
#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Up to 3.10 a caller may make a frame, fill its local slots and evaluate it;
// from 3.11 frames belong to the interpreter and a Python function is called
// through its vectorcall entry.
#define VORNLEX_HOST_HAS_FRAME_SLOT_CALLS (PY_VERSION_HEX < 0x030B0000)

namespace vornlex {
namespace host {

// The calling thread's state, without the check for a missing one.
inline PyThreadState* CurrentThreadState() {
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked();
#else
  return _PyThreadState_UncheckedGet();
#endif
}

// A dict's version tag: a new value on every change of its contents, and
// never 0 for a live dict. From 3.12 the field is marked deprecated (it goes
// away after 3.13); this is the one place that reads it.
inline std::uint64_t DictVersion(PyObject* dict) {
#if PY_VERSION_HEX >= 0x030C0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
#else
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#endif
}

// The same tag without assigning one: 0 while the type has no valid tag.
// From 3.13 a tag is valid when it is not 0 (the flag that said so is unused).
inline std::uint64_t CurrentTypeVersion(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030D0000
  return type->tp_version_tag;
#else
  return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
#endif
}

// A type's version tag while it is valid, else 0. A type without a valid tag
// gets one through a method-cache lookup (any cacheable interned name will
// do); 0 means none could be assigned and nothing can be proved.
inline std::uint64_t TypeVersion(PyTypeObject* type, PyObject* any_name) {
  std::uint64_t tag = CurrentTypeVersion(type);
  if (tag == 0) {
    (void)_PyType_Lookup(type, any_name);
    tag = CurrentTypeVersion(type);
  }
  return tag;
}

// A type's dict, borrowed. From 3.12 the host keeps the dict of a static
// built-in type apart from the type (its field is then null); the type or
// the interpreter holds the dict, so the reference taken here is returned.
inline PyObject* TypeDict(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* dict = type->tp_dict;
  if (dict) return dict;
  dict = PyType_GetDict(type);
  Py_XDECREF(dict);
  return dict;
#else
  return type->tp_dict;
#endif
}

// A key that a class statement puts into every class dict besides
// __module__ and __doc__: from 3.13 the first line and the attributes that
// its methods assign.
inline bool IsClassStatementKey(PyObject* key) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyUnicode_CompareWithASCIIString(key, "__firstlineno__") == 0 ||
         PyUnicode_CompareWithASCIIString(key, "__static_attributes__") == 0;
#else
  (void)key;
  return false;
#endif
}

// What str() of a path without cached text reads besides the path's slots:
// the class attribute that holds the POSIX functions (from 3.13 parser, a
// module like the flavour of 3.12), from 3.12 how the segments are joined
// (3.12: the method _load_parts; 3.13: the property _raw_path), and whether
// posixpath.splitroot is native (3.13) or Python code (3.12).
#if PY_VERSION_HEX >= 0x030D0000
inline constexpr char kPathFlavourName[] = "parser";
inline constexpr const char* kPathJoinName = "_raw_path";
inline constexpr bool kPathJoinIsProperty = true;
inline constexpr bool kNativeSplitroot = true;
#elif PY_VERSION_HEX >= 0x030C0000
inline constexpr char kPathFlavourName[] = "_flavour";
inline constexpr const char* kPathJoinName = "_load_parts";
inline constexpr bool kPathJoinIsProperty = false;
inline constexpr bool kNativeSplitroot = false;
#else
inline constexpr char kPathFlavourName[] = "_flavour";
inline constexpr const char* kPathJoinName = nullptr;
inline constexpr bool kPathJoinIsProperty = false;
inline constexpr bool kNativeSplitroot = false;
#endif

// The function of a classmethod, and the getter of a property: the first
// field of each object on every series.
inline PyObject* ClassMethodFunction(PyObject* method) {
  struct Layout {
    PyObject_HEAD
    PyObject* callable;
  };
  return reinterpret_cast<Layout*>(method)->callable;
}
inline PyObject* PropertyGetter(PyObject* property) {
  struct Layout {
    PyObject_HEAD
    PyObject* getter;
  };
  return reinterpret_cast<Layout*>(property)->getter;
}

// How str() of a path without cached text makes it: from 3.12 by joining the
// segments the path was made from and parsing the result (caching the drive,
// root and tail it parses on the way), before from the parts the path was
// parsed into when it was made. The parts' slot, and the segments' (none
// before 3.12).
#if PY_VERSION_HEX >= 0x030C0000
inline constexpr bool kPathTextFromSegments = true;
inline constexpr char kPathPartsField[] = "_tail_cached";
inline constexpr const char* kPathSegmentsField = "_raw_paths";
#else
inline constexpr bool kPathTextFromSegments = false;
inline constexpr char kPathPartsField[] = "_parts";
inline constexpr const char* kPathSegmentsField = nullptr;
#endif

// Interns an exact str as sys.intern does (the reference in *text is
// replaced by the interned one). From 3.13 sys.intern keeps the string
// mortal, where the public call would make it immortal.
#if PY_VERSION_HEX >= 0x030D0000
extern "C" PyAPI_FUNC(void) _PyUnicode_InternMortal(PyInterpreterState*, PyObject**);
inline void InternLikeSys(PyObject** text) {
  _PyUnicode_InternMortal(PyInterpreterState_Get(), text);
}
#else
inline void InternLikeSys(PyObject** text) { PyUnicode_InternInPlace(text); }
#endif

// How the host words a call's result that contradicts the error indicator
// (a %R for the callee): "exception" from 3.10, "error" before.
#if PY_VERSION_HEX >= 0x030A0000
inline constexpr char kNullWithoutErrorFormat[] = "%R returned NULL without setting an exception";
inline constexpr char kResultWithErrorFormat[] = "%R returned a result with an exception set";
#else
inline constexpr char kNullWithoutErrorFormat[] = "%R returned NULL without setting an error";
inline constexpr char kResultWithErrorFormat[] = "%R returned a result with an error set";
#endif

// Calls callee with the tuple's items the way the host's own call does where
// that can differ from calling its call slot: from 3.13 a type's vectorcall
// entry is what the host calls, and for instance the str type's
// vectorcall entry returns str(value) without the init step that its call
// slot runs on a str subclass. Sets *called, and returns the host's result
// (checked as the host checks it); *called false where the call slot is the
// host's way.
inline PyObject* CallThroughVectorcallWhereItDiffers(PyObject* callee, PyObject* args,
                                                     bool* called) {
#if PY_VERSION_HEX >= 0x030D0000
  if (PyType_Check(callee) && PyVectorcall_Function(callee)) {
    *called = true;
    return PyObject_Vectorcall(callee, &PyTuple_GET_ITEM(args, 0),
                               static_cast<std::size_t>(PyTuple_GET_SIZE(args)), nullptr);
  }
#else
  (void)callee;
  (void)args;
#endif
  *called = false;
  return nullptr;
}

// Whether calling the str type finishes its result the way a type call does,
// with the result type's init step. From 3.13 the str type has a vectorcall
// entry that returns str(value) as the str conversion gives it.
inline constexpr bool kStrCallRunsInit = PY_VERSION_HEX < 0x030D0000;

// Whether calling the str type enters a recursion level of its own (the type
// call's) around the str conversion's; from 3.13 only the conversion's.
inline constexpr bool kStrCallGuardsRecursion = PY_VERSION_HEX < 0x030D0000;

// Runs a Python function on an argument array as a plain call of it runs it:
// its own locals, the host's argument errors, a frame linked to the caller's.
// Up to 3.9 the host's code evaluation does that, given the function's
// defaults, keyword defaults and closure. In 3.10 that entry runs the code
// with the globals as its locals and names the function in argument errors
// without its qualified name, so there, as from 3.11, the function's own
// call entry runs it.
inline PyObject* CallFunctionOnArray(PyObject* function, PyObject* const* args,
                                     Py_ssize_t count) {
#if PY_VERSION_HEX >= 0x030A0000
  return PyObject_Vectorcall(function, args, static_cast<std::size_t>(count), nullptr);
#else
  PyObject* defaults = PyFunction_GET_DEFAULTS(function);
  PyObject* const* default_items = defaults ? &PyTuple_GET_ITEM(defaults, 0) : nullptr;
  const int default_count = defaults ? static_cast<int>(PyTuple_GET_SIZE(defaults)) : 0;
  return PyEval_EvalCodeEx(PyFunction_GET_CODE(function), PyFunction_GET_GLOBALS(function),
                           nullptr, args, static_cast<int>(count), nullptr, 0, default_items,
                           default_count, PyFunction_GET_KW_DEFAULTS(function),
                           PyFunction_GET_CLOSURE(function));
#endif
}

// A trace or profile function is set on the calling thread.
inline bool TracingActive() {
  const PyThreadState* thread = PyThreadState_GET();
  return thread->c_tracefunc != nullptr || thread->c_profilefunc != nullptr;
}

// Whether a sys.monitoring tool has events set that code run now could
// fire: global events of any tool (from 3.12 sys.settrace and sys.setprofile
// are such tools too), or local events of any tool on one of the code
// objects given (each a code object). Reads the interpreter's monitors
// without running code; there is no sys.monitoring before 3.12. From 3.12
// the interpreter's monitors are internal: runtime/host_monitoring.cpp reads
// them through the host's own internal headers.
#if PY_VERSION_HEX >= 0x030C0000
bool MonitoringActive(PyObject* const* codes, Py_ssize_t count);
#else
inline bool MonitoringActive(PyObject* const* codes, Py_ssize_t count) {
  (void)codes;
  (void)count;
  return false;
}
#endif

// An exact str whose code points can be read without preparing it first
// (from 3.12 every str is).
inline bool IsReadyText(PyObject* text) {
  return PyUnicode_CheckExact(text) && PyUnicode_IS_READY(text);
}

// The instance's dict as it stands, null when it has none. Up to 3.10 reading
// it makes nothing; from 3.11 a host that keeps an instance's attributes
// apart from a dict makes the dict on this first read, which only changes
// where the attributes are kept.
inline PyObject* InstanceDict(PyObject* object) {
  PyObject** slot = _PyObject_GetDictPtr(object);
  return slot ? *slot : nullptr;
}

// Where an instance of a class with instance dicts keeps its dict; null when
// it cannot be told: from 3.11 the dict is made from the inline values here,
// and a failed allocation for it is cleared and gives null.
inline PyObject** InstanceDictSlot(PyObject* object) { return _PyObject_GetDictPtr(object); }

// Whether a store of an instance attribute can leave the version tag of the
// instance's dict as it was: from 3.13 an instance keeps its attributes in
// inline values, which its dict, once made, shares, and a store through the
// instance (obj.x = v, setattr) goes to those values without a new tag.
// Stores through the dict itself, and a new dict, always move the tag.
inline constexpr bool kInstanceStoresMayKeepDictVersion = PY_VERSION_HEX >= 0x030D0000;

// A new empty dict with room for size items.
inline PyObject* NewDictSized(Py_ssize_t size) { return _PyDict_NewPresized(size); }

// A new empty dict for size str keys, no larger than the one that the JSON
// scanner makes by inserting them one by one into an empty dict. Up to 3.10
// a presized table is the one that growth reaches, or a smaller one. From
// 3.11 inserting str keys makes a table for str keys alone, whose entries
// are two thirds the size of a presized (any-key) table's: the dict starts
// empty and grows as the scanner's does.
inline PyObject* NewResultDict(Py_ssize_t size) {
#if PY_VERSION_HEX >= 0x030B0000
  (void)size;
  return PyDict_New();
#else
  return _PyDict_NewPresized(size);
#endif
}

// The head of a dict's key table, as the host lays it out: its entries
// follow its indices, which follow the head.
#if PY_VERSION_HEX >= 0x030B0000
struct DictKeysHead {
  Py_ssize_t refcnt;
  std::uint8_t log2_size;
  std::uint8_t log2_index_bytes;
  std::uint8_t kind;  // 0: keys of any type; 1: str keys alone; 2: split
  std::uint32_t version;
  Py_ssize_t usable;
  Py_ssize_t nentries;
};
#else
struct DictKeysHead {
  Py_ssize_t refcnt;
  Py_ssize_t size;
  void* lookup;
  Py_ssize_t usable;
  Py_ssize_t nentries;
};
#endif
static_assert(offsetof(DictKeysHead, nentries) + sizeof(Py_ssize_t) == sizeof(DictKeysHead),
              "the key table's head as the host lays it out");

inline const DictKeysHead* KeysOf(PyObject* dict) {
  return reinterpret_cast<const DictKeysHead*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
}

// Whether a copy of dict (PyDict_Copy) has the very table that the scanner's
// dict of the same keys grows to, so that the result can start as that copy
// and take the converted values in place of the old ones, in the same
// order, without growing. From 3.11: a dict (or a subclass that iterates as
// dict does, which the copy reads the same way, into a dict) with a combined
// table of str keys alone, no deleted entries (the copy then copies the
// table as it is) and the size that growth from empty reaches for that many
// keys. Up to 3.10 a presized dict already has that table: never.
inline bool CopyHasScannerTable(PyObject* dict) {
#if PY_VERSION_HEX >= 0x030B0000
  if (Py_TYPE(dict)->tp_iter != PyDict_Type.tp_iter) return false;
  const auto* object = reinterpret_cast<PyDictObject*>(dict);
  const Py_ssize_t used = object->ma_used;
  if (object->ma_values || used == 0) return false;
  const DictKeysHead* keys = KeysOf(dict);
  // Growth from empty: 8 slots, doubled whenever two thirds are used; so the
  // smallest such size whose two thirds hold them all.
  const auto usable = [](int log2_size) { return (Py_ssize_t{2} << log2_size) / 3; };
  const int log2_size = keys->log2_size;
  return keys->kind == 1 && keys->nentries == used && log2_size >= 3 &&
         usable(log2_size) >= used && (log2_size == 3 || usable(log2_size - 1) < used);
#else
  (void)dict;
  return false;
#endif
}

// A dict's entries read straight from its combined table: count entries,
// stride bytes apart, from the key of the first; each entry's value is the
// pointer after its key, null in a deleted entry. Positions are the entry
// indices that PyDict_Next takes. A count of -1 for a split table (an
// instance's attributes), which PyDict_Next reads.
struct EntryTable {
  const char* first_key;
  std::size_t stride;
  Py_ssize_t count;
};

inline EntryTable ReadEntryTable(PyObject* dict) {
  if (reinterpret_cast<PyDictObject*>(dict)->ma_values) return {nullptr, 0, -1};
  const DictKeysHead* keys = KeysOf(dict);
  const char* indices = reinterpret_cast<const char*>(keys + 1);
  // An entry is its key's hash, its key and its value; from 3.11 a table of
  // str keys alone leaves the hash out (each str keeps its own).
#if PY_VERSION_HEX >= 0x030B0000
  if (keys->kind > 1) return {nullptr, 0, -1};
  const bool with_hash = keys->kind == 0;
  const char* entries = indices + (std::size_t{1} << keys->log2_index_bytes);
#else
  const bool with_hash = true;
  const auto size = static_cast<std::size_t>(keys->size);
  const std::size_t index_bytes = size <= 0xff ? 1 : size <= 0xffff ? 2 : size <= 0xffffffff ? 4 : 8;
  const char* entries = indices + size * index_bytes;
#endif
  return {entries + (with_hash ? sizeof(Py_hash_t) : 0), (with_hash ? 3 : 2) * sizeof(PyObject*),
          keys->nentries};
}

// An OrderedDict as the host lays it out, the same on every series: its
// dict, then the ends of the linked list of its keys in their order, then
// the fields that only the host's own code reads. Each node holds its key
// (the dict's own key object) and the next node.
struct OrderedNode {
  PyObject* key;
  Py_hash_t hash;
  const OrderedNode* next;
  const OrderedNode* prev;
};

struct OrderedDictHead {
  PyDictObject dict;
  const OrderedNode* first;
  const OrderedNode* last;
  void* fast_nodes;
  Py_ssize_t fast_nodes_size;
  void* resize_sentinel;
  std::size_t state;
  PyObject* inst_dict;
  PyObject* weakreflist;
};

// Whether OrderedDict has that layout on this host (its size tells), so
// that its linked list can be read.
inline bool OrderedListReadable() {
  return PyODict_Type.tp_basicsize == static_cast<Py_ssize_t>(sizeof(OrderedDictHead));
}

// The first node of an OrderedDict's (or a subclass instance's) linked list,
// or null when it has none.
inline const OrderedNode* FirstOrderedNode(PyObject* ordered) {
  return reinterpret_cast<const OrderedDictHead*>(ordered)->first;
}

// An int whose decimal text could reach the smallest digit limit that the
// host lets a program set for int/str conversions (640 digits): such an int
// may be refused by the encoder or the scanner.
inline bool IntTextMayBeRefused(PyObject* value) {
  // 2,000 bits stay below 603 decimal digits: an int of so few digits (most
  // are one) needs no count of its bits.
#if PY_VERSION_HEX >= 0x030C0000
  const std::uintptr_t digits =
      reinterpret_cast<PyLongObject*>(value)->long_value.lv_tag >> _PyLong_NON_SIZE_BITS;
#else
  const Py_ssize_t size = Py_SIZE(value);
  const std::size_t digits = static_cast<std::size_t>(size < 0 ? -size : size);
#endif
  if (digits * PyLong_SHIFT <= 2000) return false;
  // An int too large to count its bits reports an overflow, which is no
  // error of the caller's.
  const std::size_t bits = _PyLong_NumBits(value);
  if (bits == static_cast<std::size_t>(-1)) {
    PyErr_Clear();
    return true;
  }
  return bits > 2000;
}

// A store into an exact dict under a key whose hash is already known. From
// 3.13 the known-hash store is internal; the public store reads the hash that
// a str key already carries, so nothing is hashed again.
inline int DictSetItemKnownHash(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t hash) {
#if PY_VERSION_HEX >= 0x030D0000
  (void)hash;
  return PyDict_SetItem(dict, key, value);
#else
  return _PyDict_SetItem_KnownHash(dict, key, value, hash);
#endif
}

// Whether one traceback frame may back many entries. From 3.11 a frame made
// for a traceback entry stands alone: it has no caller, never runs, and each
// entry takes its line when it is made. Before, a new frame holds the calling
// frame as its f_back, so each entry needs a frame of its own.
inline constexpr bool kStandaloneTracebackFrames = PY_VERSION_HEX >= 0x030B0000;

// Makes a traceback frame cite line. From 3.11 a fresh frame reports its code
// object's first line, which the traceback code objects are made with; before,
// the frame's own line field is set as well.
inline void SetFrameLine(PyFrameObject* frame, int line) {
#if PY_VERSION_HEX >= 0x030B0000
  (void)frame;
  (void)line;
#else
  frame->f_lineno = line;
#endif
}

// A code object for a function that the module implements natively: its
// signature for introspection, no instructions. From 3.11 a code object also
// has a qualified name (here the plain name) and an exception table.
inline PyCodeObject* NewCode(int argcount, int nlocals, int flags, PyObject* empty_bytes,
                             PyObject* empty_tuple, PyObject* varnames, PyObject* filename,
                             PyObject* name, int first_line) {
#if PY_VERSION_HEX >= 0x030C0000
  return PyUnstable_Code_New(argcount, 0, nlocals, 0, flags, empty_bytes, empty_tuple,
                             empty_tuple, varnames, empty_tuple, empty_tuple, filename, name,
                             name, first_line, empty_bytes, empty_bytes);
#elif PY_VERSION_HEX >= 0x030B0000
  return PyCode_New(argcount, 0, nlocals, 0, flags, empty_bytes, empty_tuple, empty_tuple,
                    varnames, empty_tuple, empty_tuple, filename, name, name, first_line,
                    empty_bytes, empty_bytes);
#else
  return PyCode_New(argcount, 0, nlocals, 0, flags, empty_bytes, empty_tuple, empty_tuple,
                    varnames, empty_tuple, empty_tuple, filename, name, first_line, empty_bytes);
#endif
}

// How deep the calling thread is in the count that Py_EnterRecursiveCall
// keeps. From 3.12 that count is for native calls alone and runs down from a
// fixed limit; in 3.11 it runs down from the recursion limit; before, it
// counts up.
inline int RecursionGuardDepth(PyThreadState* tstate) {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_C_RECURSION_LIMIT - tstate->c_recursion_remaining;
#elif PY_VERSION_HEX >= 0x030C0000
  return C_RECURSION_LIMIT - tstate->c_recursion_remaining;
#elif PY_VERSION_HEX >= 0x030B0000
  return tstate->recursion_limit - tstate->recursion_remaining;
#else
  return tstate->recursion_depth;
#endif
}

// How many more levels the calling thread may enter, through
// Py_EnterRecursiveCall or a call of a Python function, before the host
// raises RecursionError. From 3.12 the two are counted apart: the smaller.
inline long RecursionHeadroom() {
  PyThreadState* tstate = PyThreadState_GET();
#if PY_VERSION_HEX >= 0x030C0000
  return tstate->c_recursion_remaining < tstate->py_recursion_remaining
             ? tstate->c_recursion_remaining
             : tstate->py_recursion_remaining;
#elif PY_VERSION_HEX >= 0x030B0000
  return tstate->recursion_remaining;
#else
  return static_cast<long>(Py_GetRecursionLimit()) - tstate->recursion_depth;
#endif
}

// The stack that the calling thread has left. The host's guard counts levels,
// not bytes: from 3.12 its limit on native levels is fixed (10,000 from
// 3.13), and on any series a thread started with a small stack
// (threading.stack_size) can run out of stack before the count runs out. So
// the module's guards also refuse a call, with the host's RecursionError,
// when less than a margin is left below the caller's frame: a quarter of the
// thread's stack, at most 64 KiB, which is room for the error's own path and
// the host frames of one more level of a cycle. The stack grows down; a
// frame outside the thread's stack (a coroutine library's own stack) is let
// through, and so is every call of a thread whose stack cannot be read.
struct ThreadStack {
  std::uintptr_t low;    // the stack's lowest address, 0 while unknown
  std::uintptr_t floor;  // low plus the margin
  bool read;
};

inline constexpr std::size_t kStackMargin = 64 * 1024;

[[gnu::cold, gnu::noinline]] inline void ReadThreadStack(ThreadStack& stack) {
  stack.read = true;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
    return;
  }
  void* base = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &base, &size) == 0 && base) {
    stack.low = reinterpret_cast<std::uintptr_t>(base);
    stack.floor = stack.low + (size / 4 < kStackMargin ? size / 4 : kStackMargin);
  }
  pthread_attr_destroy(&attributes);
}

// The calling thread's stack bounds, read on the thread's first call.
[[gnu::always_inline]] inline const ThreadStack& CurrentThreadStack() {
  static thread_local ThreadStack stack;
  if (__builtin_expect(!stack.read, 0)) {
    ReadThreadStack(stack);
  }
  return stack;
}

// Whether less than the margin is left below the caller's frame.
[[gnu::always_inline]] inline bool StackNearlyUsedUp() {
  const ThreadStack& stack = CurrentThreadStack();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here < stack.floor && here >= stack.low;
}

// Whether more than reserve bytes are left below the caller's frame; false
// where the thread's stack cannot be read (a caller that must not overrun it
// then stops).
[[gnu::always_inline]] inline bool StackLeftAbove(const ThreadStack& stack,
                                                  std::size_t reserve) {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return stack.low != 0 && here > stack.low && here - stack.low > reserve;
}

// The error that the host's guard raises when it trips, where being the
// context text it appends.
[[gnu::cold, gnu::noinline]] inline void RaiseRecursionError(const char* where) {
  PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
}

// The stack half of the guard alone, for a function whose caller has counted
// its level already: -1 with the guard's error when the stack is nearly used up.
inline int CheckStackLeft(const char* where) {
  if (StackNearlyUsedUp()) {
    RaiseRecursionError(where);
    return -1;
  }
  return 0;
}

// The host's recursion guard, Py_EnterRecursiveCall, which also refuses the
// call when the stack is nearly used up; left with Py_LeaveRecursiveCall.
inline int EnterRecursiveCall(const char* where) {
  return CheckStackLeft(where) < 0 ? -1 : Py_EnterRecursiveCall(where);
}

// The same levels by count: through Py_EnterRecursiveCall (native code, the
// JSON encoder's and scanner's one level per container among it), and
// through calls of Python functions. Up to 3.11 one count serves both; from
// 3.12 they are counted apart, the native one against a fixed limit of its
// own.
struct RecursionRoom {
  long native;
  long python;
};

inline RecursionRoom RecursionHeadroomByCount() {
#if PY_VERSION_HEX >= 0x030C0000
  PyThreadState* tstate = PyThreadState_GET();
  return {tstate->c_recursion_remaining, tstate->py_recursion_remaining};
#else
  const long room = RecursionHeadroom();
  return {room, room};
#endif
}

// The native recursion levels that json.loads(json.dumps(value,
// cls=MyJSONEncoder)), called where the direct conversion runs, needs beyond
// a node's nesting level (the count of containers around it, the node
// included): it raises RecursionError exactly where some node's level plus
// its kind's levels here exceeds RecursionHeadroomByCount().native. A container
// costs the calls into the encoder and the scanner (from 3.12 the Python
// frames of dumps and loads no longer count); a constant (NaN, Infinity)
// also the scanner's call of its parser; a type object, a Decimal or a path
// the hook's call, its comparisons and the str() it returns, and a path
// whose text is not cached yet pathlib's frames that make the text. The
// figures are the host's, measured on each series; the uncached path's hold
// a few levels in hand for pathlib's deeper ways to its text, and on 3.13 the
// cached path's one for a hook whose first comparisons of a path go deeper
// than its later ones.
struct RoundTripLevels {
  long container;
  long constant;
  long type_object;
  long path_cached;
  long path_uncached;
  long decimal;
};

#if PY_VERSION_HEX >= 0x030D0000
inline constexpr RoundTripLevels kRoundTripLevels = {3, 4, 5, 8, 12, 10};
#elif PY_VERSION_HEX >= 0x030C0000
inline constexpr RoundTripLevels kRoundTripLevels = {4, 5, 7, 9, 14, 11};
#elif PY_VERSION_HEX >= 0x030B0000
inline constexpr RoundTripLevels kRoundTripLevels = {5, 6, 8, 9, 15, 11};
#else
inline constexpr RoundTripLevels kRoundTripLevels = {5, 6, 8, 9, 15, 12};
#endif

// While it lives, the next Py_EnterRecursiveCall of the thread is over the
// limit. Entries and leaves inside the scope stay counted after it ends.
class NoRecursionHeadroom {
 public:
  explicit NoRecursionHeadroom(PyThreadState* tstate) : tstate_(tstate) {
#if PY_VERSION_HEX >= 0x030C0000
    saved_ = tstate->c_recursion_remaining;
    tstate->c_recursion_remaining = kExhausted;
#else
    saved_ = Py_GetRecursionLimit();
    Py_SetRecursionLimit(RecursionGuardDepth(tstate));
#endif
  }
  ~NoRecursionHeadroom() {
#if PY_VERSION_HEX >= 0x030C0000
    tstate_->c_recursion_remaining += saved_ - kExhausted;
#else
    Py_SetRecursionLimit(saved_);
#endif
  }
  NoRecursionHeadroom(const NoRecursionHeadroom&) = delete;
  NoRecursionHeadroom& operator=(const NoRecursionHeadroom&) = delete;

 private:
#if PY_VERSION_HEX >= 0x030D0000
  static constexpr int kExhausted = -1;  // 3.13 fails an entry below zero
#else
  static constexpr int kExhausted = 0;   // 3.12 fails an entry at zero
#endif
  [[maybe_unused]] PyThreadState* tstate_;
  int saved_;
};

// The builtins dict that a Python function's code reads its builtin names
// from when that is fixed in the function: from 3.10 it is taken from the
// globals when the function is made; before, each call takes it from the
// globals' "__builtins__" entry, and this is null.
inline PyObject* FunctionBuiltins(PyObject* function) {
#if PY_VERSION_HEX >= 0x030A0000
  return reinterpret_cast<PyFunctionObject*>(function)->func_builtins;
#else
  (void)function;
  return nullptr;
#endif
}

// An int from a Python int; -1 with an error set on failure.
inline int LongAsInt(PyObject* value) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyLong_AsInt(value);
#else
  return _PyLong_AsInt(value);
#endif
}

}  // namespace host
}  // namespace vornlex
