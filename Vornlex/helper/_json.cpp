// Vornlex.helper._json: the JSON helpers of the application package.
// MyJSONEncoder.default turns Path and Decimal values and the four type
// objects str, int, float and bool into their str form; Json.encode turns any
// value into plain JSON data through json.dumps and json.loads. This unit
// holds the module's definition and loading, its body, and the two helpers.
#include <Python.h>
#include <frameobject.h>

#include <cstdint>
#include <cstring>

#include "runtime/arguments.h"
#include "runtime/calls.h"
#include "runtime/classes.h"
#include "runtime/conversion_watch.h"
#include "runtime/direct_conversion.h"
#include "runtime/function_type.h"
#include "runtime/host_compat.h"
#include "runtime/known_answers.h"
#include "runtime/lookup.h"
#include "runtime/module_state.h"
#include "runtime/ref.h"
#include "runtime/shared_type.h"
#include "runtime/str_form.h"
#include "runtime/traceback.h"

namespace vornlex {
namespace {

constexpr char kQualifiedName[] = "Vornlex.helper._json";
constexpr char kInitName[] = "init Vornlex.helper._json";
constexpr char kDefaultName[] = "Vornlex.helper._json.MyJSONEncoder.default";
constexpr char kEncodeName[] = "Vornlex.helper._json.Json.encode";

// The colons are U+FF1A FULLWIDTH COLON.
constexpr char kModuleDoc[] =
    "\n"
    "@Project \xef\xbc\x9aQuillmarsh \n"
    "@File    \xef\xbc\x9a_json\n"
    "@IDE     \xef\xbc\x9aPyCharm \n"
    "@Author  \xef\xbc\x9aMorv\n"
    "@Date    \xef\xbc\x9a""2022/4/12 11:31 \n";

// A body records where it failed; its entry function reports it once the
// body's temporaries are released. Failure paths are kept out of line.
[[gnu::cold]] Ref Failed(ErrorSite& failure, const ErrorSite& site) {
  failure = site;
  return Ref();
}

[[gnu::cold]] PyObject* ReportFailure(const ErrorSite& site) {
  AddTraceback(site);
  return nullptr;
}

// ---------------------------------------------------------------------------
// MyJSONEncoder.default(self, obj)

PyObject** const kDefaultParameters[] = {&state.str.self, &state.str.obj, nullptr};

int IsInstance(PyObject* obj, PyObject* cls) {
  const Known known = KnownInstance(obj, cls);
  if (known != Known::unknown) return known == Known::yes;
  return PyObject_IsInstance(obj, cls);
}

// str() of one of the four type objects: the text of a static type is fixed
// for the life of the process, so after the first one every call returns a
// new copy of that text. Needs the headroom of KnownTypeObjectMatch.
Ref TypeObjectText(PyObject* type_object) {
  int index = 0;
  while (index < 3 && kHookTypeObjects[index] != type_object) ++index;
  PyObject* cached = state.type_texts[index];
  if (!cached) {
    Ref text = StrOf(type_object);
    if (text && PyUnicode_CheckExact(text.get()) && PyUnicode_IS_COMPACT_ASCII(text.get())) {
      state.type_texts[index] = Ref::borrow(text.get()).release();
    }
    return text;
  }
  const Py_ssize_t length = PyUnicode_GET_LENGTH(cached);
  Ref copy = Ref::steal(PyUnicode_New(length, 127));
  if (copy) {
    std::memcpy(PyUnicode_DATA(copy.get()), PyUnicode_DATA(cached),
                static_cast<std::size_t>(length));
  }
  return copy;
}

Ref DefaultBody(PyObject* self, PyObject* obj, ErrorSite& failure) {
  const long levels = host::RecursionHeadroom();
  // A Decimal of the library's, while every test until its str() is known.
  if (levels > kDecimalComparisonHeadroom && KnownLibraryDecimal(obj)) {
    Ref text = StrOf(obj);
    if (!text) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 22));
    return text;
  }
  // The value itself is compared with the type objects, not its type.
  const bool headroom = levels > kKnownAnswerHeadroom;
  const Known known = KnownTypeObjectMatch(obj, headroom);
  if (known == Known::yes) {
    Ref text = TypeObjectText(obj);
    if (!text) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 18));
    return text;
  }
  bool is_type_object = false;
  if (known == Known::unknown) {
    for (PyObject* type_object : kHookTypeObjects) {
      Ref equal = Ref::steal(PyObject_RichCompare(obj, type_object, Py_EQ));
      if (!equal) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 17));
      const int truth = IsTrue(equal.get());
      if (truth < 0) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 17));
      if (truth) {
        is_type_object = true;
        break;
      }
    }
  }
  if (is_type_object) {
    Ref text = StrOf(obj);
    if (!text) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 18));
    return text;
  }

  Ref pathlib = GetModuleGlobal(state.lookup.default_pathlib, state.str.pathlib);
  if (!pathlib) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 19));
  Ref path_type = GetModuleAttr(state.attribute.default_Path, pathlib.get(), state.str.Path);
  if (!path_type) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 19));
  pathlib.reset();
  const int is_path = IsInstance(obj, path_type.get());
  if (is_path < 0) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 19));
  path_type.reset();
  if (is_path) {
    if (PyObject* cached = KnownPathText(obj, headroom)) return Ref::borrow(cached);
    Ref text = StrOf(obj);
    if (!text) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 20));
    return text;
  }

  Ref decimal_type = GetModuleGlobal(state.lookup.default_Decimal, state.str.Decimal);
  if (!decimal_type) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 21));
  const int is_decimal = IsInstance(obj, decimal_type.get());
  if (is_decimal < 0) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 21));
  decimal_type.reset();
  if (is_decimal) {
    Ref text = StrOf(obj);
    if (!text) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 22));
    return text;
  }

  // Everything else goes to the base hook, which rejects it.
  Ref json = GetModuleGlobal(state.lookup.default_json, state.str.json);
  if (!json) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 24));
  Ref base_class =
      GetModuleAttr(state.attribute.default_JSONEncoder, json.get(), state.str.JSONEncoder);
  if (!base_class) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 24));
  json.reset();
  Ref base_hook =
      GetClassAttr(state.attribute.default_default, base_class.get(), state.str.default_);
  if (!base_hook) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 24));
  base_class.reset();
  Ref result = CallMethodArgs(std::move(base_hook), self, obj);
  if (!result) return Failed(failure, VORNLEX_ERROR_SITE(kDefaultName, 24));
  return result;
}

PyObject* RunDefault(PyObject* self, PyObject* obj) {
  ErrorSite failure{};
  Ref result = DefaultBody(self, obj, failure);
  if (!result) return ReportFailure(failure);
  return result.release();
}

PyObject* DefaultEntry(PyObject* /*function*/, PyObject* args, PyObject* kwargs) {
  // The host counted this call's level; a cycle through the module that
  // meets no guard of the module's still stops before the stack runs out.
  if (host::CheckStackLeft(kCallContext) < 0) return nullptr;
  // The caller's tuple holds both values for the whole call.
  if (!kwargs && PyTuple_GET_SIZE(args) == 2) {
    return RunDefault(PyTuple_GET_ITEM(args, 0), PyTuple_GET_ITEM(args, 1));
  }
  Ref values[2];
  switch (BindTwoParameters(args, kwargs, kDefaultParameters, "default", values)) {
    case BindFailure::none:
      break;
    case BindFailure::count:
      return ReportFailure(VORNLEX_ERROR_SITE(kDefaultName, 15));
    case BindFailure::missing:
      return ReportFailure(VORNLEX_ERROR_SITE(kDefaultName, 15));
    case BindFailure::keywords:
      return ReportFailure(VORNLEX_ERROR_SITE(kDefaultName, 15));
  }
  // The binding holds the values: the keyword dict can be the caller's own,
  // which the body's calls may change.
  return RunDefault(values[0].get(), values[1].get());
}

// ---------------------------------------------------------------------------
// Json.encode(cls, obj): json.loads(json.dumps(obj, cls=MyJSONEncoder))

PyObject** const kEncodeParameters[] = {&state.str.cls, &state.str.obj, nullptr};

Ref EncodeBody(PyObject* obj, ErrorSite& failure) {
  // The direct conversion where it is certain to give the round trip's result;
  // when it declines, the round trip runs from the start.
  Ref direct;
  switch (ConvertDirectly(obj, direct)) {
    case DirectOutcome::converted:
      return direct;
    case DirectOutcome::failed:
      return Failed(failure, VORNLEX_ERROR_SITE(kEncodeName, 31));
    case DirectOutcome::declined:
      break;
  }

  Ref json = GetModuleGlobal(state.lookup.encode_json_loads, state.str.json);
  if (!json) return Failed(failure, VORNLEX_ERROR_SITE(kEncodeName, 31));
  Ref loads = GetModuleAttr(state.attribute.encode_loads, json.get(), state.str.loads);
  if (!loads) return Failed(failure, VORNLEX_ERROR_SITE(kEncodeName, 31));
  json = GetModuleGlobal(state.lookup.encode_json_dumps, state.str.json);
  if (!json) return Failed(failure, VORNLEX_ERROR_SITE(kEncodeName, 31));
  Ref dumps = GetModuleAttr(state.attribute.encode_dumps, json.get(), state.str.dumps);
  if (!dumps) return Failed(failure, VORNLEX_ERROR_SITE(kEncodeName, 31));
  json.reset();

  Ref args = Ref::steal(PyTuple_Pack(1, obj));
  if (!args) return Failed(failure, VORNLEX_ERROR_SITE(kEncodeName, 31));
  Ref kwargs = Ref::steal(PyDict_New());
  if (!kwargs) return Failed(failure, VORNLEX_ERROR_SITE(kEncodeName, 31));
  Ref encoder = GetModuleGlobal(state.lookup.encode_MyJSONEncoder, state.str.MyJSONEncoder);
  if (!encoder) return Failed(failure, VORNLEX_ERROR_SITE(kEncodeName, 31));
  if (PyDict_SetItem(kwargs.get(), state.str.cls, encoder.get()) < 0) {
    return Failed(failure, VORNLEX_ERROR_SITE(kEncodeName, 31));
  }
  encoder.reset();

  Ref text = CallObject(dumps.get(), args.get(), kwargs.get());
  if (!text) return Failed(failure, VORNLEX_ERROR_SITE(kEncodeName, 31));
  dumps.reset();
  args.reset();
  kwargs.reset();
  Ref result = CallMethodOneArg(std::move(loads), text.get());
  if (!result) return Failed(failure, VORNLEX_ERROR_SITE(kEncodeName, 31));
  return result;
}

PyObject* RunEncode(PyObject* obj) {
  ErrorSite failure{};
  Ref result = EncodeBody(obj, failure);
  if (!result) return ReportFailure(failure);
  return result.release();
}

PyObject* EncodeEntry(PyObject* /*function*/, PyObject* args, PyObject* kwargs) {
  if (host::CheckStackLeft(kCallContext) < 0) return nullptr;  // as in DefaultEntry
  // cls must be supplied but the body does not use it.
  if (!kwargs && PyTuple_GET_SIZE(args) == 2) {
    return RunEncode(PyTuple_GET_ITEM(args, 1));
  }
  Ref values[2];
  switch (BindTwoParameters(args, kwargs, kEncodeParameters, "encode", values)) {
    case BindFailure::none:
      break;
    case BindFailure::count:
      return ReportFailure(VORNLEX_ERROR_SITE(kEncodeName, 30));
    case BindFailure::missing:
      return ReportFailure(VORNLEX_ERROR_SITE(kEncodeName, 30));
    case BindFailure::keywords:
      return ReportFailure(VORNLEX_ERROR_SITE(kEncodeName, 30));
  }
  return RunEncode(values[1].get());
}

PyMethodDef kDefaultMethod = {"default", AsCFunction(DefaultEntry), METH_VARARGS | METH_KEYWORDS,
                              nullptr};
PyMethodDef kEncodeMethod = {"encode", AsCFunction(EncodeEntry), METH_VARARGS | METH_KEYWORDS,
                             nullptr};

// ---------------------------------------------------------------------------
// The module body: imports, the two classes, __test__.

int StoreGlobal(PyObject* name, PyObject* value) {
  return PyDict_SetItem(state.module_dict, name, value);
}

[[gnu::cold]] int Fail(ErrorSite& failure, const ErrorSite& site) {
  failure = site;
  return -1;
}

int ImportWhole(PyObject* name, ErrorSite& failure, const ErrorSite& import_site,
                const ErrorSite& store_site) {
  Ref module = ImportModule(name, nullptr);
  if (!module) return Fail(failure, import_site);
  if (StoreGlobal(name, module.get()) < 0) return Fail(failure, store_site);
  return 0;
}

int ImportDecimal(ErrorSite& failure) {
  Ref from_list = Ref::steal(PyList_New(1));
  if (!from_list) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 12));
  Py_INCREF(state.str.Decimal);
  PyList_SET_ITEM(from_list.get(), 0, state.str.Decimal);
  Ref module = ImportModule(state.str.decimal, from_list.get());
  if (!module) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 12));
  from_list.reset();
  Ref value = ImportFrom(module.get(), state.str.Decimal);
  if (!value) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 12));
  if (StoreGlobal(state.str.Decimal, value.get()) < 0) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 12));
  }
  return 0;
}

int DefineMyJSONEncoder(ErrorSite& failure) {
  Ref json = GetModuleGlobal(state.lookup.body_json, state.str.json);
  if (!json) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 14));
  Ref base = GetAttr(json.get(), state.str.JSONEncoder);
  if (!base) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 14));
  json.reset();
  Ref bases = Ref::steal(PyTuple_New(1));
  if (!bases) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 14));
  PyTuple_SET_ITEM(bases.get(), 0, base.release());
  Ref metaclass = SelectMetaclass(bases.get());
  if (!metaclass) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 14));
  Ref namespace_ = PrepareNamespace(metaclass.get(), bases.get(), state.str.MyJSONEncoder,
                                    state.str.MyJSONEncoder);
  if (!namespace_) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 14));

  Ref function = CyFunction_New(&kDefaultMethod, 0, state.str.MyJSONEncoder_default,
                                state.code_default);
  if (!function) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 15));
  if (StoreInNamespace(namespace_.get(), state.str.default_, function.get()) < 0) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 15));
  }
  function.reset();

  Ref cls = CreateClass(metaclass.get(), state.str.MyJSONEncoder, bases.get(), namespace_.get());
  if (!cls) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 14));
  if (StoreGlobal(state.str.MyJSONEncoder, cls.get()) < 0) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 14));
  }
  return 0;
}

int DefineJson(ErrorSite& failure) {
  Ref namespace_ = PrepareNamespace(nullptr, state.empty_tuple, state.str.Json, state.str.Json);
  if (!namespace_) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 27));
  Ref function = CyFunction_New(&kEncodeMethod, CLASS_METHOD, state.str.Json_encode,
                                state.code_encode);
  if (!function) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 30));
  Ref class_method = WrapClassMethod(function.get());
  if (!class_method) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 29));
  function.reset();
  if (StoreInNamespace(namespace_.get(), state.str.encode, class_method.get()) < 0) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 30));
  }
  class_method.reset();

  Ref cls = CreateClass(reinterpret_cast<PyObject*>(&PyType_Type), state.str.Json,
                        state.empty_tuple, namespace_.get());
  if (!cls) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 27));
  if (StoreGlobal(state.str.Json, cls.get()) < 0) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 27));
  }
  return 0;
}

int DefineTest(ErrorSite& failure) {
  Ref test = Ref::steal(PyDict_New());
  if (!test) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  if (StoreGlobal(state.str.test, test.get()) < 0) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  }
  return 0;
}

// The direct conversion of Json.encode stands on the globals as the body
// stored them; a later change of any of them sends encode the long way.
void CaptureConversionBaseline() {
  PyObject* dict = state.module_dict;
  SetConversionBaseline(PyDict_GetItem(dict, state.str.json),
                        PyDict_GetItem(dict, state.str.MyJSONEncoder),
                        PyDict_GetItem(dict, state.str.pathlib),
                        PyDict_GetItem(dict, state.str.Decimal), &kDefaultMethod);
}

int RunModuleBody(ErrorSite& failure) {
  // Each site stands on a line of its own, which gives it its location number.
  if (ImportWhole(state.str.json, failure,
                  VORNLEX_ERROR_SITE(kInitName, 10),
                  VORNLEX_ERROR_SITE(kInitName, 10)) < 0) {
    return -1;
  }
  if (ImportWhole(state.str.pathlib, failure,
                  VORNLEX_ERROR_SITE(kInitName, 11),
                  VORNLEX_ERROR_SITE(kInitName, 11)) < 0) {
    return -1;
  }
  if (ImportDecimal(failure) < 0) return -1;
  if (DefineMyJSONEncoder(failure) < 0) return -1;
  if (DefineJson(failure) < 0) return -1;
  if (DefineTest(failure) < 0) return -1;
  CaptureConversionBaseline();
  return 0;
}

// ---------------------------------------------------------------------------
// Loading

int CheckInterpreter() {
  const std::int64_t id = PyInterpreterState_GetID(PyThreadState_Get()->interp);
  if (state.interpreter_id == -1) {
    state.interpreter_id = id;
    if (id == -1) {
      return -1;
    }
  } else if (state.interpreter_id != id) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one "
                    "interpreter per process.");
    return -1;
  }
  return 0;
}

int CopySpecAttribute(PyObject* spec, PyObject* dict, const char* from_name, const char* to_name,
                      bool allow_none) {
  Ref value = Ref::steal(PyObject_GetAttrString(spec, from_name));
  if (!value) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      return 0;
    }
    return -1;
  }
  if (allow_none || value.get() != Py_None) {
    return PyDict_SetItemString(dict, to_name, value.get());
  }
  return 0;
}

PyObject* CreateModule(PyObject* spec, PyModuleDef* /*definition*/) {
  if (CheckInterpreter() < 0) {
    return nullptr;
  }
  if (state.module) {
    Py_INCREF(state.module);
    return state.module;
  }
  Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
  if (!name) {
    return nullptr;
  }
  Ref module = Ref::steal(PyModule_NewObject(name.get()));
  if (!module) {
    return nullptr;
  }
  name.reset();
  PyObject* dict = PyModule_GetDict(module.get());
  if (!dict || CopySpecAttribute(spec, dict, "loader", "__loader__", true) < 0 ||
      CopySpecAttribute(spec, dict, "origin", "__file__", true) < 0 ||
      CopySpecAttribute(spec, dict, "parent", "__package__", true) < 0 ||
      CopySpecAttribute(spec, dict, "submodule_search_locations", "__path__", false) < 0) {
    return nullptr;
  }
  return module.release();
}

// Warns when the host's series differs from the one the headers describe. The
// host's text is cut to the width of the compiled one ("3.8", "3.13"), and a
// shorter series leaves its trailing dot off ("3.9." reads "3.9").
int CheckRuntimeVersion() {
  char compiled[8];
  char running[8];
  PyOS_snprintf(compiled, sizeof(compiled), "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
  const std::size_t width = std::strlen(compiled);
  PyOS_snprintf(running, width + 1, "%s", Py_GetVersion());
  const std::size_t length = std::strlen(running);
  if (length > 2 && running[length - 1] == '.') {
    running[length - 1] = '\0';
  }
  // The separator at index 1 is not compared.
  if (compiled[0] == running[0] && std::strcmp(compiled + 2, running + 2) == 0) {
    return 0;
  }
  char message[200];
  PyOS_snprintf(message, sizeof(message),
                "compiletime version %s of module '%.100s' does not match runtime version %s",
                compiled, kQualifiedName, running);
  return PyErr_WarnEx(nullptr, message, 1);
}

// Fills a state field with a newly made or acquired object and releases what
// an earlier, failed load left there, in that order. A step that fails leaves
// the earlier object in place: a function kept from that load may still read it.
template <typename T>
[[nodiscard]] bool Acquire(T*& field, Ref value) {
  if (!value) {
    return false;
  }
  PyObject* raw = reinterpret_cast<PyObject*>(field);
  ReplaceField(raw, std::move(value));
  field = reinterpret_cast<T*>(raw);
  return true;
}

Ref MakeCode(PyObject* varnames, PyObject* name, int first_line) {
  return Ref::steal(reinterpret_cast<PyObject*>(
      host::NewCode(2, 2, CO_OPTIMIZED | CO_NEWLOCALS, state.empty_bytes, state.empty_tuple,
                    varnames, state.str.file_name, name, first_line)));
}

// Steps 1 to 14 of loading.
int RunPreamble(PyObject* module, ErrorSite& failure) {
  if (CheckRuntimeVersion() < 0) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  state.frame_locals_offset =
      static_cast<std::size_t>(PyFrame_Type.tp_basicsize) - sizeof(PyObject*);

  if (!Acquire(state.empty_tuple, Ref::steal(PyTuple_New(0)))) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  }
  if (!Acquire(state.empty_bytes, Ref::steal(PyBytes_FromStringAndSize("", 0)))) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  }
  if (!Acquire(state.empty_unicode, Ref::steal(PyUnicode_FromStringAndSize("", 0)))) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  }
  if (!Acquire(state.function_type, FetchSharedType(&CyFunctionType))) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  }

  Py_INCREF(module);
  state.module = module;
  // Without a dict there are no globals for a traceback frame: the module is
  // let go at once, so that the failure path adds no entry (the dict of an
  // earlier, failed load is still in place and belongs to another module).
  // The host's exec reads the module's name from that dict first, so this
  // is a guard rather than a path that an import takes.
  if (!Acquire(state.module_dict, Ref::borrow(PyModule_GetDict(module)))) {
    Py_CLEAR(state.module);
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  }
  if (!Acquire(state.builtins_module, Ref::borrow(PyImport_AddModule("builtins")))) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  }
  if (!Acquire(state.runtime_module, Ref::borrow(PyImport_AddModule("cython_runtime")))) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  }
  if (PyObject_SetAttrString(module, "__builtins__", state.builtins_module) < 0) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  }
  if (InitStringConstants(kStringConstantTable) < 0) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  }

  PyObject* modules = PyImport_GetModuleDict();
  if (!modules) return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  // An entry that is already there is kept, whatever it holds.
  if (!PyDict_GetItemString(modules, kQualifiedName) &&
      PyDict_SetItemString(modules, kQualifiedName, module) < 0) {
    return Fail(failure, VORNLEX_ERROR_SITE(kInitName, 1));
  }

  const ErrorSite code_site = VORNLEX_ERROR_SITE(kInitName, 1);
  if (!Acquire(state.varnames_default, Ref::steal(PyTuple_Pack(2, state.str.self, state.str.obj))) ||
      !Acquire(state.code_default, MakeCode(state.varnames_default, state.str.default_, 15)) ||
      !Acquire(state.varnames_encode, Ref::steal(PyTuple_Pack(2, state.str.cls, state.str.obj))) ||
      !Acquire(state.code_encode, MakeCode(state.varnames_encode, state.str.encode, 30))) {
    return Fail(failure, code_site);
  }
  return 0;
}

int LoadFailed(const ErrorSite& failure) {
  if (state.module) {
    if (state.module_dict) {
      AddTraceback(failure);
    }
    Py_CLEAR(state.module);
  } else if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_ImportError, kInitName);
  }
  return -1;
}

int ExecModule(PyObject* module) {
  // The guard holds from the first step on: the steps run Python code (a
  // warning filter, the registry's attribute hooks, imports), which may try
  // to execute another module object before this one is adopted.
  PyObject* owner = state.module ? state.module : state.executing;
  if (owner) {
    if (owner == module) {
      return 0;
    }
    PyErr_SetString(PyExc_RuntimeError,
                    "Module '_json' has already been imported. Re-initialisation is not supported.");
    return -1;
  }
  state.executing = module;
  ErrorSite failure{};
  int result = 0;
  if (RunPreamble(module, failure) < 0 || RunModuleBody(failure) < 0) {
    result = LoadFailed(failure);
  }
  state.executing = nullptr;
  return result;
}

PyMethodDef module_methods[] = {
    {nullptr, nullptr, 0, nullptr}  /* Sentinel */
};

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(CreateModule)},
    {Py_mod_exec, reinterpret_cast<void*>(ExecModule)},
    {0, nullptr}};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_json",          /* m_name */
    kModuleDoc,       /* m_doc */
    0,                /* m_size */
    module_methods,   /* m_methods */
    module_slots,     /* m_slots */
    nullptr,          /* m_traverse */
    nullptr,          /* m_clear */
    nullptr,          /* m_free */
};

}  // namespace
}  // namespace vornlex

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__json(void) {
  return PyModuleDef_Init(&vornlex::module_definition);
}
