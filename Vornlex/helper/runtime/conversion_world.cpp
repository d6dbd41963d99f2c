// The world check: reads every object of the round trip (without running
// any code) into the slots of VORNLEX_WORLD, checks each is what the
// standard library makes, and makes the reference world.
#include "runtime/conversion_world.h"

#include <cmath>
#include <cstring>
#include <limits>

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

// An exact dict's entry by ASCII name, when every key is an exact str; null
// otherwise or when absent.
PyObject* EntryOf(PyObject* dict, const char* name) {
  PyObject* found;
  const Wanted wanted[] = {{name, &found}};
  return ReadEntries(dict, wanted) ? found : nullptr;
}

// A library module dict whose code reads the builtins of the world, and in
// which none of the builtin names that the round trip reads is shadowed.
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

// ---------------------------------------------------------------------------
// The vocabulary of the table's find and must columns.

// The objects a row can be found from besides the earlier rows': what the
// module body stored, and the host's.
enum class Given : unsigned char {
  none,
  module_globals,   // the module's own dict
  builtins_module,  // the builtins module the module's functions read
  json,             // the json package, as the body imported it
  encoder_class,    // MyJSONEncoder, as the body made it
  pathlib,          // the pathlib module, as the body imported it
  decimal_type,     // Decimal, as the body took it
  sys_modules,      // sys.modules
};

// One step from an object to the next; each gives null when the object is
// not of the kind the step reads.
enum class Step : unsigned char {
  none,
  entry,                  // an exact dict's entry by name (every key an exact str)
  class_entry,            // an entry of a class's own dict
  mro_entry,              // the first entry by name in a class's MRO (owner: see Find)
  globals,                // a plain function's globals
  type_of,                // an object's type
  base,                   // a class's base
  class_method_function,  // a classmethod's function
  property_getter,        // a property's getter
  instance_dict,          // an instance's dict
  module_dict,            // an exact module's dict; with a name, of the module so named
  scanner_member,         // a member of the C scanner, read only after its type's row
  bound_self,             // the self of a built-in function of the given name
};

constexpr Slot kNoSlot = static_cast<Slot>(-1);

struct Find {
  Given given;    // where the steps start: a given object,
  Slot from;      // or the object of an earlier row
  Slot owner;     // mro_entry: the class whose own dict must hold the entry
  Step steps[2];
  const char* names[2];

  constexpr Find Then(Step step, const char* name = nullptr) const {
    Find next = *this;
    const int at = steps[0] == Step::none ? 0 : steps[1] == Step::none ? 1 : 2;
    next.steps[at] = step;  // a third step does not compile: the table is constexpr
    next.names[at] = name;
    return next;
  }
  constexpr Find Entry(const char* name) const { return Then(Step::entry, name); }
  constexpr Find ClassEntry(const char* name) const { return Then(Step::class_entry, name); }
  constexpr Find MroEntry(const char* name, Slot owned_by = kNoSlot) const {
    Find next = Then(Step::mro_entry, name);
    next.owner = owned_by;
    return next;
  }
  constexpr Find Globals() const { return Then(Step::globals); }
  constexpr Find TypeOf() const { return Then(Step::type_of); }
  constexpr Find Base() const { return Then(Step::base); }
  constexpr Find ClassMethodFunction() const { return Then(Step::class_method_function); }
  constexpr Find PropertyGetter() const { return Then(Step::property_getter); }
  constexpr Find PropertyGetterIf(bool is_property) const {
    return is_property ? PropertyGetter() : *this;
  }
  constexpr Find InstanceDict() const { return Then(Step::instance_dict); }
  constexpr Find ModuleDict(const char* name = nullptr) const {
    return Then(Step::module_dict, name);
  }
  constexpr Find ScannerMember(const char* name) const { return Then(Step::scanner_member, name); }
  constexpr Find BoundSelf(const char* name) const { return Then(Step::bound_self, name); }
};

constexpr Find From(Slot slot) {
  return Find{Given::none, slot, kNoSlot, {Step::none, Step::none}, {nullptr, nullptr}};
}
constexpr Find FromGiven(Given given) {
  return Find{given, kNoSlot, kNoSlot, {Step::none, Step::none}, {nullptr, nullptr}};
}

// What a row's object must be.
enum class Must : unsigned char {
  anything,          // found
  a_type,            // any type
  plain_class,       // a class whose metaclass is type
  library_dict,      // a module dict reading the world's builtins, shadowing none
  library_function,  // a plain function of the name, with the globals of the slot
                     // (kNoSlot: its own)
  native_type,       // a native type of the full name
  module_builtin,    // a built-in function of the name of the module so named
  module_named,      // an exact module of the name
  exact_float,       // an exact float of the value (a NaN for a NaN)
};

struct MustBe {
  Must kind;
  const char* name;
  const char* module;
  Slot globals;
  double value;
};

constexpr MustBe Kind(Must kind) { return MustBe{kind, nullptr, nullptr, kNoSlot, 0.0}; }
constexpr MustBe Anything() { return Kind(Must::anything); }
constexpr MustBe AType() { return Kind(Must::a_type); }
constexpr MustBe PlainClass() { return Kind(Must::plain_class); }
constexpr MustBe LibraryDict() { return Kind(Must::library_dict); }
constexpr MustBe LibraryFunction(const char* name, Slot globals = kNoSlot) {
  return MustBe{Must::library_function, name, nullptr, globals, 0.0};
}
constexpr MustBe NativeType(const char* name) {
  return MustBe{Must::native_type, name, nullptr, kNoSlot, 0.0};
}
constexpr MustBe ModuleBuiltin(const char* module, const char* name) {
  return MustBe{Must::module_builtin, name, module, kNoSlot, 0.0};
}
constexpr MustBe ModuleNamed(const char* name) {
  return MustBe{Must::module_named, name, nullptr, kNoSlot, 0.0};
}
constexpr MustBe ExactFloat(double value) {
  return MustBe{Must::exact_float, nullptr, nullptr, kNoSlot, value};
}

constexpr double kInfinityValue = std::numeric_limits<double>::infinity();
constexpr double kNaNValue = std::numeric_limits<double>::quiet_NaN();

#ifdef _WIN32
constexpr char kConcretePathName[] = "WindowsPath";
#else
constexpr char kConcretePathName[] = "PosixPath";
#endif

// ---------------------------------------------------------------------------
// The extra checks: what a row's object must be beyond its kind. Each reads
// the object and the slots of earlier rows.

using ExtraCheck = bool (*)(World& world, PyObject* object);

// The module's own globals are what the body stored: dumps gets our encoder
// class, the hook reads pathlib and Decimal, both read json.
bool ModuleGlobalsAsStored(World&, PyObject* dict) {
  PyObject *json, *encoder, *pathlib, *decimal_type;
  const Wanted wanted[] = {{"json", &json}, {"MyJSONEncoder", &encoder},
                           {"pathlib", &pathlib}, {"Decimal", &decimal_type}};
  if (!ReadEntries(dict, wanted)) return false;
  return json == world_baseline.json && encoder == world_baseline.encoder_class &&
         pathlib == world_baseline.pathlib && decimal_type == world_baseline.decimal_type;
}

// The builtins that the library's Python code reads are the host's own.
bool BuiltinsAreTheHosts(World&, PyObject* dict) {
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

// dumps(obj, cls=...) passes its defaults to the encoder class.
bool DumpsDefaults(World&, PyObject* dumps) {
  PyObject *skipkeys, *ensure_ascii, *check_circular, *allow_nan, *cls, *indent, *separators,
      *default_, *sort_keys;
  const Wanted wanted[] = {
      {"skipkeys", &skipkeys}, {"ensure_ascii", &ensure_ascii}, {"check_circular", &check_circular},
      {"allow_nan", &allow_nan}, {"cls", &cls}, {"indent", &indent}, {"separators", &separators},
      {"default", &default_}, {"sort_keys", &sort_keys}};
  PyObject* kwdefaults = PyFunction_GET_KW_DEFAULTS(dumps);
  if (!ReadEntries(kwdefaults, wanted) || PyDict_GET_SIZE(kwdefaults) != 9) return false;
  return skipkeys == Py_False && ensure_ascii == Py_True && check_circular == Py_True &&
         allow_nan == Py_True && cls == Py_None && indent == Py_None && separators == Py_None &&
         default_ == Py_None && sort_keys == Py_False;
}

// loads(text) goes straight to the default decoder.
bool LoadsDefaults(World&, PyObject* loads) {
  PyObject *cls, *object_hook, *parse_float, *parse_int, *parse_constant, *object_pairs_hook;
  const Wanted wanted[] = {{"cls", &cls}, {"object_hook", &object_hook},
                           {"parse_float", &parse_float}, {"parse_int", &parse_int},
                           {"parse_constant", &parse_constant},
                           {"object_pairs_hook", &object_pairs_hook}};
  PyObject* kwdefaults = PyFunction_GET_KW_DEFAULTS(loads);
  if (!ReadEntries(kwdefaults, wanted) || PyDict_GET_SIZE(kwdefaults) != 6) return false;
  return cls == Py_None && object_hook == Py_None && parse_float == Py_None &&
         parse_int == Py_None && parse_constant == Py_None && object_pairs_hook == Py_None;
}

// The encoder class adds only the hook, which runs this module's own method
// (the shared function type also runs other modules' functions), to its one
// base.
bool EncoderClassAddsOnlyTheHook(World& world, PyObject* encoder) {
  auto* type = reinterpret_cast<PyTypeObject*>(encoder);
  static const char* const kEncoderKeys[] = {"__module__", "__doc__", "default", nullptr};
  if (!KeysWithin(host::TypeDict(type), kEncoderKeys)) return false;
  PyObject* hook = EntryInMro(type, "default", nullptr);
  if (!hook || Py_TYPE(hook) != state.function_type ||
      reinterpret_cast<PyCFunctionObject*>(hook)->m_ml != world_baseline.hook_method) {
    return false;
  }
  world.hook = hook;
  PyObject* mro = type->tp_mro;
  return mro && PyTuple_GET_SIZE(mro) == 3 &&
         PyTuple_GET_ITEM(mro, 1) == reinterpret_cast<PyObject*>(type->tp_base) &&
         PyTuple_GET_ITEM(mro, 2) == reinterpret_cast<PyObject*>(&PyBaseObject_Type);
}

// JSONEncoder has only its own methods and its separators.
bool JsonEncoderClassAsDefined(World&, PyObject* base) {
  PyObject* dict = host::TypeDict(reinterpret_cast<PyTypeObject*>(base));
  static const char* const kKeys[] = {
      "__module__", "__doc__",        "__init__",      "default",    "encode",
      "iterencode", "item_separator", "key_separator", "__dict__",   "__weakref__",
      nullptr};
  return KeysWithin(dict, kKeys, host::IsClassStatementKey) &&
         IsText(EntryOf(dict, "item_separator"), ", ") &&
         IsText(EntryOf(dict, "key_separator"), ": ");
}

// iterencode reads the encoder class and the infinity it compares with from
// json.encoder's globals.
bool EncoderModuleEntries(World& world, PyObject* globals) {
  return EntryOf(globals, "JSONEncoder") == world.slots[kJsonEncoderClass] &&
         IsExactFloat(EntryOf(globals, "INFINITY"), HUGE_VAL);
}

// The default decoder's class is a plain class of its own methods.
bool DecoderClassAsDefined(World&, PyObject* decoder_class) {
  auto* type = reinterpret_cast<PyTypeObject*>(decoder_class);
  PyObject* mro = type->tp_mro;
  if (!mro || PyTuple_GET_SIZE(mro) != 2 ||
      PyTuple_GET_ITEM(mro, 1) != reinterpret_cast<PyObject*>(&PyBaseObject_Type)) {
    return false;
  }
  static const char* const kClassKeys[] = {"__module__", "__doc__",  "__init__",    "decode",
                                           "raw_decode", "__dict__", "__weakref__",
                                           nullptr};
  return KeysWithin(host::TypeDict(type), kClassKeys, host::IsClassStatementKey);
}

bool DefinesJsonDecoder(World& world, PyObject* globals) {
  return EntryOf(globals, "JSONDecoder") == world.slots[kDecoderClass];
}

// The default decoder holds only what its __init__ sets.
bool DecoderAttributesAsSet(World&, PyObject* instance_dict) {
  static const char* const kInstanceKeys[] = {
      "object_hook",  "parse_float", "parse_int",    "parse_constant", "strict", "object_pairs_hook",
      "parse_object", "parse_array", "parse_string", "memo",           "scan_once", nullptr};
  return KeysWithin(instance_dict, kInstanceKeys);
}

// A read-only member of the C scanner, or null when reading it failed (which
// only an allocation can).
PyObject* ScannerMember(World& world, PyObject* scanner, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(scanner, name));
  if (!value) {
    world.out_of_memory = true;
    PyErr_Clear();
  }
  // The member is held by the scanner, which the world holds.
  return value.get();
}

// The scanner is strict, with the default hooks and parse functions.
bool ScannerMembersAreTheDefaults(World& world, PyObject*) {
  PyObject* scanner = world.slots[kScanner];
  const struct {
    const char* name;
    PyObject* expected;
  } members[] = {{"strict", Py_True},
                 {"object_hook", Py_None},
                 {"object_pairs_hook", Py_None},
                 {"parse_float", reinterpret_cast<PyObject*>(&PyFloat_Type)},
                 {"parse_int", reinterpret_cast<PyObject*>(&PyLong_Type)}};
  for (const auto& member : members) {
    PyObject* value = ScannerMember(world, scanner, member.name);
    if (!value || value != member.expected) return false;
  }
  return true;
}

bool ThreeConstants(World&, PyObject* constants) {
  return PyDict_CheckExact(constants) && PyDict_GET_SIZE(constants) == 3;
}

// A path is a subclass of both path classes, whose attributes the generic
// functions read and store, finding its slots through the member descriptors.
bool ConcretePathClassAsDefined(World& world, PyObject* concrete) {
  auto* type = reinterpret_cast<PyTypeObject*>(concrete);
  return PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(world.slots[kPathClass])) &&
         PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(world.slots[kPurePathClass])) &&
         type->tp_getattro == PyObject_GenericGetAttr &&
         type->tp_setattro == PyObject_GenericSetAttr && ReadPathSlots(type, &world.path_slots);
}

// The methods' module defines PurePath: pathlib itself, or the submodule
// that the package takes it from.
bool DefinesPurePath(World& world, PyObject* globals) {
  return EntryOf(globals, "PurePath") == world.slots[kPurePathClass];
}

// Up to 3.11: the flavour is pathlib's _posix_flavour, of a class that
// reads attributes generically and has no join of its own.
bool FlavourClassIsPosix(World& world, PyObject* flavour_class) {
  PyObject* code_dict = world.slots[kPathCodeDict];
  auto* type = reinterpret_cast<PyTypeObject*>(flavour_class);
  return EntryOf(code_dict, "_posix_flavour") == world.slots[kFlavour] &&
         EntryOf(code_dict, "_PosixFlavour") == flavour_class &&
         type->tp_getattro == PyObject_GenericGetAttr && !EntryInMro(type, "join", nullptr);
}

// Up to 3.11: the flavour's join is the str method join of '/'.
bool FlavourJoinsWithSlash(World&, PyObject* flavour_dict) {
  PyObject* join = EntryOf(flavour_dict, "join");
  if (!join || Py_TYPE(join) != &PyCFunction_Type) return false;
  PyObject* sep = reinterpret_cast<PyCFunctionObject*>(join)->m_self;
  return IsText(sep, "/") && IsBuiltinFunction(join, sep, "join");
}

// From 3.12: posixpath's separators are POSIX's.
bool PosixpathSeparators(World&, PyObject* posix_dict) {
  return IsText(EntryOf(posix_dict, "sep"), "/") && EntryOf(posix_dict, "altsep") == Py_None;
}

bool OsFspathIsNative(World&, PyObject* os_dict) {
  return IsModuleBuiltin(EntryOf(os_dict, "fspath"), "posix", "fspath");
}

bool SysInternIsNative(World&, PyObject* sys_dict) {
  return IsModuleBuiltin(EntryOf(sys_dict, "intern"), "sys", "intern");
}

// A Decimal's comparison with the type objects asks isinstance(t,
// numbers.Rational), which runs ABCMeta.__instancecheck__ of abc, whose one
// line calls the _abc module's _abc_instancecheck (abc_answer.h says when
// that answers from its caches).
bool AbcMetaAsDefined(World&, PyObject* meta) {
  auto* type = reinterpret_cast<PyTypeObject*>(meta);
  return std::strcmp(type->tp_name, "ABCMeta") == 0 && type->tp_base == &PyType_Type &&
         type->tp_mro && PyTuple_GET_SIZE(type->tp_mro) == 3;
}

bool AbcModuleEntries(World& world, PyObject* abc_dict) {
  PyObject *name, *meta;
  const Wanted wanted[] = {{"__name__", &name}, {"ABCMeta", &meta}};
  return ReadEntries(abc_dict, wanted) && IsText(name, "abc") && meta == world.slots[kAbcMeta];
}

// ---------------------------------------------------------------------------
// The reader: the table's rows in order, each found, stored and checked.

struct ReaderRow {
  Slot slot;
  unsigned seen;
  bool applies;  // on this host series
  Find find;
  MustBe must;
  ExtraCheck extra;
};

constexpr ReaderRow kReaderRows[] = {
#define VORNLEX_READER_ROW(slot, seen, series, find, must, extra, what) \
  {slot, seen, series, find, must, extra},
    VORNLEX_WORLD(VORNLEX_READER_ROW)
#undef VORNLEX_READER_ROW
};

// Whether a row that applies reads, in its find and must columns, only
// earlier rows that apply on the series too.
constexpr bool ReadsEarlierRow(int row, Slot read) {
  return read == kNoSlot || (read >= 0 && read < row && (!kReaderRows[row].applies ||
                                                        kReaderRows[read].applies));
}
constexpr bool ReadsOnlyEarlierRows() {
  for (int i = 0; i < kIdentityEnd; ++i) {
    const ReaderRow& row = kReaderRows[i];
    if (row.find.given == Given::none && row.find.from == kNoSlot) return false;
    if (!ReadsEarlierRow(i, row.find.from) || !ReadsEarlierRow(i, row.find.owner) ||
        !ReadsEarlierRow(i, row.must.globals)) {
      return false;
    }
  }
  return true;
}
static_assert(ReadsOnlyEarlierRows(), "a row reads a later row's object, or one not read here");

PyObject* GivenObject(Given given) {
  switch (given) {
    case Given::module_globals:
      return state.module_dict;
    case Given::builtins_module:
      return state.builtins_module;
    case Given::json:
      return world_baseline.json;
    case Given::encoder_class:
      return world_baseline.encoder_class;
    case Given::pathlib:
      return world_baseline.pathlib;
    case Given::decimal_type:
      return world_baseline.decimal_type;
    case Given::sys_modules:
      return PyImport_GetModuleDict();
    case Given::none:
      break;
  }
  return nullptr;
}

PyObject* TakeStep(World& world, Step step, const char* name, Slot owner, PyObject* object) {
  if (!object) return nullptr;
  switch (step) {
    case Step::none:
      return object;
    case Step::entry:
      return EntryOf(object, name);
    case Step::class_entry:
      return PyType_Check(object) ? EntryOf(host::TypeDict(reinterpret_cast<PyTypeObject*>(object)),
                                            name)
                                  : nullptr;
    case Step::mro_entry: {
      if (!PyType_Check(object)) return nullptr;
      PyTypeObject* found_in = nullptr;
      PyObject* found = EntryInMro(reinterpret_cast<PyTypeObject*>(object), name, &found_in);
      const bool owned = owner == kNoSlot ||
                         reinterpret_cast<PyObject*>(found_in) == world.slots[owner];
      return owned ? found : nullptr;
    }
    case Step::globals:
      return Py_TYPE(object) == &PyFunction_Type ? PyFunction_GET_GLOBALS(object) : nullptr;
    case Step::type_of:
      return TypeOf(object);
    case Step::base:
      return PyType_Check(object)
                 ? reinterpret_cast<PyObject*>(reinterpret_cast<PyTypeObject*>(object)->tp_base)
                 : nullptr;
    case Step::class_method_function:
      return Py_TYPE(object) == &PyClassMethod_Type ? host::ClassMethodFunction(object) : nullptr;
    case Step::property_getter:
      return Py_TYPE(object) == &PyProperty_Type ? host::PropertyGetter(object) : nullptr;
    case Step::instance_dict:
      return host::InstanceDict(object);
    case Step::module_dict:
      return (name ? IsModuleNamed(object, name) : IsModule(object)) ? PyModule_GetDict(object)
                                                                      : nullptr;
    case Step::scanner_member:
      return ScannerMember(world, object, name);
    case Step::bound_self:
      return Py_TYPE(object) == &PyCFunction_Type &&
                     std::strcmp(reinterpret_cast<PyCFunctionObject*>(object)->m_ml->ml_name,
                                 name) == 0
                 ? reinterpret_cast<PyCFunctionObject*>(object)->m_self
                 : nullptr;
  }
  return nullptr;
}

PyObject* FindObject(World& world, const Find& find) {
  PyObject* object = find.given != Given::none ? GivenObject(find.given) : world.slots[find.from];
  for (int i = 0; i < 2; ++i) {
    object = TakeStep(world, find.steps[i], find.names[i], find.owner, object);
  }
  return object;
}

bool Is(const World& world, PyObject* object, const MustBe& must) {
  switch (must.kind) {
    case Must::anything:
      return true;
    case Must::a_type:
      return PyType_Check(object);
    case Must::plain_class:
      return IsPlainClass(object);
    case Must::library_dict:
      return IsLibraryDict(object, world.slots[kBuiltinsDict]);
    case Must::library_function:
      return Py_TYPE(object) == &PyFunction_Type &&
             IsLibraryFunction(object,
                               must.globals == kNoSlot ? PyFunction_GET_GLOBALS(object)
                                                       : world.slots[must.globals],
                               must.name);
    case Must::native_type:
      return IsNativeTypeNamed(object, must.name);
    case Must::module_builtin:
      return IsModuleBuiltin(object, must.module, must.name);
    case Must::module_named:
      return IsModuleNamed(object, must.name);
    case Must::exact_float:
      return IsExactFloat(object, must.value);
  }
  return false;
}

// Whether the watch can read the object as its row says: a dict's tag of a
// dict, a function's fields of a plain function (the watch reads them
// unchecked); any object else.
bool Watchable(PyObject* object, unsigned seen) {
  if ((seen & kDictTag) && !PyDict_Check(object)) return false;
  if ((seen & (kFunctionFields | kKwdefaultsTag)) && Py_TYPE(object) != &PyFunction_Type) {
    return false;
  }
  return true;
}

// Finds the row's object, stores it (before its checks, so that the watch
// sees a repair of what failed) and checks it.
bool ReadRow(World& world, const ReaderRow& row) {
  PyObject* object = FindObject(world, row.find);
  if (!object || !Watchable(object, row.seen)) return false;
  world.slots[row.slot] = object;
  return Is(world, object, row.must) && (!row.extra || row.extra(world, object));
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
  // The given objects themselves are watched whatever the outcome, like
  // every slot that the reading fills.
  for (const ReaderRow& row : kReaderRows) {
    if (!row.applies || row.find.given == Given::none || row.find.steps[0] != Step::none) continue;
    PyObject* object = GivenObject(row.find.given);
    if (object && Watchable(object, row.seen)) world.slots[row.slot] = object;
  }
  bool ok = true;
  for (const ReaderRow& row : kReaderRows) {
    if (row.applies && !ReadRow(world, row)) {
      ok = false;
      break;
    }
  }
  for (int i = 0; i < kFunctionCount; ++i) {
    PyObject* function = world.slots[kFunctionSlots[i]];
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
