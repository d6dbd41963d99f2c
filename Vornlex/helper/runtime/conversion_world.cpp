// The world check: reads every object of the round trip (without running
// any code) into the slots of VORNLEX_WORLD, checks each is what the
// standard library makes, and makes the reference world.
#include "runtime/conversion_world.h"

#include <cmath>
#include <cstring>

#include <structmember.h>

#include "runtime/lookup.h"
#include "runtime/module_state.h"
#include "runtime/ref.h"

namespace vornlex {

WorldBaseline world_baseline;

namespace {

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

}  // namespace

bool KeysWithin(PyObject* dict, const char* const* allowed, bool (*also_allowed)(PyObject*)) {
  return EveryEntry(dict, [&](PyObject* key, PyObject*) {
    for (const char* const* name = allowed; *name; ++name) {
      if (PyUnicode_CompareWithASCIIString(key, *name) == 0) return true;
    }
    return also_allowed && also_allowed(key);
  });
}

namespace {

// The first class of the MRO whose dict holds name, and the value there.
PyObject* FindInMro(PyTypeObject* type, const char* name, PyTypeObject** owner) {
  PyObject* mro = type->tp_mro;
  if (!mro || !PyTuple_CheckExact(mro)) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    PyObject* dict = host::TypeDict(reinterpret_cast<PyTypeObject*>(base));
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

// A built-in function of the given name of the module named module_name.
bool IsModuleBuiltin(PyObject* function, const char* module_name, const char* name) {
  if (!function || Py_TYPE(function) != &PyCFunction_Type) return false;
  PyObject* module = reinterpret_cast<PyCFunctionObject*>(function)->m_self;
  if (!IsModule(module)) return false;
  const char* actual = PyModule_GetName(module);
  if (!actual) {
    PyErr_Clear();  // a module without a str name; the lookup ran no code
    return false;
  }
  return std::strcmp(actual, module_name) == 0 && IsBuiltinFunction(function, module, name);
}

bool IsModuleNamed(PyObject* module, const char* name) {
  if (!IsModule(module)) return false;
  const char* actual = PyModule_GetName(module);
  if (!actual) {
    PyErr_Clear();  // as above
    return false;
  }
  return std::strcmp(actual, name) == 0;
}

bool IsText(PyObject* object, const char* text) {
  return object && PyUnicode_CheckExact(object) &&
         PyUnicode_CompareWithASCIIString(object, text) == 0;
}

// Whether a type's dict holds only what native code put there: the type's
// own descriptors, text (its name, module and doc) and its __new__. Any
// attribute assigned from Python code is some other object.
bool HoldsOnlyNativeEntries(PyTypeObject* type) {
  return EveryEntry(host::TypeDict(type), [type](PyObject*, PyObject* value) {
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
  return json == world_baseline.json && encoder == world_baseline.encoder_class &&
         pathlib == world_baseline.pathlib && decimal_type == world_baseline.decimal_type;
}

// The builtins that the library's Python code reads are the host's own.
bool CheckBuiltins(PyObject** slots) {
  PyObject* dict = PyModule_GetDict(state.builtins_module);
  slots[kBuiltinsDict] = dict;
  PyObject *str, *list, *tuple, *float_, *isinstance, *len, *map, *not_implemented;
  const Wanted wanted[] = {{"str", &str},     {"list", &list},
                           {"tuple", &tuple}, {"float", &float_},
                           {"isinstance", &isinstance}, {"len", &len}, {"map", &map},
                           {"NotImplemented", &not_implemented}};
  if (!ReadEntries(dict, wanted)) return false;
  return not_implemented == Py_NotImplemented && map == reinterpret_cast<PyObject*>(&PyMap_Type) &&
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
  PyObject *builtins, *str, *list, *tuple, *float_, *isinstance, *len, *map, *not_implemented;
  const Wanted wanted[] = {{"__builtins__", &builtins}, {"str", &str},   {"list", &list},
                           {"tuple", &tuple},           {"float", &float_},
                           {"isinstance", &isinstance}, {"len", &len}, {"map", &map},
                           {"NotImplemented", &not_implemented}};
  if (!ReadEntries(dict, wanted)) return false;
  return BuiltinsOf(builtins) == builtins_dict && !str && !list && !tuple && !float_ &&
         !isinstance && !len && !map && !not_implemented;
}

// json.dumps and json.loads are the package's own, with their defaults, and
// loads goes straight to the default decoder.
bool CheckJsonPackage(PyObject** slots) {
  if (!IsModule(world_baseline.json)) return false;
  PyObject* dict = PyModule_GetDict(world_baseline.json);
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
  PyObject* encoder = world_baseline.encoder_class;
  slots[kEncoderClass] = encoder;
  if (!IsPlainClass(encoder)) return false;
  auto* type = reinterpret_cast<PyTypeObject*>(encoder);
  static const char* const kEncoderKeys[] = {"__module__", "__doc__", "default", nullptr};
  if (!KeysWithin(host::TypeDict(type), kEncoderKeys)) return false;
  PyObject* hook = FindInMro(type, "default", nullptr);
  // The shared function type also runs other modules' functions: the hook
  // must run this module's own method.
  if (!hook || Py_TYPE(hook) != state.function_type ||
      reinterpret_cast<PyCFunctionObject*>(hook)->m_ml != world_baseline.hook_method) {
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
  PyObject* base_dict = host::TypeDict(reinterpret_cast<PyTypeObject*>(base));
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
  if (!IsModuleBuiltin(encode_ascii, "_json", "encode_basestring_ascii")) return false;
  slots[kMakeEncoder] = make_encoder;
  slots[kEncodeAscii] = encode_ascii;
  return true;
}

// A read-only member of the C scanner, compared by identity.
bool ScannerMemberIs(World& world, PyObject* scanner, const char* name, PyObject* expected,
                     PyObject** out) {
  Ref value = Ref::steal(PyObject_GetAttrString(scanner, name));
  if (!value) {
    world.out_of_memory = true;
    PyErr_Clear();
    return false;
  }
  if (out) *out = value.get();
  return !expected || value.get() == expected;
}

// json.loads(text) is the default decoder's decode and raw_decode, which run
// the C scanner with the default parse functions; non-finite constants come
// from _CONSTANTS, whose three values are exact floats.
bool CheckDecoder(World& world) {
  PyObject** slots = world.slots;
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
  if (!KeysWithin(host::TypeDict(type), kClassKeys, host::IsClassStatementKey)) return false;
  PyObject *decode, *raw_decode;
  const Wanted methods[] = {{"decode", &decode}, {"raw_decode", &raw_decode}};
  ReadEntries(host::TypeDict(type), methods);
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
  slots[kScannerType] = TypeOf(scanner);
  PyObject* parse_constant = nullptr;
  if (!ScannerMemberIs(world, scanner, "strict", Py_True, nullptr) ||
      !ScannerMemberIs(world, scanner, "object_hook", Py_None, nullptr) ||
      !ScannerMemberIs(world, scanner, "object_pairs_hook", Py_None, nullptr) ||
      !ScannerMemberIs(world, scanner, "parse_float", reinterpret_cast<PyObject*>(&PyFloat_Type),
                       nullptr) ||
      !ScannerMemberIs(world, scanner, "parse_int", reinterpret_cast<PyObject*>(&PyLong_Type), nullptr) ||
      !ScannerMemberIs(world, scanner, "parse_constant", nullptr, &parse_constant)) {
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

// A function that the path class's MRO finds under name in PurePath's dict
// (kind says how: as it is, a classmethod's function or a property's
// getter), a library function of that name in globals; stored in slot
// whenever it is a function, so that new code is seen.
enum class Held { plain, class_method, property };

bool PurePathFunction(PyObject** slots, Slot slot, PyTypeObject* path_class, const char* name,
                      Held held, PyObject* globals) {
  PyTypeObject* owner = nullptr;
  PyObject* found = FindInMro(path_class, name, &owner);
  if (!found || owner != reinterpret_cast<PyTypeObject*>(slots[kPurePathClass])) return false;
  PyObject* function = found;
  if (held == Held::class_method) {
    if (Py_TYPE(found) != &PyClassMethod_Type) return false;
    function = host::ClassMethodFunction(found);
  } else if (held == Held::property) {
    if (Py_TYPE(found) != &PyProperty_Type) return false;
    function = host::PropertyGetter(found);
  }
  if (function && Py_TYPE(function) == &PyFunction_Type) slots[slot] = function;
  return IsLibraryFunction(function, globals, name);
}

// A library function of the module whose dict is globals, under its own name.
bool ModuleFunction(PyObject** slots, Slot slot, PyObject* globals, const char* name) {
  PyObject* function;
  const Wanted wanted[] = {{name, &function}};
  ReadEntries(globals, wanted);
  if (function && Py_TYPE(function) == &PyFunction_Type) slots[slot] = function;
  return IsLibraryFunction(function, globals, name);
}

// What str() of a path without cached text runs is pathlib's own, per
// series (path_text.h lists it), so that the text made natively is the one
// str() makes. code_dict holds the path methods' globals.
bool CheckPathText(PyObject** slots, PyTypeObject* path_class, PyObject* code_dict) {
  if (!PurePathFunction(slots, kPathFormatParts, path_class, "_format_parsed_parts",
                        Held::class_method, code_dict)) {
    return false;
  }
  PyObject* flavour = FindInMro(path_class, host::kPathFlavourName, nullptr);
  slots[kFlavour] = flavour;
  if (!flavour) return false;
  if (!host::kPathTextFromSegments) {
    // Up to 3.11: _flavour.join(parts), the flavour's '/'.join.
    PyObject* flavour_class = TypeOf(flavour);
    slots[kFlavourClass] = flavour_class;
    PyObject* posix_flavour;
    PyObject* posix_flavour_class;
    const Wanted wanted[] = {{"_posix_flavour", &posix_flavour},
                             {"_PosixFlavour", &posix_flavour_class}};
    ReadEntries(code_dict, wanted);
    if (flavour != posix_flavour || flavour_class != posix_flavour_class ||
        !IsPlainClass(flavour_class)) {
      return false;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(flavour_class);
    if (type->tp_getattro != PyObject_GenericGetAttr || FindInMro(type, "join", nullptr)) {
      return false;
    }
    PyObject* dict = host::InstanceDict(flavour);
    slots[kFlavourDict] = dict;
    PyObject* join;
    const Wanted joining[] = {{"join", &join}};
    if (!ReadEntries(dict, joining) || !join || Py_TYPE(join) != &PyCFunction_Type) return false;
    PyObject* sep = reinterpret_cast<PyCFunctionObject*>(join)->m_self;
    return IsText(sep, "/") && IsBuiltinFunction(join, sep, "join");
  }
  // From 3.12: the drive, root and tail properties parse the joined
  // segments with posixpath's functions and sys.intern.
  if (!PurePathFunction(slots, kPathParse, path_class, "_parse_path", Held::class_method,
                        code_dict) ||
      !PurePathFunction(slots, kPathJoinRaw, path_class, host::kPathJoinName,
                        host::kPathJoinIsProperty ? Held::property : Held::plain, code_dict) ||
      !PurePathFunction(slots, kPathDriveGetter, path_class, "drive", Held::property,
                        code_dict) ||
      !PurePathFunction(slots, kPathRootGetter, path_class, "root", Held::property, code_dict) ||
      !PurePathFunction(slots, kPathTailGetter, path_class, "_tail", Held::property,
                        code_dict)) {
    return false;
  }
  if (!IsModuleNamed(flavour, "posixpath")) return false;
  PyObject* posix_dict = PyModule_GetDict(flavour);
  slots[kFlavourDict] = posix_dict;
  if (!IsLibraryDict(posix_dict, slots[kBuiltinsDict])) return false;
  PyObject *sep, *altsep, *os, *splitroot;
  const Wanted wanted[] = {{"sep", &sep}, {"altsep", &altsep}, {"os", &os},
                           {"splitroot", &splitroot}};
  ReadEntries(posix_dict, wanted);
  if (!IsText(sep, "/") || altsep != Py_None || !IsModuleNamed(os, "os") ||
      !ModuleFunction(slots, kPosixJoin, posix_dict, "join") ||
      !ModuleFunction(slots, kPosixSplitdrive, posix_dict, "splitdrive") ||
      !ModuleFunction(slots, kPosixGetSep, posix_dict, "_get_sep")) {
    return false;
  }
  if (host::kNativeSplitroot) {
    slots[kNativeSplitroot] = splitroot;
    if (!IsModuleBuiltin(splitroot, "posix", "_path_splitroot_ex")) return false;
  } else if (!ModuleFunction(slots, kPosixSplitroot, posix_dict, "splitroot")) {
    return false;
  }
  PyObject* os_dict = PyModule_GetDict(os);
  slots[kOsDict] = os_dict;
  PyObject* fspath;
  const Wanted os_wanted[] = {{"fspath", &fspath}};
  if (!ReadEntries(os_dict, os_wanted) || !IsModuleBuiltin(fspath, "posix", "fspath")) {
    return false;
  }
  PyObject* sys;
  const Wanted sys_wanted[] = {{"sys", &sys}};
  ReadEntries(code_dict, sys_wanted);
  if (!IsModuleNamed(sys, "sys")) return false;
  PyObject* sys_dict = PyModule_GetDict(sys);
  slots[kSysDict] = sys_dict;
  PyObject* intern;
  const Wanted intern_wanted[] = {{"intern", &intern}};
  return ReadEntries(sys_dict, intern_wanted) && IsModuleBuiltin(intern, "sys", "intern");
}

// The hook finds a path through isinstance with pathlib.Path and compares it
// with the type objects through PurePath.__eq__ first; both must be the
// library's own, and str() of a path must be PurePath.__str__, which only
// caches its text on the instance.
bool CheckPathlib(World& world) {
  PyObject** slots = world.slots;
  if (!IsModule(world_baseline.pathlib)) return false;
  PyObject* dict = PyModule_GetDict(world_baseline.pathlib);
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
  // Attributes of a path are read and stored by the generic functions, which
  // find its slots through the member descriptors.
  if (concrete_type->tp_getattro != PyObject_GenericGetAttr ||
      concrete_type->tp_setattro != PyObject_GenericSetAttr) {
    return false;
  }
  return ReadPathSlots(concrete_type, &world.path_slots) &&
         CheckPathText(slots, concrete_type, code_dict);
}

// Decimal is the C implementation's type, whose str runs no code; the hook's
// comparisons of a Decimal with the type objects ask isinstance(t,
// numbers.Rational), which runs ABCMeta.__instancecheck__ of abc, whose
// one line calls the _abc module's _abc_instancecheck (abc_answer.h says
// when that answers from its caches).
bool CheckDecimal(PyObject** slots) {
  if (!IsNativeTypeNamed(world_baseline.decimal_type, "decimal.Decimal")) return false;
  PyObject* numbers;
  const Wanted modules[] = {{"numbers", &numbers}};
  if (!ReadEntries(PyImport_GetModuleDict(), modules) || !IsModuleNamed(numbers, "numbers")) {
    return false;
  }
  PyObject* numbers_dict = PyModule_GetDict(numbers);
  slots[kNumbersDict] = numbers_dict;
  PyObject* rational;
  const Wanted wanted[] = {{"Rational", &rational}};
  ReadEntries(numbers_dict, wanted);
  if (!rational || !PyType_Check(rational)) return false;
  slots[kRational] = rational;
  PyObject* meta = TypeOf(rational);
  slots[kAbcMeta] = meta;
  auto* meta_type = reinterpret_cast<PyTypeObject*>(meta);
  if (!IsPlainClass(meta) || std::strcmp(meta_type->tp_name, "ABCMeta") != 0 ||
      meta_type->tp_base != &PyType_Type || !meta_type->tp_mro ||
      PyTuple_GET_SIZE(meta_type->tp_mro) != 3) {
    return false;
  }
  PyObject* check = nullptr;
  const Wanted methods[] = {{"__instancecheck__", &check}};
  if (!ReadEntries(host::TypeDict(meta_type), methods) || !check ||
      Py_TYPE(check) != &PyFunction_Type) {
    return false;
  }
  slots[kAbcInstanceCheck] = check;
  PyObject* abc_dict = PyFunction_GET_GLOBALS(check);
  slots[kAbcDict] = abc_dict;
  if (!IsLibraryFunction(check, abc_dict, "__instancecheck__")) return false;
  PyObject *name, *native_check, *meta_in_module;
  const Wanted abc_wanted[] = {{"__name__", &name}, {"_abc_instancecheck", &native_check},
                               {"ABCMeta", &meta_in_module}};
  if (!ReadEntries(abc_dict, abc_wanted) || !IsText(name, "abc") || meta_in_module != meta ||
      !IsModuleBuiltin(native_check, "_abc", "_abc_instancecheck")) {
    return false;
  }
  slots[kAbcNative] = reinterpret_cast<PyCFunctionObject*>(native_check)->m_self;
  return true;
}

// Copies the dict of one class the round trip reads, so that a later check
// sees any change to it.
bool CopyClassDict(World& world, int& count, PyObject* cls) {
  if (count == kClassCount) return false;
  PyObject* copy = PyDict_Copy(host::TypeDict(reinterpret_cast<PyTypeObject*>(cls)));
  if (!copy) return false;
  Py_INCREF(cls);
  world.classes[count] = cls;
  world.class_dicts[count++] = copy;
  return true;
}

// Copies the class dicts that the table's rows name.
bool CopyClassDicts(World& world) {
  int count = 0;
  for (const WorldRow& row : kWorldRows) {
    PyObject* cls = world.slots[row.slot];
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if ((row.seen & kClassDict) ||
        ((row.seen & kHeapClassDict) && PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE))) {
      if (!CopyClassDict(world, count, cls)) return false;
    }
    if (row.seen & kMroClassDicts) {
      PyObject* mro = type->tp_mro;
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro, i);
        if (base != reinterpret_cast<PyObject*>(&PyBaseObject_Type) &&
            !CopyClassDict(world, count, base)) {
          return false;
        }
      }
    }
  }
  return true;
}

// Every class dict holds the same keys and values, in the same order.
bool ClassDictsUnchanged(const World& world) {
  for (int i = 0; i < kClassCount && world.classes[i]; ++i) {
    PyObject* now = host::TypeDict(reinterpret_cast<PyTypeObject*>(world.classes[i]));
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

struct TextRow {
  Slot slot;
  const char* text;    // interned; or null for
  PyTypeObject* type;  // the type whose str() it is
};

const TextRow kTextRows[] = {
#define VORNLEX_TEXT_ROW(slot, text, type) {slot, text, type},
    VORNLEX_WORLD_TEXTS(VORNLEX_TEXT_ROW)
#undef VORNLEX_TEXT_ROW
};
static_assert(sizeof(kTextRows) / sizeof(kTextRows[0]) == kSlotCount - kIdentityEnd, "texts");

bool MakeTexts(PyObject** slots) {
  for (const TextRow& row : kTextRows) {
    // The type's repr slot, which str() of a type calls: str() itself would
    // also run the handlers of pending signals, whose exceptions the check
    // must not see.
    PyObject* text = row.text ? PyUnicode_InternFromString(row.text)
                              : PyType_Type.tp_repr(reinterpret_cast<PyObject*>(row.type));
    slots[row.slot] = text;
    if (!text || !PyUnicode_CheckExact(text)) return false;
  }
  return true;
}

}  // namespace

bool ReadWorld(World& world) {
  PyObject** slots = world.slots;
  // Watched whatever the outcome, like every slot filled below.
  slots[kEncoderClass] = world_baseline.encoder_class;
  slots[kDecimalType] = world_baseline.decimal_type;
  const bool ok = world_baseline.json && CheckModuleGlobals(slots) && CheckBuiltins(slots) &&
                  CheckJsonPackage(slots) && CheckEncoder(world) && CheckDecoder(world) &&
                  CheckPathlib(world) && CheckDecimal(slots);
  for (int i = 0; i < kFunctionCount; ++i) {
    PyObject* function = slots[kFunctionSlots[i]];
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

bool MakeReference(World& world) {
  // The encoder class's own dict holds only its hook (checked by name) and
  // the hook is held weakly: the world must not keep it alive.
  world.hook_ref = PyWeakref_NewRef(world.hook, nullptr);
  if (world.hook_ref && MakeTexts(world.slots) && CopyClassDicts(world)) return true;
  if (PyErr_Occurred()) {
    world.out_of_memory = true;
    PyErr_Clear();
  }
  return false;
}

bool SameAsReference(const World& fresh, const World& reference) {
  return std::memcmp(fresh.slots, reference.slots, sizeof(PyObject*) * kIdentityEnd) == 0 &&
         std::memcmp(fresh.parts, reference.parts, sizeof(fresh.parts)) == 0 &&
         ClassDictsUnchanged(reference) &&
         PyWeakref_GET_OBJECT(reference.hook_ref) == fresh.hook;
}

void ClearWorld(World& world) {
  for (PyObject*& slot : world.slots) Py_CLEAR(slot);
  for (PyObject*& cls : world.classes) Py_CLEAR(cls);
  for (PyObject*& dict : world.class_dicts) Py_CLEAR(dict);
  world.hook = nullptr;
  Py_CLEAR(world.hook_ref);
  for (auto& parts : world.parts) {
    for (PyObject*& part : parts) Py_CLEAR(part);
  }
  world.out_of_memory = false;
}

}  // namespace vornlex
