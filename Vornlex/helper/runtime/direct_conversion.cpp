// The direct conversion of Json.encode and the guards in front of it.
//
// The round trip runs the json package's Python functions, its C encoder and
// scanner, the encoder hook and, for paths, pathlib's comparison. The guards
// prove that each of those is the standard library's own, unchanged, so that
// the round trip's result follows from the value alone:
//  - the world check reads every object the round trip runs (without running
//    any code) and checks it is what the standard library makes; the first
//    world that passes becomes the reference, later checks compare identities;
//  - a watch vector of dict and type version tags and function-field
//    pointers tells, per call, whether anything the world check read can have
//    changed; only then the world check runs again.
// The pass itself declines on any value it does not handle exactly.
#include "runtime/direct_conversion.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <structmember.h>

#include "runtime/host_compat.h"
#include "runtime/lookup.h"
#include "runtime/module_state.h"

namespace vornlex {
namespace {

struct Baseline {
  PyObject* json;           // owned
  PyObject* encoder_class;  // owned
  PyObject* pathlib;        // owned
  PyObject* decimal_type;   // owned
  const PyMethodDef* hook_method;
};
Baseline baseline;

// The objects of the round trip, as a world check found them. Every slot is
// owned (or null); the slots up to kIdentityEnd must stay the same objects.
enum Slot {
  kModuleDict,
  kBuiltinsDict,
  kJsonDict,
  kEncoderDict,
  kDecoderDict,
  kPathlibDict,
  kPathCodeDict,  // the globals of the path methods: pathlib's, or from 3.13 a submodule's
  kDumps,  // the functions the round trip runs, kDumps to kPathStr
  kLoads,
  kEncoderInit,
  kEncoderEncode,
  kEncoderIterencode,
  kDecoderDecode,
  kDecoderRawDecode,
  kPathEq,
  kPathStr,
  kJsonEncoderClass,
  kDecoderClass,
  kPathClass,
  kPurePathClass,
  kConcretePathClass,
  kDefaultDecoder,
  kDecoderInstanceDict,
  kScanner,
  kConstants,
  kNaN,
  kInfinity,
  kNegativeInfinity,
  kMakeEncoder,
  kEncodeAscii,
  kIdentityEnd,
  // What the pass returns for keys and type objects, made once.
  kTextTrue = kIdentityEnd,
  kTextFalse,
  kTextNull,
  kTextNaN,
  kTextInfinity,
  kTextNegativeInfinity,
  kTextStrType,
  kTextIntType,
  kTextFloatType,
  kTextBoolType,
  kSlotCount
};
constexpr int kFirstFunction = kDumps;
constexpr int kClassCount = 12;
constexpr int kFunctionCount = kPathStr - kDumps + 1;

struct World {
  PyObject* slots[kSlotCount];
  // __code__, __defaults__ and __kwdefaults__ of each function; owned.
  PyObject* parts[kFunctionCount][3];
  // The classes whose attributes the round trip reads (the encoder classes,
  // the decoder class, the path classes but object, and the native types
  // that are heap types), each with a copy of
  // its dict as the reference world had it; owned, null past the last.
  PyObject* classes[kClassCount];
  PyObject* class_dicts[kClassCount];
  // The encoder class's hook: found by a check (borrowed), and in the
  // reference world a weak reference to it (owned), so that the world does
  // not keep the module's own function alive.
  PyObject* hook;
  PyObject* hook_ref;
  // Where a path of the concrete class keeps its cached text and the fields
  // that its str() reads (offsets of its slots).
  Py_ssize_t path_text_offset;
  Py_ssize_t path_field_offsets[host::kPathFieldCount];
};

void ClearWorld(World& world) {
  for (PyObject*& slot : world.slots) Py_CLEAR(slot);
  for (PyObject*& cls : world.classes) Py_CLEAR(cls);
  for (PyObject*& dict : world.class_dicts) Py_CLEAR(dict);
  world.hook = nullptr;
  Py_CLEAR(world.hook_ref);
  for (auto& parts : world.parts) {
    for (PyObject*& part : parts) Py_CLEAR(part);
  }
}

// What the per-call check compares: version tags of every dict and type the
// world check read, and the fields of objects that change without any tag.
enum Watched {
  kWatchFirstDict,
  kWatchDictEnd = kWatchFirstDict + 11,
  kWatchFirstType = kWatchDictEnd,
  kWatchTypeEnd = kWatchFirstType + 7,
  kWatchFirstMetaclass = kWatchTypeEnd,
  kWatchMetaclassEnd = kWatchFirstMetaclass + 5,
  kWatchInstanceDict = kWatchMetaclassEnd,
  kWatchFirstPart,
  kWatchCount = kWatchFirstPart + 3 * kFunctionCount
};

struct Guard {
  World world;                   // the reference world once established
  bool established;              // world passed the world check once
  bool valid;                    // the last world check passed
  bool checking;                 // a world check is running (reentry declines)
  bool checked;                  // watch holds the vector of a finished check
  bool interrupted;              // the running check failed to allocate
  DeclineReason verdict;         // why the last world check failed; none if it passed
  std::uint64_t watch[kWatchCount];  // the watch vector at the last check
};
Guard guard;

constexpr int kMaxNesting = 400;
// Frames and recursion levels that the round trip spends besides one level
// per nesting level: the Python functions of dumps and loads, the calls into
// the encoder, the scanner and the hook, and pathlib's comparison.
constexpr long kRecursionMargin = 64;

// ---------------------------------------------------------------------------
// Reading without running code: dict entries by ASCII name, after checking
// that every key is an exact str (any other key could run code in a lookup).

struct Wanted {
  const char* name;
  PyObject** found;  // borrowed; null when absent
};

template <std::size_t N>
bool ReadEntries(PyObject* dict, const Wanted (&wanted)[N]) {
  if (!dict || !PyDict_CheckExact(dict)) return false;
  for (const Wanted& entry : wanted) *entry.found = nullptr;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!host::IsReadyText(key)) return false;
    for (const Wanted& entry : wanted) {
      if (PyUnicode_CompareWithASCIIString(key, entry.name) == 0) *entry.found = value;
    }
  }
  return true;
}

// An exact dict whose keys are all exact strs and whose every entry accept
// takes.
template <typename Accept>
bool EveryEntry(PyObject* dict, Accept accept) {
  if (!dict || !PyDict_CheckExact(dict)) return false;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!host::IsReadyText(key) || !accept(key, value)) return false;
  }
  return true;
}

// Every key is an exact str from the null-terminated list, or one that
// also_allowed accepts.
bool KeysWithin(PyObject* dict, const char* const* allowed,
                bool (*also_allowed)(PyObject*) = nullptr) {
  return EveryEntry(dict, [&](PyObject* key, PyObject*) {
    for (const char* const* name = allowed; *name; ++name) {
      if (PyUnicode_CompareWithASCIIString(key, *name) == 0) return true;
    }
    return also_allowed && also_allowed(key);
  });
}

// The first class of the MRO whose dict holds name, and the value there.
PyObject* FindInMro(PyTypeObject* type, const char* name, PyTypeObject** owner) {
  PyObject* mro = type->tp_mro;
  if (!mro || !PyTuple_CheckExact(mro)) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    PyObject* dict = reinterpret_cast<PyTypeObject*>(base)->tp_dict;
    if (!dict || HasKeyOtherThanStr(dict)) return nullptr;
    PyObject* found;
    const Wanted wanted[] = {{name, &found}};
    ReadEntries(dict, wanted);
    if (found) {
      if (owner) *owner = reinterpret_cast<PyTypeObject*>(base);
      return found;
    }
  }
  return nullptr;
}

bool IsPlainClass(PyObject* object) {
  return object && Py_TYPE(object) == &PyType_Type;
}

PyObject* TypeOf(PyObject* object) {
  return object ? reinterpret_cast<PyObject*>(Py_TYPE(object)) : nullptr;
}

bool IsModule(PyObject* object) { return object && PyModule_CheckExact(object); }

// A plain function of the given name defined in the module whose dict is globals.
bool IsLibraryFunction(PyObject* object, PyObject* globals, const char* name) {
  if (!object || Py_TYPE(object) != &PyFunction_Type) return false;
  if (PyFunction_GET_GLOBALS(object) != globals) return false;
  PyObject* code = PyFunction_GET_CODE(object);
  if (!code || !PyCode_Check(code)) return false;
  PyObject* code_name = reinterpret_cast<PyCodeObject*>(code)->co_name;
  return PyUnicode_Check(code_name) && PyUnicode_CompareWithASCIIString(code_name, name) == 0;
}

// A built-in function of the given name bound to self.
bool IsBuiltinFunction(PyObject* object, PyObject* self, const char* name) {
  if (!object || Py_TYPE(object) != &PyCFunction_Type) return false;
  const auto* function = reinterpret_cast<PyCFunctionObject*>(object);
  return function->m_self == self && std::strcmp(function->m_ml->ml_name, name) == 0;
}

// Whether a type's dict holds only what native code put there: the type's
// own descriptors, text (its name, module and doc) and its __new__. Any
// attribute assigned from Python code is some other object.
bool HoldsOnlyNativeEntries(PyTypeObject* type) {
  return EveryEntry(type->tp_dict, [type](PyObject*, PyObject* value) {
    PyTypeObject* kind = Py_TYPE(value);
    if (kind == &PyUnicode_Type) return true;
    if (kind == &PyMethodDescr_Type || kind == &PyWrapperDescr_Type ||
        kind == &PyGetSetDescr_Type || kind == &PyMemberDescr_Type ||
        kind == &PyClassMethodDescr_Type) {
      return reinterpret_cast<PyDescrObject*>(value)->d_type == type;
    }
    return kind == &PyCFunction_Type &&
           IsBuiltinFunction(value, reinterpret_cast<PyObject*>(type), "__new__");
  });
}

// A type of a native module, by its full name. A static type cannot change.
// A heap type counts only when it was made by PyType_FromSpec (its
// name carries the module; a class statement's or a rename's does not) and
// its dict holds nothing assigned from Python code; later changes to it are
// watched through its tag and its dict copy.
bool IsNativeTypeNamed(PyObject* object, const char* name) {
  if (!object || !PyType_Check(object)) return false;
  auto* type = reinterpret_cast<PyTypeObject*>(object);
  if (std::strcmp(type->tp_name, name) != 0) return false;
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return true;
  const char* dot = std::strrchr(name, '.');
  PyObject* short_name = reinterpret_cast<PyHeapTypeObject*>(type)->ht_name;
  return dot && short_name && PyUnicode_CheckExact(short_name) &&
         PyUnicode_CompareWithASCIIString(short_name, dot + 1) == 0 &&
         type->tp_base == &PyBaseObject_Type && HoldsOnlyNativeEntries(type);
}

bool IsExactFloat(PyObject* object, double expected) {
  if (!object || !PyFloat_CheckExact(object)) return false;
  const double value = PyFloat_AS_DOUBLE(object);
  return std::isnan(expected) ? std::isnan(value) : value == expected;
}

// The dict a module's functions take their builtins from.
PyObject* BuiltinsOf(PyObject* globals_entry) {
  if (IsModule(globals_entry)) return PyModule_GetDict(globals_entry);
  return globals_entry;
}

// ---------------------------------------------------------------------------
// The world check. Each block proves one thing about the round trip.

// The module's own globals are what the body stored: dumps gets our encoder
// class, the hook reads pathlib and Decimal, both read json.
bool CheckModuleGlobals(PyObject** slots) {
  PyObject *json, *encoder, *pathlib, *decimal_type;
  const Wanted wanted[] = {{"json", &json}, {"MyJSONEncoder", &encoder},
                           {"pathlib", &pathlib}, {"Decimal", &decimal_type}};
  slots[kModuleDict] = state.module_dict;
  if (!ReadEntries(state.module_dict, wanted)) return false;
  return json == baseline.json && encoder == baseline.encoder_class &&
         pathlib == baseline.pathlib && decimal_type == baseline.decimal_type;
}

// The builtins that the library's Python code reads are the host's own.
bool CheckBuiltins(PyObject** slots) {
  PyObject* dict = PyModule_GetDict(state.builtins_module);
  slots[kBuiltinsDict] = dict;
  PyObject *str, *list, *tuple, *float_, *isinstance, *len, *not_implemented;
  const Wanted wanted[] = {{"str", &str},     {"list", &list},
                           {"tuple", &tuple}, {"float", &float_},
                           {"isinstance", &isinstance}, {"len", &len},
                           {"NotImplemented", &not_implemented}};
  if (!ReadEntries(dict, wanted)) return false;
  return not_implemented == Py_NotImplemented &&
         str == reinterpret_cast<PyObject*>(&PyUnicode_Type) &&
         list == reinterpret_cast<PyObject*>(&PyList_Type) &&
         tuple == reinterpret_cast<PyObject*>(&PyTuple_Type) &&
         float_ == reinterpret_cast<PyObject*>(&PyFloat_Type) &&
         IsBuiltinFunction(isinstance, state.builtins_module, "isinstance") &&
         IsBuiltinFunction(len, state.builtins_module, "len");
}

// A library module dict whose code reads the builtins above, and in which
// none of those builtin names is shadowed.
bool IsLibraryDict(PyObject* dict, PyObject* builtins_dict) {
  PyObject *builtins, *str, *list, *tuple, *float_, *isinstance, *len, *not_implemented;
  const Wanted wanted[] = {{"__builtins__", &builtins}, {"str", &str},   {"list", &list},
                           {"tuple", &tuple},           {"float", &float_},
                           {"isinstance", &isinstance}, {"len", &len},
                           {"NotImplemented", &not_implemented}};
  if (!ReadEntries(dict, wanted)) return false;
  return BuiltinsOf(builtins) == builtins_dict && !str && !list && !tuple && !float_ &&
         !isinstance && !len && !not_implemented;
}

// json.dumps and json.loads are the package's own, with their defaults, and
// loads goes straight to the default decoder.
bool CheckJsonPackage(PyObject** slots) {
  if (!IsModule(baseline.json)) return false;
  PyObject* dict = PyModule_GetDict(baseline.json);
  slots[kJsonDict] = dict;
  if (!IsLibraryDict(dict, slots[kBuiltinsDict])) return false;
  PyObject *dumps, *loads, *decoder;
  const Wanted wanted[] = {{"dumps", &dumps}, {"loads", &loads}, {"_default_decoder", &decoder}};
  ReadEntries(dict, wanted);
  if (!IsLibraryFunction(dumps, dict, "dumps") || !IsLibraryFunction(loads, dict, "loads")) {
    return false;
  }
  slots[kDumps] = dumps;
  slots[kLoads] = loads;
  slots[kDefaultDecoder] = decoder;

  // dumps(obj, cls=...) passes these to the encoder class.
  PyObject *skipkeys, *ensure_ascii, *check_circular, *allow_nan, *cls, *indent, *separators,
      *default_, *sort_keys;
  const Wanted dumps_defaults[] = {
      {"skipkeys", &skipkeys}, {"ensure_ascii", &ensure_ascii}, {"check_circular", &check_circular},
      {"allow_nan", &allow_nan}, {"cls", &cls}, {"indent", &indent}, {"separators", &separators},
      {"default", &default_}, {"sort_keys", &sort_keys}};
  PyObject* kwdefaults = PyFunction_GET_KW_DEFAULTS(dumps);
  if (!ReadEntries(kwdefaults, dumps_defaults) || PyDict_GET_SIZE(kwdefaults) != 9) return false;
  if (skipkeys != Py_False || ensure_ascii != Py_True || check_circular != Py_True ||
      allow_nan != Py_True || cls != Py_None || indent != Py_None || separators != Py_None ||
      default_ != Py_None || sort_keys != Py_False) {
    return false;
  }
  PyObject *object_hook, *parse_float, *parse_int, *parse_constant, *object_pairs_hook;
  const Wanted loads_defaults[] = {{"cls", &cls}, {"object_hook", &object_hook},
                                   {"parse_float", &parse_float}, {"parse_int", &parse_int},
                                   {"parse_constant", &parse_constant},
                                   {"object_pairs_hook", &object_pairs_hook}};
  kwdefaults = PyFunction_GET_KW_DEFAULTS(loads);
  if (!ReadEntries(kwdefaults, loads_defaults) || PyDict_GET_SIZE(kwdefaults) != 6) return false;
  return cls == Py_None && object_hook == Py_None && parse_float == Py_None &&
         parse_int == Py_None && parse_constant == Py_None && object_pairs_hook == Py_None;
}

// The encoder class is a plain subclass of json.JSONEncoder that adds only
// the hook; JSONEncoder has only its own methods and separators, and
// iterencode takes the C encoder with the C string escaping.
bool CheckEncoder(World& world) {
  PyObject** slots = world.slots;
  PyObject* encoder = baseline.encoder_class;
  if (!IsPlainClass(encoder)) return false;
  auto* type = reinterpret_cast<PyTypeObject*>(encoder);
  static const char* const kEncoderKeys[] = {"__module__", "__doc__", "default", nullptr};
  if (!KeysWithin(type->tp_dict, kEncoderKeys)) return false;
  PyObject* hook = FindInMro(type, "default", nullptr);
  // The shared function type also runs other modules' functions: the hook
  // must run this module's own method.
  if (!hook || Py_TYPE(hook) != state.function_type ||
      reinterpret_cast<PyCFunctionObject*>(hook)->m_ml != baseline.hook_method) {
    return false;
  }
  world.hook = hook;
  PyObject* mro = type->tp_mro;
  if (!mro || PyTuple_GET_SIZE(mro) != 3 ||
      PyTuple_GET_ITEM(mro, 2) != reinterpret_cast<PyObject*>(&PyBaseObject_Type)) {
    return false;
  }
  PyObject* base = PyTuple_GET_ITEM(mro, 1);
  if (!IsPlainClass(base) || type->tp_base != reinterpret_cast<PyTypeObject*>(base)) return false;
  slots[kJsonEncoderClass] = base;
  PyObject* base_dict = reinterpret_cast<PyTypeObject*>(base)->tp_dict;
  static const char* const kBaseKeys[] = {
      "__module__", "__doc__",        "__init__",      "default",    "encode",
      "iterencode", "item_separator", "key_separator", "__dict__",   "__weakref__",
      nullptr};
  if (!KeysWithin(base_dict, kBaseKeys, host::IsClassStatementKey)) return false;
  PyObject *init, *encode, *iterencode, *item_separator, *key_separator;
  const Wanted wanted[] = {{"__init__", &init}, {"encode", &encode}, {"iterencode", &iterencode},
                           {"item_separator", &item_separator},
                           {"key_separator", &key_separator}};
  ReadEntries(base_dict, wanted);
  if (!init || !PyFunction_Check(init)) return false;
  PyObject* globals = PyFunction_GET_GLOBALS(init);
  slots[kEncoderDict] = globals;
  if (!IsLibraryFunction(init, globals, "__init__") ||
      !IsLibraryFunction(encode, globals, "encode") ||
      !IsLibraryFunction(iterencode, globals, "iterencode")) {
    return false;
  }
  slots[kEncoderInit] = init;
  slots[kEncoderEncode] = encode;
  slots[kEncoderIterencode] = iterencode;
  if (!item_separator || !PyUnicode_CheckExact(item_separator) ||
      PyUnicode_CompareWithASCIIString(item_separator, ", ") != 0 || !key_separator ||
      !PyUnicode_CheckExact(key_separator) ||
      PyUnicode_CompareWithASCIIString(key_separator, ": ") != 0) {
    return false;
  }
  if (!IsLibraryDict(globals, slots[kBuiltinsDict])) return false;
  PyObject *make_encoder, *encode_ascii, *infinity, *json_encoder;
  const Wanted module_wanted[] = {{"c_make_encoder", &make_encoder},
                                  {"encode_basestring_ascii", &encode_ascii},
                                  {"INFINITY", &infinity},
                                  {"JSONEncoder", &json_encoder}};
  ReadEntries(globals, module_wanted);
  if (json_encoder != base || !IsNativeTypeNamed(make_encoder, "_json.Encoder") ||
      !IsExactFloat(infinity, HUGE_VAL)) {
    return false;
  }
  if (!encode_ascii || Py_TYPE(encode_ascii) != &PyCFunction_Type) return false;
  PyObject* accelerator = reinterpret_cast<PyCFunctionObject*>(encode_ascii)->m_self;
  const char* accelerator_name = IsModule(accelerator) ? PyModule_GetName(accelerator) : nullptr;
  if (!accelerator_name || std::strcmp(accelerator_name, "_json") != 0 ||
      !IsBuiltinFunction(encode_ascii, accelerator, "encode_basestring_ascii")) {
    PyErr_Clear();
    return false;
  }
  slots[kMakeEncoder] = make_encoder;
  slots[kEncodeAscii] = encode_ascii;
  return true;
}

// A read-only member of the C scanner, compared by identity.
bool ScannerMemberIs(PyObject* scanner, const char* name, PyObject* expected, PyObject** out) {
  Ref value = Ref::steal(PyObject_GetAttrString(scanner, name));
  if (!value) {
    guard.interrupted = true;
    PyErr_Clear();
    return false;
  }
  if (out) *out = value.get();
  return !expected || value.get() == expected;
}

// json.loads(text) is the default decoder's decode and raw_decode, which run
// the C scanner with the default parse functions; non-finite constants come
// from _CONSTANTS, whose three values are exact floats.
bool CheckDecoder(PyObject** slots) {
  PyObject* decoder = slots[kDefaultDecoder];
  if (!decoder) return false;
  PyObject* decoder_class = reinterpret_cast<PyObject*>(Py_TYPE(decoder));
  if (!IsPlainClass(decoder_class)) return false;
  auto* type = reinterpret_cast<PyTypeObject*>(decoder_class);
  PyObject* mro = type->tp_mro;
  if (!mro || PyTuple_GET_SIZE(mro) != 2 ||
      PyTuple_GET_ITEM(mro, 1) != reinterpret_cast<PyObject*>(&PyBaseObject_Type)) {
    return false;
  }
  slots[kDecoderClass] = decoder_class;
  static const char* const kClassKeys[] = {"__module__", "__doc__",  "__init__",    "decode",
                                           "raw_decode", "__dict__", "__weakref__",
                                           nullptr};
  if (!KeysWithin(type->tp_dict, kClassKeys, host::IsClassStatementKey)) return false;
  PyObject *decode, *raw_decode;
  const Wanted methods[] = {{"decode", &decode}, {"raw_decode", &raw_decode}};
  ReadEntries(type->tp_dict, methods);
  if (!decode || !PyFunction_Check(decode)) return false;
  PyObject* globals = PyFunction_GET_GLOBALS(decode);
  slots[kDecoderDict] = globals;
  if (!IsLibraryFunction(decode, globals, "decode") ||
      !IsLibraryFunction(raw_decode, globals, "raw_decode") ||
      !IsLibraryDict(globals, slots[kBuiltinsDict])) {
    return false;
  }
  slots[kDecoderDecode] = decode;
  slots[kDecoderRawDecode] = raw_decode;
  PyObject* class_in_module;
  const Wanted module_wanted[] = {{"JSONDecoder", &class_in_module}};
  ReadEntries(globals, module_wanted);
  if (class_in_module != decoder_class) return false;

  PyObject* instance_dict = host::InstanceDict(decoder);
  if (!instance_dict) return false;
  slots[kDecoderInstanceDict] = instance_dict;
  static const char* const kInstanceKeys[] = {
      "object_hook",  "parse_float", "parse_int",    "parse_constant", "strict", "object_pairs_hook",
      "parse_object", "parse_array", "parse_string", "memo",           "scan_once", nullptr};
  if (!KeysWithin(instance_dict, kInstanceKeys)) return false;
  PyObject* scanner;
  const Wanted instance_wanted[] = {{"scan_once", &scanner}};
  ReadEntries(instance_dict, instance_wanted);
  if (!scanner || !IsNativeTypeNamed(reinterpret_cast<PyObject*>(Py_TYPE(scanner)),
                                     "_json.Scanner")) {
    return false;
  }
  slots[kScanner] = scanner;
  PyObject* parse_constant = nullptr;
  if (!ScannerMemberIs(scanner, "strict", Py_True, nullptr) ||
      !ScannerMemberIs(scanner, "object_hook", Py_None, nullptr) ||
      !ScannerMemberIs(scanner, "object_pairs_hook", Py_None, nullptr) ||
      !ScannerMemberIs(scanner, "parse_float", reinterpret_cast<PyObject*>(&PyFloat_Type),
                       nullptr) ||
      !ScannerMemberIs(scanner, "parse_int", reinterpret_cast<PyObject*>(&PyLong_Type), nullptr) ||
      !ScannerMemberIs(scanner, "parse_constant", nullptr, &parse_constant)) {
    return false;
  }
  // The member is held by the scanner, which the world holds.
  if (Py_TYPE(parse_constant) != &PyCFunction_Type) return false;
  PyObject* constants = reinterpret_cast<PyCFunctionObject*>(parse_constant)->m_self;
  if (!constants || !PyDict_CheckExact(constants)) return false;
  // Watched from here on, so that a repair of its contents is seen.
  slots[kConstants] = constants;
  if (!IsBuiltinFunction(parse_constant, constants, "__getitem__") ||
      PyDict_GET_SIZE(constants) != 3) {
    return false;
  }
  PyObject *nan, *infinity, *negative_infinity;
  const Wanted constant_wanted[] = {{"NaN", &nan}, {"Infinity", &infinity},
                                    {"-Infinity", &negative_infinity}};
  if (!ReadEntries(constants, constant_wanted) || !IsExactFloat(nan, NAN) ||
      !IsExactFloat(infinity, HUGE_VAL) || !IsExactFloat(negative_infinity, -HUGE_VAL)) {
    return false;
  }
  slots[kNaN] = nan;
  slots[kInfinity] = infinity;
  slots[kNegativeInfinity] = negative_infinity;
  return true;
}

// Where instances of type keep the slot name: a member of a class in its MRO.
bool SlotOffset(PyTypeObject* type, const char* name, Py_ssize_t* offset) {
  PyTypeObject* owner = nullptr;
  PyObject* member = FindInMro(type, name, &owner);
  if (!member || Py_TYPE(member) != &PyMemberDescr_Type ||
      reinterpret_cast<PyDescrObject*>(member)->d_type != owner) {
    return false;
  }
  const PyMemberDef* def = reinterpret_cast<PyMemberDescrObject*>(member)->d_member;
  if (def->type != T_OBJECT_EX || (def->flags & READONLY)) return false;
  *offset = def->offset;
  return true;
}

// The hook finds a path through isinstance with pathlib.Path and compares it
// with the type objects through PurePath.__eq__ first; both must be the
// library's own, and str() of a path must be PurePath.__str__, which only
// caches its text on the instance.
bool CheckPathlib(World& world) {
  PyObject** slots = world.slots;
  if (!IsModule(baseline.pathlib)) return false;
  PyObject* dict = PyModule_GetDict(baseline.pathlib);
  slots[kPathlibDict] = dict;
  if (!IsLibraryDict(dict, slots[kBuiltinsDict])) return false;
#ifdef _WIN32
  const char* concrete_name = "WindowsPath";
#else
  const char* concrete_name = "PosixPath";
#endif
  PyObject *path, *pure_path, *concrete;
  const Wanted wanted[] = {{"Path", &path}, {"PurePath", &pure_path}, {concrete_name, &concrete}};
  ReadEntries(dict, wanted);
  if (!IsPlainClass(path) || !IsPlainClass(pure_path) || !IsPlainClass(concrete)) return false;
  slots[kPathClass] = path;
  slots[kPurePathClass] = pure_path;
  slots[kConcretePathClass] = concrete;
  auto* concrete_type = reinterpret_cast<PyTypeObject*>(concrete);
  if (!PyType_IsSubtype(concrete_type, reinterpret_cast<PyTypeObject*>(path)) ||
      !PyType_IsSubtype(concrete_type, reinterpret_cast<PyTypeObject*>(pure_path))) {
    return false;
  }
  PyTypeObject* eq_owner = nullptr;
  PyTypeObject* str_owner = nullptr;
  PyObject* eq = FindInMro(concrete_type, "__eq__", &eq_owner);
  PyObject* str = FindInMro(concrete_type, "__str__", &str_owner);
  // Watched as soon as they are functions, so that new code is seen.
  if (eq && Py_TYPE(eq) == &PyFunction_Type) slots[kPathEq] = eq;
  if (str && Py_TYPE(str) == &PyFunction_Type) slots[kPathStr] = str;
  if (eq_owner != reinterpret_cast<PyTypeObject*>(pure_path) ||
      str_owner != reinterpret_cast<PyTypeObject*>(pure_path) || !slots[kPathStr]) {
    return false;
  }
  // The methods' module defines PurePath: pathlib itself, or the submodule
  // that the package takes it from.
  PyObject* code_dict = PyFunction_GET_GLOBALS(slots[kPathStr]);
  slots[kPathCodeDict] = code_dict;
  if (code_dict != dict && !IsLibraryDict(code_dict, slots[kBuiltinsDict])) return false;
  PyObject* defined;
  const Wanted defining[] = {{"PurePath", &defined}};
  if (!ReadEntries(code_dict, defining) || defined != pure_path ||
      !IsLibraryFunction(eq, code_dict, "__eq__") || !IsLibraryFunction(str, code_dict, "__str__")) {
    return false;
  }
  if (!SlotOffset(concrete_type, "_str", &world.path_text_offset)) return false;
  for (int i = 0; i < host::kPathFieldCount; ++i) {
    if (!SlotOffset(concrete_type, host::kPathFields[i], &world.path_field_offsets[i])) {
      return false;
    }
  }
  return true;
}

// Decimal is the C implementation's static type, whose str runs no code.
bool CheckDecimal() { return IsNativeTypeNamed(baseline.decimal_type, "decimal.Decimal"); }

// Reads the world; the slots it fills are borrowed until TakeReferences.
bool ReadWorld(World& world) {
  PyObject** slots = world.slots;
  const bool ok = baseline.json && CheckModuleGlobals(slots) && CheckBuiltins(slots) &&
                  CheckJsonPackage(slots) && CheckEncoder(world) && CheckDecoder(slots) &&
                  CheckPathlib(world) && CheckDecimal();
  for (int i = 0; i < kFunctionCount; ++i) {
    PyObject* function = slots[kFirstFunction + i];
    if (!function) continue;
    world.parts[i][0] = PyFunction_GET_CODE(function);
    world.parts[i][1] = PyFunction_GET_DEFAULTS(function);
    world.parts[i][2] = PyFunction_GET_KW_DEFAULTS(function);
  }
  return ok;
}

void TakeReferences(World& world) {
  for (PyObject* slot : world.slots) Py_XINCREF(slot);
  for (auto& parts : world.parts) {
    for (PyObject* part : parts) Py_XINCREF(part);
  }
}

// Copies the dicts of the classes the round trip reads, so that a later
// check sees any change to any of them.
bool CopyClassDicts(World& world) {
  int count = 0;
  auto add = [&](PyObject* cls) {
    if (count == kClassCount) return false;
    PyObject* copy = PyDict_Copy(reinterpret_cast<PyTypeObject*>(cls)->tp_dict);
    if (!copy) return false;
    Py_INCREF(cls);
    world.classes[count] = cls;
    world.class_dicts[count++] = copy;
    return true;
  };
  // The encoder class's own dict holds only its hook (checked by name) and
  // the hook is held weakly: the world must not keep it alive.
  world.hook_ref = PyWeakref_NewRef(world.hook, nullptr);
  if (!world.hook_ref || !add(world.slots[kJsonEncoderClass]) ||
      !add(world.slots[kDecoderClass])) {
    return false;
  }
  PyObject* mro = reinterpret_cast<PyTypeObject*>(world.slots[kConcretePathClass])->tp_mro;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* cls = PyTuple_GET_ITEM(mro, i);
    if (cls != reinterpret_cast<PyObject*>(&PyBaseObject_Type) && !add(cls)) return false;
  }
  PyObject* const native[] = {world.slots[kMakeEncoder], TypeOf(world.slots[kScanner]),
                              baseline.decimal_type};
  for (PyObject* type : native) {
    if (PyType_HasFeature(reinterpret_cast<PyTypeObject*>(type), Py_TPFLAGS_HEAPTYPE) &&
        !add(type)) {
      return false;
    }
  }
  return true;
}

// Every class dict holds the same keys and values, in the same order.
bool ClassDictsUnchanged(const World& world) {
  for (int i = 0; i < kClassCount && world.classes[i]; ++i) {
    PyObject* now = reinterpret_cast<PyTypeObject*>(world.classes[i])->tp_dict;
    PyObject* then = world.class_dicts[i];
    if (!now || PyDict_GET_SIZE(now) != PyDict_GET_SIZE(then)) return false;
    Py_ssize_t pos_now = 0, pos_then = 0;
    PyObject *key_now, *value_now, *key_then, *value_then;
    while (PyDict_Next(then, &pos_then, &key_then, &value_then)) {
      if (!PyDict_Next(now, &pos_now, &key_now, &value_now) || key_now != key_then ||
          value_now != value_then) {
        return false;
      }
    }
  }
  return true;
}

bool SameIdentities(const World& a, const World& b) {
  return std::memcmp(a.slots, b.slots, sizeof(PyObject*) * kIdentityEnd) == 0 &&
         std::memcmp(a.parts, b.parts, sizeof(a.parts)) == 0;
}

PyObject* TypeText(PyTypeObject* type) { return PyObject_Str(reinterpret_cast<PyObject*>(type)); }

bool MakeTexts(PyObject** slots) {
  slots[kTextTrue] = PyUnicode_InternFromString("true");
  slots[kTextFalse] = PyUnicode_InternFromString("false");
  slots[kTextNull] = PyUnicode_InternFromString("null");
  slots[kTextNaN] = PyUnicode_InternFromString("NaN");
  slots[kTextInfinity] = PyUnicode_InternFromString("Infinity");
  slots[kTextNegativeInfinity] = PyUnicode_InternFromString("-Infinity");
  slots[kTextStrType] = TypeText(&PyUnicode_Type);
  slots[kTextIntType] = TypeText(&PyLong_Type);
  slots[kTextFloatType] = TypeText(&PyFloat_Type);
  slots[kTextBoolType] = TypeText(&PyBool_Type);
  for (int i = kIdentityEnd; i < kSlotCount; ++i) {
    if (!slots[i] || !PyUnicode_CheckExact(slots[i])) {
      guard.interrupted = true;
      PyErr_Clear();
      return false;
    }
  }
  return true;
}

std::uint64_t DictTag(PyObject* dict) { return dict ? host::DictVersion(dict) : 0; }

std::uint64_t PointerWord(const void* pointer) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The types whose tags the watch vector holds: the classes whose attributes
// the round trip reads, and the native types it calls, which from 3.9 can be
// heap types whose attributes can be assigned.
void WatchedTypes(const World& world, PyObject* (&types)[kWatchTypeEnd - kWatchFirstType]) {
  PyObject* const* slots = world.slots;
  PyObject* const list[] = {baseline.encoder_class,   slots[kDecoderClass],
                            slots[kConcretePathClass], slots[kPathClass],
                            slots[kMakeEncoder],       TypeOf(slots[kScanner]),
                            baseline.decimal_type};
  static_assert(sizeof(list) == sizeof(types), "watched types");
  std::memcpy(types, list, sizeof(list));
}

// The watch vector of a world: reads fields only, assigns nothing.
void ReadWatch(const World& world, std::uint64_t* watch) {
  PyObject* const* slots = world.slots;
  PyObject* kwdefaults_dumps = slots[kDumps] ? PyFunction_GET_KW_DEFAULTS(slots[kDumps]) : nullptr;
  PyObject* kwdefaults_loads = slots[kLoads] ? PyFunction_GET_KW_DEFAULTS(slots[kLoads]) : nullptr;
  PyObject* const dicts[] = {state.module_dict,          slots[kBuiltinsDict], slots[kJsonDict],
                             slots[kEncoderDict],        slots[kDecoderDict],  slots[kPathlibDict],
                             slots[kDecoderInstanceDict], slots[kConstants],   kwdefaults_dumps,
                             kwdefaults_loads,           slots[kPathCodeDict]};
  static_assert(sizeof(dicts) / sizeof(dicts[0]) == kWatchDictEnd - kWatchFirstDict, "dicts");
  int at = kWatchFirstDict;
  for (PyObject* dict : dicts) watch[at++] = DictTag(dict);
  PyObject* types[kWatchTypeEnd - kWatchFirstType];
  WatchedTypes(world, types);
  for (PyObject* type : types) {
    watch[at++] = type && PyType_Check(type)
                      ? host::CurrentTypeVersion(reinterpret_cast<PyTypeObject*>(type)) : 0;
  }
  // A class's or an instance's __class__ can be assigned without any tag.
  PyObject* const typed[] = {baseline.encoder_class, slots[kDefaultDecoder], slots[kPathClass],
                             slots[kPurePathClass], slots[kConcretePathClass]};
  static_assert(sizeof(typed) / sizeof(typed[0]) == kWatchMetaclassEnd - kWatchFirstMetaclass,
                "typed");
  for (PyObject* object : typed) watch[at++] = object ? PointerWord(Py_TYPE(object)) : 0;
  watch[at++] = slots[kDefaultDecoder] ? PointerWord(host::InstanceDict(slots[kDefaultDecoder])) : 0;
  // A function's code and defaults can be assigned without any tag.
  for (int i = 0; i < kFunctionCount; ++i) {
    PyObject* function = slots[kFirstFunction + i];
    watch[at++] = function ? PointerWord(PyFunction_GET_CODE(function)) : 0;
    watch[at++] = function ? PointerWord(PyFunction_GET_DEFAULTS(function)) : 0;
    watch[at++] = function ? PointerWord(PyFunction_GET_KW_DEFAULTS(function)) : 0;
  }
}

// Every watched type that the world holds gets a valid tag, so that the
// watch vector sees its next change; false when one cannot have any.
bool AssignTypeTags(const World& world) {
  PyObject* types[kWatchTypeEnd - kWatchFirstType];
  WatchedTypes(world, types);
  bool all = true;
  for (PyObject* type : types) {
    if (!type || !PyType_Check(type)) continue;
    // Assigning a tag looks a name up through the MRO, where a key other
    // than an exact str could run code: such a type goes without one.
    auto* as_type = reinterpret_cast<PyTypeObject*>(type);
    if (!MroHasOnlyTextKeys(as_type) || host::TypeVersion(as_type, state.str.default_) == 0) {
      all = false;
    }
  }
  return all;
}

// Runs the world check and records the watch vector it stands on.
bool CheckWorld() {
  World fresh{};
  guard.interrupted = false;
  bool ok = ReadWorld(fresh);
  // Taking references runs no code; making the texts allocates, which can run
  // finalizers: the reentry flag keeps a nested call out meanwhile.
  TakeReferences(fresh);
  if (guard.established) {
    ok = ok && SameIdentities(fresh, guard.world) && ClassDictsUnchanged(guard.world) &&
         PyWeakref_GET_OBJECT(guard.world.hook_ref) == fresh.hook;
    ClearWorld(fresh);
  } else {
    if (ok) ok = MakeTexts(fresh.slots) && CopyClassDicts(fresh);
    if (!ok && PyErr_Occurred()) {
      guard.interrupted = true;
      PyErr_Clear();
    }
    ClearWorld(guard.world);
    guard.world = fresh;
    guard.established = ok;
  }
  // Tags are assigned whatever the outcome: a world that failed the check
  // must see its repair as well.
  const bool tagged = AssignTypeTags(guard.world);
  ReadWatch(guard.world, guard.watch);
  guard.valid = ok && tagged;
  guard.verdict = guard.interrupted ? DeclineReason::check_out_of_memory
                  : !ok             ? DeclineReason::library_changed
                  : !tagged         ? DeclineReason::untagged_type
                                    : DeclineReason::none;
  // A check that ran out of memory, or a type without a tag, proves nothing
  // for later calls: the next call checks again.
  guard.checked = !guard.interrupted && tagged;
  return guard.valid;
}

// Cheap per-call guards, then the world check when a watched tag moved:
// none when the pass may run, else why not. watch receives the vector that
// the pass stands on.
DeclineReason GuardsHold(std::uint64_t* watch) {
  if (host::TracingActive()) return DeclineReason::tracing;
  if (guard.checking) return DeclineReason::reentry;
  ReadWatch(guard.world, watch);
  if (!guard.checked || std::memcmp(watch, guard.watch, sizeof(guard.watch)) != 0) {
    guard.checking = true;
    CheckWorld();
    guard.checking = false;
    std::memcpy(watch, guard.watch, sizeof(guard.watch));
  }
  return guard.verdict;
}

// ---------------------------------------------------------------------------
// The pass.

// An escaped high surrogate followed by an escaped low surrogate comes back
// from the scanner as one code point: such a str does not survive unchanged.
bool HasSurrogatePair(PyObject* text) {
  const int kind = PyUnicode_KIND(text);
  if (kind == PyUnicode_1BYTE_KIND) return false;
  const void* data = PyUnicode_DATA(text);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  for (Py_ssize_t i = 0; i + 1 < length; ++i) {
    if (Py_UNICODE_IS_HIGH_SURROGATE(PyUnicode_READ(kind, data, i)) &&
        Py_UNICODE_IS_LOW_SURROGATE(PyUnicode_READ(kind, data, i + 1))) {
      return true;
    }
  }
  return false;
}

class Converter {
 public:
  explicit Converter(const World& world)
      : world_(world), headroom_(host::RecursionHeadroom()) {}

  // Why the pass declined; none while it has not.
  DeclineReason declined() const { return declined_; }

  Ref Value(PyObject* obj, long level);

 private:
  [[gnu::cold]] Ref Decline(DeclineReason reason) {
    declined_ = reason;
    return Ref();
  }
  Ref Text(int slot) { return Ref::borrow(world_.slots[slot]); }
  Ref ExactText(PyObject* text);
  Ref HookText(PyObject* obj);
  Ref PathText(PyObject* path);
  Ref Key(PyObject* key);
  Ref Sequence(PyObject* sequence, long level);
  Ref Mapping(PyObject* mapping, long level);

  const World& world_;
  long headroom_;
  DeclineReason declined_ = DeclineReason::none;
};

// A str that the encoder and the scanner give back unchanged.
Ref Converter::ExactText(PyObject* text) {
  if (!host::IsReadyText(text)) return Decline(DeclineReason::value_type);
  if (HasSurrogatePair(text)) return Decline(DeclineReason::surrogate_pair);
  return Ref::borrow(text);
}

// What the hook returns, through the encoder and the scanner.
Ref Converter::HookText(PyObject* obj) {
  Ref text = Ref::steal(PyObject_Str(obj));
  if (!text) return Ref();
  if (!PyUnicode_CheckExact(text.get())) return Decline(DeclineReason::hook_text);
  return ExactText(text.get());
}

PyObject* SlotValue(PyObject* object, Py_ssize_t offset) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + offset);
}

// An exact str, or an exact list whose items all are.
bool IsPlainTextOrList(PyObject* value) {
  if (PyUnicode_CheckExact(value)) return true;
  if (!PyList_CheckExact(value)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
    if (!PyUnicode_CheckExact(PyList_GET_ITEM(value, i))) return false;
  }
  return true;
}

// A path's text: the one it cached, read without running code; else its
// str(), but only when the fields that str() reads hold plain text (code of
// the path's own class then runs on strs alone). Any other path is declined
// before any code runs, so that the round trip runs its str() only once.
Ref Converter::PathText(PyObject* path) {
  PyObject* cached = SlotValue(path, world_.path_text_offset);
  if (cached) {
    return PyUnicode_CheckExact(cached) ? ExactText(cached) : Decline(DeclineReason::path_text);
  }
  if (!SlotValue(path, world_.path_field_offsets[0])) return Decline(DeclineReason::path_text);
  for (Py_ssize_t offset : world_.path_field_offsets) {
    PyObject* field = SlotValue(path, offset);
    if (field && !IsPlainTextOrList(field)) return Decline(DeclineReason::path_text);
  }
  return HookText(path);
}

Ref Converter::Key(PyObject* key) {
  PyTypeObject* type = Py_TYPE(key);
  if (type == &PyUnicode_Type) return ExactText(key);
  if (key == Py_True) return Text(kTextTrue);
  if (key == Py_False) return Text(kTextFalse);
  if (key == Py_None) return Text(kTextNull);
  if (type == &PyFloat_Type) {
    const double value = PyFloat_AS_DOUBLE(key);
    if (std::isnan(value)) return Text(kTextNaN);
    if (std::isinf(value)) return Text(value > 0 ? kTextInfinity : kTextNegativeInfinity);
    return Ref::steal(PyFloat_Type.tp_repr(key));
  }
  if (type == &PyLong_Type) {
    if (host::IntTextMayBeRefused(key)) return Decline(DeclineReason::int_digits);
    return Ref::steal(PyLong_Type.tp_repr(key));
  }
  return Decline(DeclineReason::value_type);
}

Ref Converter::Value(PyObject* obj, long level) {
  if (obj == Py_None || obj == Py_True || obj == Py_False) return Ref::borrow(obj);
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) return ExactText(obj);
  if (type == &PyLong_Type) {
    if (host::IntTextMayBeRefused(obj)) return Decline(DeclineReason::int_digits);
    return Ref::borrow(obj);
  }
  if (type == &PyFloat_Type) {
    // A finite float's repr parses back to the same bits; the scanner takes
    // the non-finite ones from the decoder's constants.
    const double value = PyFloat_AS_DOUBLE(obj);
    if (std::isnan(value)) return Text(kNaN);
    if (std::isinf(value)) return Text(value > 0 ? kInfinity : kNegativeInfinity);
    return Ref::borrow(obj);
  }
  if (type == &PyList_Type || type == &PyTuple_Type) return Sequence(obj, level + 1);
  if (type == &PyDict_Type) return Mapping(obj, level + 1);
  if (obj == reinterpret_cast<PyObject*>(&PyUnicode_Type)) return Text(kTextStrType);
  if (obj == reinterpret_cast<PyObject*>(&PyLong_Type)) return Text(kTextIntType);
  if (obj == reinterpret_cast<PyObject*>(&PyFloat_Type)) return Text(kTextFloatType);
  if (obj == reinterpret_cast<PyObject*>(&PyBool_Type)) return Text(kTextBoolType);
  if (reinterpret_cast<PyObject*>(type) == baseline.decimal_type) return HookText(obj);
  if (reinterpret_cast<PyObject*>(type) == world_.slots[kConcretePathClass]) return PathText(obj);
  return Decline(DeclineReason::value_type);
}

// The round trip nests one recursion level per container on top of its own
// frames; a cycle nests without end and is declined here too.
#define VORNLEX_CHECK_NESTING(level)                                                  \
  if ((level) > kMaxNesting) return Decline(DeclineReason::nesting);                 \
  if ((level) + kRecursionMargin > headroom_) return Decline(DeclineReason::recursion_headroom)

Ref Converter::Sequence(PyObject* sequence, long level) {
  VORNLEX_CHECK_NESTING(level);
  // A list can change while it is read (code that a conversion runs, another
  // thread): its size is read again at every step, and a change declines.
  const Py_ssize_t size = Py_SIZE(sequence);
  Ref result = Ref::steal(PyList_New(size));
  if (!result) return Ref();
  // Until every item is in place the list holds nulls: code that the pass
  // sets off (a collection's callbacks, a finalizer) must not find it
  // among the collector's objects. A list freed untracked is freed safely.
  PyObject_GC_UnTrack(result.get());
  Ref hold = Ref::borrow(sequence);
  const bool is_list = PyList_CheckExact(sequence);
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (Py_SIZE(sequence) != size) return Decline(DeclineReason::container_changed);
    Ref item = Ref::borrow(is_list ? PyList_GET_ITEM(sequence, i) : PyTuple_GET_ITEM(sequence, i));
    Ref converted = Value(item.get(), level);
    if (!converted) return Ref();
    PyList_SET_ITEM(result.get(), i, converted.release());
  }
  if (Py_SIZE(sequence) != size) return Decline(DeclineReason::container_changed);
  PyObject_GC_Track(result.get());
  return result;
}

Ref Converter::Mapping(PyObject* mapping, long level) {
  VORNLEX_CHECK_NESTING(level);
  // The encoder reads a dict's items at one moment: if its version tag moves
  // while it is read, the pass cannot tell which moment it saw.
  Ref hold = Ref::borrow(mapping);
  const std::uint64_t version = host::DictVersion(mapping);
  Ref result = Ref::steal(host::NewDictSized(PyDict_GET_SIZE(mapping)));
  if (!result) return Ref();
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(mapping, &pos, &key, &value)) {
    Ref held_key = Ref::borrow(key);
    Ref held_value = Ref::borrow(value);
    Ref text = Key(held_key.get());
    if (!text) return Ref();
    Ref converted = Value(held_value.get(), level);
    if (!converted) return Ref();
    if (host::DictVersion(mapping) != version) return Decline(DeclineReason::container_changed);
    // Keys that meet after conversion keep the first position, the last value.
    if (PyDict_SetItem(result.get(), text.get(), converted.get()) < 0) return Ref();
  }
  if (host::DictVersion(mapping) != version) return Decline(DeclineReason::container_changed);
  return result;
}

#undef VORNLEX_CHECK_NESTING

}  // namespace

void SetConversionBaseline(PyObject* json, PyObject* encoder_class, PyObject* pathlib,
                           PyObject* decimal_type, const PyMethodDef* hook_method) {
  baseline.hook_method = hook_method;
  ReplaceField(baseline.json, Ref::borrow(json));
  ReplaceField(baseline.encoder_class, Ref::borrow(encoder_class));
  ReplaceField(baseline.pathlib, Ref::borrow(pathlib));
  ReplaceField(baseline.decimal_type, Ref::borrow(decimal_type));
  guard.established = false;
  guard.valid = false;
  guard.checked = false;
}

namespace {

// Records the call's outcome and reason, and returns the outcome.
DirectOutcome Record(DirectOutcome outcome, DeclineReason reason) {
  state.last_conversion = {outcome, reason};
  return outcome;
}

DirectOutcome Run(PyObject* obj, Ref& result) {
  std::uint64_t before[kWatchCount];
  const DeclineReason refused = GuardsHold(before);
  if (refused != DeclineReason::none) return Record(DirectOutcome::declined, refused);
  // Even a scalar costs the round trip the frames of dumps and loads: where
  // those would overrun the recursion limit, its RecursionError is the answer.
  if (host::RecursionHeadroom() <= kRecursionMargin) {
    return Record(DirectOutcome::declined, DeclineReason::recursion_headroom);
  }
  Converter converter(guard.world);
  result = converter.Value(obj, 0);
  if (result) {
    // Code that the pass ran (str() of a path, a finalizer that an allocation
    // set off) may have changed the world: the result stands only if it did not.
    std::uint64_t after[kWatchCount];
    ReadWatch(guard.world, after);
    if (std::memcmp(before, after, sizeof(after)) == 0) {
      return Record(DirectOutcome::converted, DeclineReason::none);
    }
    result.reset();
    return Record(DirectOutcome::declined, DeclineReason::library_changed_in_pass);
  }
  if (converter.declined() != DeclineReason::none) {
    return Record(DirectOutcome::declined, converter.declined());
  }
  // An ordinary error (out of memory, a str() that raised) is the round
  // trip's to raise, with its own traceback: drop it and run the round trip.
  // An interruption (KeyboardInterrupt, SystemExit, any other exception that
  // is not an Exception) may have been delivered asynchronously to the code
  // the pass ran: it is not dropped, so it cannot be lost.
  if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_Exception)) {
    PyErr_Clear();
    return Record(DirectOutcome::declined, DeclineReason::error_in_pass);
  }
  return Record(DirectOutcome::failed, DeclineReason::interrupted);
}

}  // namespace

const char* DeclineReasonName(DeclineReason reason) {
  static const char* const kNames[] = {
#define VORNLEX_REASON_NAME(name, text) #name,
      VORNLEX_DECLINE_REASONS(VORNLEX_REASON_NAME)
#undef VORNLEX_REASON_NAME
  };
  return kNames[static_cast<int>(reason)];
}

DirectOutcome ConvertDirectly(PyObject* obj, Ref& result) { return Run(obj, result); }

}  // namespace vornlex

// The loaded module's own record of its last conversion, for the test probe,
// whose copy of the runtime has a state of its own.
extern "C" __attribute__((visibility("default"))) const vornlex::ConversionRecord*
VornlexLastConversion() {
  return &vornlex::state.last_conversion;
}
