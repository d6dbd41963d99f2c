// The world of the direct conversion: every object that the round trip
// json.loads(json.dumps(value, cls=MyJSONEncoder)) runs or reads, read
// without running any code and checked to be what the standard library makes.
// The first world that passes becomes the reference; later checks compare
// identities with it (conversion_watch decides when a check is due).
//
// The world is the table VORNLEX_WORLD below, one row per object: its slot,
// how a change to it is seen without running code, on which series it
// applies, how it is found and what it must be. The reader, the world's
// slots, its clear-out, the class-dict copies, the type tags and the watch
// vector all derive from the rows; adding a guarded object is one row (and,
// when it needs a check no kind says, its extra check in the .cpp).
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

// X(slot, seen, series, find, must, extra, what): one row per object, in the
// order the reader reads them.
//   slot    the object's slot in World::slots
//   seen    how a change to it is seen without running code (Seen above)
//   series  whether the row applies on this host series (true, or one of
//           host_compat.h's constants); a row that does not leaves its slot null
//   find    how it is found: from a given object (FromGiven) or an earlier
//           row's (From), by up to two steps such as .Entry(name) of an
//           exact dict, .MroEntry(name, owner), .Globals() of a function
//   must    what it must be: a check kind and its arguments, such as
//           LibraryFunction(name, globals slot) or NativeType(full name)
//   extra   a check of the rest that only this object needs (dumps's
//           defaults, a class dict's keys, ...), or nullptr
//   what    what it is, for a reader of the table
// The steps, the check kinds and the extra checks are defined, and the
// columns after seen read, in conversion_world.cpp alone.
#define VORNLEX_WORLD(X)                                                                          \
  X(kModuleDict, kDictTag, true, FromGiven(Given::module_globals), Anything(),                    \
    ModuleGlobalsAsStored,                                                                        \
    "the module's globals: json, MyJSONEncoder, pathlib and Decimal as the body stored them")     \
  X(kBuiltinsDict, kDictTag, true, FromGiven(Given::builtins_module).ModuleDict(), Anything(),    \
    BuiltinsAreTheHosts, "builtins: str, list, tuple, float, isinstance, len, map and "           \
    "NotImplemented the host's own")                                                              \
  X(kJsonDict, kDictTag, true, FromGiven(Given::json).ModuleDict(), LibraryDict(), nullptr,       \
    "json's globals, shadowing none of those builtins")                                           \
  X(kDumps, kFunctionFields | kKwdefaultsTag, true, From(kJsonDict).Entry("dumps"),               \
    LibraryFunction("dumps", kJsonDict), DumpsDefaults, "json.dumps, with its keyword defaults")  \
  X(kLoads, kFunctionFields | kKwdefaultsTag, true, From(kJsonDict).Entry("loads"),               \
    LibraryFunction("loads", kJsonDict), LoadsDefaults, "json.loads, with its keyword defaults")  \
  X(kDefaultDecoder, kClassOf | kInstanceDict | kAttributeStores, true,                           \
    From(kJsonDict).Entry("_default_decoder"), Anything(), nullptr,                               \
    "json._default_decoder; loads reads its decode, which reads raw_decode and scan_once")        \
  X(kEncoderClass, kTypeTag | kClassOf, true, FromGiven(Given::encoder_class), PlainClass(),      \
    EncoderClassAddsOnlyTheHook, "MyJSONEncoder: a plain subclass of JSONEncoder that adds "      \
    "only this module's hook")                                                                    \
  X(kJsonEncoderClass, kClassDict, true, From(kEncoderClass).Base(), PlainClass(),                \
    JsonEncoderClassAsDefined, "json.JSONEncoder: its own methods and separators only")           \
  X(kEncoderInit, kFunctionFields, true, From(kJsonEncoderClass).ClassEntry("__init__"),          \
    LibraryFunction("__init__"), nullptr, "JSONEncoder.__init__ of json.encoder")                 \
  X(kEncoderDict, kDictTag, true, From(kEncoderInit).Globals(), LibraryDict(),                    \
    EncoderModuleEntries, "json.encoder's globals: JSONEncoder, c_make_encoder, "                 \
    "encode_basestring_ascii, INFINITY")                                                          \
  X(kEncoderEncode, kFunctionFields, true, From(kJsonEncoderClass).ClassEntry("encode"),          \
    LibraryFunction("encode", kEncoderDict), nullptr, "JSONEncoder.encode of json.encoder")       \
  X(kEncoderIterencode, kFunctionFields, true, From(kJsonEncoderClass).ClassEntry("iterencode"),  \
    LibraryFunction("iterencode", kEncoderDict), nullptr,                                         \
    "JSONEncoder.iterencode of json.encoder, which takes the two below")                          \
  X(kMakeEncoder, kTypeTag | kHeapClassDict, true, From(kEncoderDict).Entry("c_make_encoder"),    \
    NativeType("_json.Encoder"), nullptr, "c_make_encoder, the C encoder's type _json.Encoder")   \
  X(kEncodeAscii, kIdentity, true, From(kEncoderDict).Entry("encode_basestring_ascii"),           \
    ModuleBuiltin("_json", "encode_basestring_ascii"), nullptr,                                   \
    "encode_basestring_ascii of the _json module")                                                \
  X(kDecoderClass, kTypeTag | kClassDict, true, From(kDefaultDecoder).TypeOf(), PlainClass(),     \
    DecoderClassAsDefined, "json.JSONDecoder, the default decoder's class")                       \
  X(kDecoderDecode, kFunctionFields, true, From(kDecoderClass).ClassEntry("decode"),              \
    LibraryFunction("decode"), nullptr, "JSONDecoder.decode of json.decoder")                     \
  X(kDecoderDict, kDictTag, true, From(kDecoderDecode).Globals(), LibraryDict(),                  \
    DefinesJsonDecoder, "json.decoder's globals: JSONDecoder")                                    \
  X(kDecoderRawDecode, kFunctionFields, true, From(kDecoderClass).ClassEntry("raw_decode"),       \
    LibraryFunction("raw_decode", kDecoderDict), nullptr,                                         \
    "JSONDecoder.raw_decode of json.decoder")                                                     \
  X(kDecoderInstanceDict, kDictTag, true, From(kDefaultDecoder).InstanceDict(), Anything(),       \
    DecoderAttributesAsSet, "the default decoder's attributes, as its __init__ sets them")        \
  X(kScanner, kIdentity, true, From(kDecoderInstanceDict).Entry("scan_once"), Anything(),         \
    nullptr, "its scan_once, a C scanner")                                                        \
  X(kScannerType, kTypeTag | kHeapClassDict, true, From(kScanner).TypeOf(),                       \
    NativeType("_json.Scanner"), ScannerMembersAreTheDefaults,                                    \
    "the C scanner's type, _json.Scanner; the scanner strict, with the default parse functions")  \
  X(kConstants, kDictTag, true,                                                                   \
    From(kScanner).ScannerMember("parse_constant").BoundSelf("__getitem__"), Anything(),          \
    ThreeConstants, "the scanner's parse_constant: __getitem__ of json.decoder's _CONSTANTS, "    \
    "three exact floats")                                                                         \
  X(kNaN, kIdentity, true, From(kConstants).Entry("NaN"), ExactFloat(kNaNValue), nullptr,         \
    "_CONSTANTS['NaN'], what a NaN comes back as")                                                \
  X(kInfinity, kIdentity, true, From(kConstants).Entry("Infinity"), ExactFloat(kInfinityValue),   \
    nullptr, "_CONSTANTS['Infinity']")                                                            \
  X(kNegativeInfinity, kIdentity, true, From(kConstants).Entry("-Infinity"),                      \
    ExactFloat(-kInfinityValue), nullptr, "_CONSTANTS['-Infinity']")                              \
  X(kPathlibDict, kDictTag, true, FromGiven(Given::pathlib).ModuleDict(), LibraryDict(), nullptr, \
    "pathlib's globals: Path, PurePath, the concrete path class")                                 \
  X(kPathClass, kTypeTag | kClassOf, true, From(kPathlibDict).Entry("Path"), PlainClass(),        \
    nullptr, "pathlib.Path, what the hook tests a value against")                                 \
  X(kPurePathClass, kClassOf, true, From(kPathlibDict).Entry("PurePath"), PlainClass(), nullptr,  \
    "pathlib.PurePath, which defines __eq__ and __str__")                                         \
  X(kConcretePathClass, kTypeTag | kClassOf | kMroClassDicts, true,                               \
    From(kPathlibDict).Entry(kConcretePathName), PlainClass(), ConcretePathClassAsDefined,        \
    "the concrete path class (PosixPath or WindowsPath), a subclass of both")                     \
  X(kPathStr, kFunctionFields, true,                                                              \
    From(kConcretePathClass).MroEntry("__str__", kPurePathClass),                                 \
    LibraryFunction("__str__"), nullptr,                                                          \
    "PurePath.__str__, which only caches its text on the path")                                   \
  X(kPathCodeDict, kDictTag, true, From(kPathStr).Globals(), LibraryDict(), DefinesPurePath,      \
    "the globals of the path methods: pathlib's, or from 3.13 the submodule's that defines "      \
    "PurePath")                                                                                   \
  X(kPathEq, kFunctionFields, true, From(kConcretePathClass).MroEntry("__eq__", kPurePathClass),  \
    LibraryFunction("__eq__", kPathCodeDict), nullptr,                                            \
    "PurePath.__eq__, what the hook compares a path with first")                                  \
  X(kPathFormatParts, kFunctionFields, true,                                                      \
    From(kConcretePathClass).MroEntry("_format_parsed_parts", kPurePathClass)                     \
        .ClassMethodFunction(),                                                                   \
    LibraryFunction("_format_parsed_parts", kPathCodeDict), nullptr,                              \
    "PurePath._format_parsed_parts's function, which formats the text from the parsed parts")     \
  X(kFlavour, kClassOf | kInstanceDict, true,                                                     \
    From(kConcretePathClass).MroEntry(host::kPathFlavourName), Anything(), nullptr,               \
    "the path class's _flavour (3.13: parser): pathlib's _posix_flavour up to 3.11, the "         \
    "posixpath module after")                                                                     \
  X(kFlavourClass, kTypeTag, !host::kPathTextFromSegments, From(kFlavour).TypeOf(), PlainClass(), \
    FlavourClassIsPosix, "up to 3.11 the flavour's class, with no class attribute join")          \
  X(kPathParse, kFunctionFields, host::kPathTextFromSegments,                                     \
    From(kConcretePathClass).MroEntry("_parse_path", kPurePathClass).ClassMethodFunction(),       \
    LibraryFunction("_parse_path", kPathCodeDict), nullptr,                                       \
    "from 3.12: PurePath._parse_path's function, which parses the joined segments")               \
  X(kPathJoinRaw, kFunctionFields, host::kPathTextFromSegments,                                   \
    From(kConcretePathClass).MroEntry(host::kPathJoinName, kPurePathClass)                        \
        .PropertyGetterIf(host::kPathJoinIsProperty),                                             \
    LibraryFunction(host::kPathJoinName, kPathCodeDict), nullptr,                                 \
    "3.12: PurePath._load_parts; 3.13: the getter of PurePath._raw_path; both join the segments") \
  X(kPathDriveGetter, kFunctionFields, host::kPathTextFromSegments,                               \
    From(kConcretePathClass).MroEntry("drive", kPurePathClass).PropertyGetter(),                  \
    LibraryFunction("drive", kPathCodeDict), nullptr, "from 3.12: the getter of PurePath.drive")  \
  X(kPathRootGetter, kFunctionFields, host::kPathTextFromSegments,                                \
    From(kConcretePathClass).MroEntry("root", kPurePathClass).PropertyGetter(),                   \
    LibraryFunction("root", kPathCodeDict), nullptr, "from 3.12: the getter of PurePath.root")    \
  X(kPathTailGetter, kFunctionFields, host::kPathTextFromSegments,                                \
    From(kConcretePathClass).MroEntry("_tail", kPurePathClass).PropertyGetter(),                  \
    LibraryFunction("_tail", kPathCodeDict), nullptr, "from 3.12: the getter of PurePath._tail")  \
  X(kFlavourDict, kDictTag, true,                                                                 \
    host::kPathTextFromSegments ? From(kFlavour).ModuleDict("posixpath")                          \
                                : From(kFlavour).InstanceDict(),                                  \
    host::kPathTextFromSegments ? LibraryDict() : Anything(),                                     \
    host::kPathTextFromSegments ? PosixpathSeparators : FlavourJoinsWithSlash,                    \
    "its attributes: up to 3.11 join, '/'.join; from 3.12 posixpath's globals sep '/', altsep "   \
    "None, join, splitdrive, splitroot, _get_sep and os")                                         \
  X(kPosixJoin, kFunctionFields, host::kPathTextFromSegments, From(kFlavourDict).Entry("join"),   \
    LibraryFunction("join", kFlavourDict), nullptr, "from 3.12: posixpath.join")                  \
  X(kPosixSplitdrive, kFunctionFields, host::kPathTextFromSegments,                               \
    From(kFlavourDict).Entry("splitdrive"), LibraryFunction("splitdrive", kFlavourDict), nullptr, \
    "from 3.12: posixpath.splitdrive")                                                            \
  X(kPosixGetSep, kFunctionFields, host::kPathTextFromSegments,                                   \
    From(kFlavourDict).Entry("_get_sep"), LibraryFunction("_get_sep", kFlavourDict), nullptr,     \
    "from 3.12: posixpath._get_sep")                                                              \
  X(kPosixSplitroot, kFunctionFields, host::kPathTextFromSegments && !host::kNativeSplitroot,     \
    From(kFlavourDict).Entry("splitroot"), LibraryFunction("splitroot", kFlavourDict), nullptr,   \
    "3.12: posixpath.splitroot")                                                                  \
  X(kNativeSplitroot, kIdentity, host::kNativeSplitroot, From(kFlavourDict).Entry("splitroot"),   \
    ModuleBuiltin("posix", "_path_splitroot_ex"), nullptr,                                        \
    "3.13: posixpath.splitroot, posix's native _path_splitroot_ex")                               \
  X(kOsDict, kDictTag, host::kPathTextFromSegments,                                               \
    From(kFlavourDict).Entry("os").ModuleDict("os"), Anything(), OsFspathIsNative,                \
    "from 3.12: posixpath's os, whose fspath is the posix module's")                              \
  X(kSysDict, kDictTag, host::kPathTextFromSegments,                                              \
    From(kPathCodeDict).Entry("sys").ModuleDict("sys"), Anything(), SysInternIsNative,            \
    "from 3.12: pathlib's sys, whose intern is the sys module's")                                 \
  X(kDecimalType, kTypeTag | kHeapClassDict, true, FromGiven(Given::decimal_type),                \
    NativeType("decimal.Decimal"), nullptr,                                                       \
    "Decimal: the C implementation's type, whose str() runs no code")                             \
  X(kNumbersDict, kDictTag, true,                                                                 \
    FromGiven(Given::sys_modules).Entry("numbers").ModuleDict("numbers"), Anything(), nullptr,    \
    "numbers' globals (sys.modules['numbers']): Rational, which a Decimal's comparison asks "     \
    "about the type objects")                                                                     \
  X(kRational, kTypeTag | kClassOf, true, From(kNumbersDict).Entry("Rational"), AType(), nullptr, \
    "numbers.Rational, of class abc.ABCMeta")                                                     \
  X(kAbcMeta, kTypeTag, true, From(kRational).TypeOf(), PlainClass(), AbcMetaAsDefined,           \
    "abc.ABCMeta: a plain subclass of type, with abc's __instancecheck__")                        \
  X(kAbcInstanceCheck, kFunctionFields, true, From(kAbcMeta).ClassEntry("__instancecheck__"),     \
    LibraryFunction("__instancecheck__"), nullptr, "ABCMeta.__instancecheck__ of abc")            \
  X(kAbcDict, kDictTag, true, From(kAbcInstanceCheck).Globals(), Anything(), AbcModuleEntries,    \
    "abc's globals: ABCMeta, and _abc_instancecheck the _abc module's")                           \
  X(kAbcNative, kIdentity, true,                                                                  \
    From(kAbcDict).Entry("_abc_instancecheck").BoundSelf("_abc_instancecheck"),                   \
    ModuleNamed("_abc"), nullptr, "the _abc module, whose caches answer isinstance(t, Rational)")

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
#define VORNLEX_WORLD_SLOT(slot, seen, ...) slot,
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
#define VORNLEX_WORLD_ROW(slot, seen, series, find, must, extra, what) {slot, seen, what},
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
