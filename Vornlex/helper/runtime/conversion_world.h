// The world of the direct conversion: every object that the round trip
// json.loads(json.dumps(value, cls=MyJSONEncoder)) runs or reads, read
// without running any code and checked to be what the standard library makes.
// The first world that passes becomes the reference; later checks compare
// identities with it (conversion_watch decides when a check is due).
//
// The world is the table VORNLEX_WORLD below, one row per object: its slot,
// how a change to it is seen without running code, and how it is found and
// what it must be. The world's slots, its clear-out, the class-dict copies,
// the type tags and the watch vector all derive from the rows; adding a
// guarded object is one row and, in its reader block, the check of what it
// must be.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>

#include "runtime/host_compat.h"
#include "runtime/path_text.h"

namespace vornlex {

// How a change to an object of the world is seen without running code; a
// row names any of these, or only its identity.
enum Seen : unsigned {
  kIdentity = 0,              // compared by identity when the world is checked
  kDictTag = 1u << 0,         // a dict: its version tag
  kTypeTag = 1u << 1,         // a type: its version tag
  kClassOf = 1u << 2,         // its __class__, assignable without any tag
  kInstanceDict = 1u << 3,    // the dict an instance keeps its attributes in
  kFunctionFields = 1u << 4,  // a function: __code__, __defaults__, __kwdefaults__
  kKwdefaultsTag = 1u << 5,   // a function: the version tag of its __kwdefaults__
  kClassDict = 1u << 6,       // a class: a copy of its dict, compared entry by entry
  kHeapClassDict = 1u << 7,   // as kClassDict, for a native type that is a heap type
  kMroClassDicts = 1u << 8,   // as kClassDict, for every class of its MRO but object
  kAttributeStores = 1u << 9, // the instance attributes the round trip reads, by value:
                              // a store through 3.13's inline values moves no tag
};

// X(slot, seen, how it is found and what it must be)
#define VORNLEX_WORLD(X)                                                                       \
  X(kModuleDict, kDictTag, "the module's globals: json, MyJSONEncoder, pathlib and Decimal "  \
                           "as the body stored them")                                          \
  X(kBuiltinsDict, kDictTag, "builtins: str, list, tuple, float, isinstance, len, map "       \
                             "and NotImplemented the host's own")                                   \
  X(kJsonDict, kDictTag, "json's globals, shadowing none of those builtins")                    \
  X(kEncoderDict, kDictTag, "json.encoder's globals: c_make_encoder, encode_basestring_ascii, " \
                            "INFINITY, JSONEncoder")                                           \
  X(kDecoderDict, kDictTag, "json.decoder's globals: JSONDecoder")                              \
  X(kPathlibDict, kDictTag, "pathlib's globals: Path, PurePath, the concrete path class")      \
  X(kPathCodeDict, kDictTag, "the globals of the path methods: pathlib's, or from 3.13 the "    \
                             "submodule's that defines PurePath")                              \
  X(kDumps, kFunctionFields | kKwdefaultsTag, "json.dumps, with its keyword defaults")          \
  X(kLoads, kFunctionFields | kKwdefaultsTag, "json.loads, with its keyword defaults")          \
  X(kEncoderInit, kFunctionFields, "JSONEncoder.__init__ of json.encoder")                      \
  X(kEncoderEncode, kFunctionFields, "JSONEncoder.encode of json.encoder")                      \
  X(kEncoderIterencode, kFunctionFields, "JSONEncoder.iterencode of json.encoder")              \
  X(kDecoderDecode, kFunctionFields, "JSONDecoder.decode of json.decoder")                      \
  X(kDecoderRawDecode, kFunctionFields, "JSONDecoder.raw_decode of json.decoder")               \
  X(kPathEq, kFunctionFields, "PurePath.__eq__, what the hook compares a path with first")      \
  X(kPathStr, kFunctionFields, "PurePath.__str__, which only caches its text on the path")      \
  X(kPathFormatParts, kFunctionFields, "PurePath._format_parsed_parts's function, which "         \
                                       "formats the text from the parsed parts")                 \
  X(kPathParse, kFunctionFields, "from 3.12: PurePath._parse_path's function, which parses "      \
                                 "the joined segments")                                          \
  X(kPathJoinRaw, kFunctionFields, "3.12: PurePath._load_parts; 3.13: the getter of "             \
                                   "PurePath._raw_path; both join the segments")                 \
  X(kPathDriveGetter, kFunctionFields, "from 3.12: the getter of PurePath.drive")                 \
  X(kPathRootGetter, kFunctionFields, "from 3.12: the getter of PurePath.root")                   \
  X(kPathTailGetter, kFunctionFields, "from 3.12: the getter of PurePath._tail")                  \
  X(kFlavour, kClassOf | kInstanceDict, "the path class's _flavour (3.13: parser): pathlib's "    \
                                        "_posix_flavour up to 3.11, the posixpath module after") \
  X(kFlavourDict, kDictTag, "its attributes: up to 3.11 join, '/'.join; from 3.12 posixpath's "   \
                            "globals sep '/', altsep None, join, splitdrive, splitroot, "        \
                            "_get_sep and os")                                                   \
  X(kFlavourClass, kTypeTag, "up to 3.11 the flavour's class, with no class attribute join")      \
  X(kPosixJoin, kFunctionFields, "from 3.12: posixpath.join")                                      \
  X(kPosixSplitdrive, kFunctionFields, "from 3.12: posixpath.splitdrive")                          \
  X(kPosixSplitroot, kFunctionFields, "3.12: posixpath.splitroot")                                 \
  X(kNativeSplitroot, kIdentity, "3.13: posixpath.splitroot, posix's native _path_splitroot_ex")  \
  X(kPosixGetSep, kFunctionFields, "from 3.12: posixpath._get_sep")                                \
  X(kOsDict, kDictTag, "from 3.12: posixpath's os, whose fspath is the posix module's")            \
  X(kSysDict, kDictTag, "from 3.12: pathlib's sys, whose intern is the sys module's")             \
  X(kEncoderClass, kTypeTag | kClassOf, "MyJSONEncoder: a plain subclass of JSONEncoder that "  \
                                        "adds only this module's hook")                        \
  X(kJsonEncoderClass, kClassDict, "json.JSONEncoder: its own methods and separators only")     \
  X(kDecoderClass, kTypeTag | kClassDict, "json.JSONDecoder, the default decoder's class")      \
  X(kPathClass, kTypeTag | kClassOf, "pathlib.Path, what the hook tests a value against")       \
  X(kPurePathClass, kClassOf, "pathlib.PurePath, which defines __eq__ and __str__")             \
  X(kConcretePathClass, kTypeTag | kClassOf | kMroClassDicts,                                   \
    "the concrete path class (PosixPath or WindowsPath), a subclass of both")                  \
  X(kDefaultDecoder, kClassOf | kInstanceDict | kAttributeStores,                              \
    "json._default_decoder; loads reads its decode, which reads raw_decode and scan_once")                         \
  X(kDecoderInstanceDict, kDictTag, "the default decoder's attributes, as its __init__ sets")   \
  X(kScanner, kIdentity, "its scan_once: a C scanner, strict, with the default parse "          \
                         "functions")                                                          \
  X(kScannerType, kTypeTag | kHeapClassDict, "the C scanner's type, _json.Scanner")             \
  X(kConstants, kDictTag, "the scanner's parse_constant: __getitem__ of json.decoder's "        \
                          "_CONSTANTS, three exact floats")                                    \
  X(kNaN, kIdentity, "_CONSTANTS['NaN'], what a NaN comes back as")                             \
  X(kInfinity, kIdentity, "_CONSTANTS['Infinity']")                                             \
  X(kNegativeInfinity, kIdentity, "_CONSTANTS['-Infinity']")                                    \
  X(kMakeEncoder, kTypeTag | kHeapClassDict, "c_make_encoder, the C encoder's type "            \
                                             "_json.Encoder")                                  \
  X(kEncodeAscii, kIdentity, "encode_basestring_ascii of the _json module")                     \
  X(kDecimalType, kTypeTag | kHeapClassDict, "Decimal: the C implementation's type, whose "     \
                                             "str() runs no code")                             \
  X(kNumbersDict, kDictTag, "numbers' globals (sys.modules['numbers']): Rational, which a "       \
                            "Decimal's comparison asks about the type objects")                 \
  X(kRational, kTypeTag | kClassOf, "numbers.Rational, of class abc.ABCMeta")                     \
  X(kAbcMeta, kTypeTag, "abc.ABCMeta: a plain subclass of type, with abc's __instancecheck__")    \
  X(kAbcInstanceCheck, kFunctionFields, "ABCMeta.__instancecheck__ of abc")                       \
  X(kAbcDict, kDictTag, "abc's globals: _abc_instancecheck the _abc module's")                    \
  X(kAbcNative, kIdentity, "the _abc module, whose caches answer isinstance(t, Rational)")

// What the pass returns for keys and type objects, made once with the
// reference world: X(slot, text or null, the type whose str() it is).
#define VORNLEX_WORLD_TEXTS(X)                  \
  X(kTextTrue, "true", nullptr)                 \
  X(kTextFalse, "false", nullptr)               \
  X(kTextNull, "null", nullptr)                 \
  X(kTextNaN, "NaN", nullptr)                   \
  X(kTextInfinity, "Infinity", nullptr)         \
  X(kTextNegativeInfinity, "-Infinity", nullptr) \
  X(kTextStrType, nullptr, &PyUnicode_Type)     \
  X(kTextIntType, nullptr, &PyLong_Type)        \
  X(kTextFloatType, nullptr, &PyFloat_Type)     \
  X(kTextBoolType, nullptr, &PyBool_Type)

enum Slot : int {
#define VORNLEX_WORLD_SLOT(slot, seen, text) slot,
  VORNLEX_WORLD(VORNLEX_WORLD_SLOT) kIdentityEnd,
  kBeforeTexts = kIdentityEnd - 1,  // the texts' slots start at kIdentityEnd
  VORNLEX_WORLD_TEXTS(VORNLEX_WORLD_SLOT) kSlotCount
#undef VORNLEX_WORLD_SLOT
};

struct WorldRow {
  Slot slot;
  unsigned seen;
  const char* what;
};

inline constexpr WorldRow kWorldRows[] = {
#define VORNLEX_WORLD_ROW(slot, seen, text) {slot, seen, text},
    VORNLEX_WORLD(VORNLEX_WORLD_ROW)
#undef VORNLEX_WORLD_ROW
};

// How many rows a change of the given kind is seen through.
constexpr int CountSeen(unsigned seen) {
  int count = 0;
  for (const WorldRow& row : kWorldRows) count += (row.seen & seen) != 0;
  return count;
}

// The slots of those rows, in table order.
template <unsigned kSeen>
constexpr std::array<Slot, CountSeen(kSeen)> SlotsSeen() {
  std::array<Slot, CountSeen(kSeen)> slots{};
  int at = 0;
  for (const WorldRow& row : kWorldRows) {
    if (row.seen & kSeen) slots[at++] = row.slot;
  }
  return slots;
}

inline constexpr auto kFunctionSlots = SlotsSeen<kFunctionFields>();
inline constexpr int kFunctionCount = static_cast<int>(kFunctionSlots.size());

// The classes of the concrete path class's MRO but object, at most (3.13
// has six, earlier series four).
inline constexpr int kPathMroCapacity = 8;
// The classes whose dicts the reference world copies.
inline constexpr int kClassCount = CountSeen(kClassDict | kHeapClassDict) +
                                   CountSeen(kMroClassDicts) * kPathMroCapacity;

struct World {
  // Every slot owned (or null); the slots up to kIdentityEnd must stay the
  // same objects.
  PyObject* slots[kSlotCount];
  // __code__, __defaults__ and __kwdefaults__ of each function of
  // kFunctionSlots; owned.
  PyObject* parts[kFunctionCount][3];
  // The classes of the rows whose class dicts are seen, each with a copy of
  // its dict as the reference world had it; owned, null past the last.
  PyObject* classes[kClassCount];
  PyObject* class_dicts[kClassCount];
  // The encoder class's hook: found by a check (borrowed), and in the
  // reference world a weak reference to it (owned), so that the world does
  // not keep the module's own function alive.
  PyObject* hook;
  PyObject* hook_ref;
  // Where a path of the concrete class keeps its cached text and the fields
  // that its str() reads.
  PathSlots path_slots;
  // A check of this world ran out of memory (the error is cleared).
  bool out_of_memory;
};

// The globals as the module body stored them: the json and pathlib modules,
// the encoder class and the Decimal type (each owned), and the method that
// the encoder class's hook runs.
struct WorldBaseline {
  PyObject* json;
  PyObject* encoder_class;
  PyObject* pathlib;
  PyObject* decimal_type;
  const PyMethodDef* hook_method;
};
extern WorldBaseline world_baseline;

// Reads the world and checks it; the slots it fills are borrowed until
// TakeReferences, and are filled as far as the reading got (so that the
// watch sees a repair of what failed).
bool ReadWorld(World& world);
void TakeReferences(World& world);
// Makes a world that passed ReadWorld the reference: its texts and copies
// of its class dicts. False when that ran out of memory.
bool MakeReference(World& world);
// A freshly read world is the reference one: the same objects, every class
// dict unchanged, the same hook.
bool SameAsReference(const World& fresh, const World& reference);
void ClearWorld(World& world);

// An exact dict whose every key is an exact str from the null-terminated
// list allowed, or one that also_allowed accepts; reads no value, runs no code.
bool KeysWithin(PyObject* dict, const char* const* allowed,
                bool (*also_allowed)(PyObject*) = nullptr);

}  // namespace vornlex
