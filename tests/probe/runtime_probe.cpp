// Test-only module _runtime_probe: thin wrappers over the runtime's call
// helpers, global lookups, imports, argument binding and code-object cache,
// plus callees of every calling convention that report what they received.
#include <Python.h>
#include <dlfcn.h>
#include <frameobject.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "probe_state.h"
#include "runtime/arguments.h"
#include "runtime/calls.h"
#include "runtime/direct_conversion.h"
#include "runtime/host_compat.h"
#include "runtime/lookup.h"
#include "runtime/str_form.h"
#include "runtime/traceback.h"

namespace {

using vornlex::Ref;
using vornlex::state;

PyObject* null_marker;    // owned; stands for a null pointer in reports and results
PyObject* return_null;    // owned; a callee given it returns null without an error
bool at_limit = false;    // run each wrapped call with no recursion headroom left
vornlex::CodeObjectCache code_cache;  // the probe's own cache, apart from state's

PyObject* OrNull(PyObject* object) { return object ? object : null_marker; }

// A wrapped result: null without an error comes back as the NULL marker.
PyObject* Finish(Ref result) {
  if (!result && !PyErr_Occurred()) {
    Py_INCREF(null_marker);
    return null_marker;
  }
  return result.release();
}

// While at_limit is on, the next recursion-guard entry is over the limit.
class LimitScope {
 public:
  LimitScope() {
    if (at_limit) {
      limit_.emplace(PyThreadState_Get());
    }
  }

 private:
  std::optional<vornlex::host::NoRecursionHeadroom> limit_;
};

// ---- Callees that report (self, positional arguments, keywords) --------------

// An argument that is an exception instance makes a callee raise it, and the
// RETURN_NULL marker makes it return null without setting an error.
bool Misbehaves(PyObject* const* args, Py_ssize_t count) {
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (args[i] == return_null) {
      return true;
    }
    if (PyExceptionInstance_Check(args[i])) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(args[i])), args[i]);
      return true;
    }
  }
  return false;
}

PyObject* Report(PyObject* self, PyObject* args_tuple, PyObject* extra) {
  return Py_BuildValue("(OOO)", OrNull(self), args_tuple, OrNull(extra));
}

PyObject* ReportArray(PyObject* self, PyObject* const* args, Py_ssize_t count, PyObject* extra) {
  if (Misbehaves(args, count)) {
    return nullptr;
  }
  Ref items = Ref::steal(PyTuple_New(count));
  if (!items) {
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(items.get(), i, args[i]);
  }
  return Report(self, items.get(), extra);
}

PyObject* ReportTuple(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (Misbehaves(&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args))) {
    return nullptr;
  }
  return Report(self, args, kwargs);
}

PyObject* report_o(PyObject* self, PyObject* arg) { return ReportArray(self, &arg, 1, nullptr); }

PyObject* report_noargs(PyObject* self, PyObject*) { return ReportArray(self, nullptr, 0, nullptr); }

PyObject* report_varargs(PyObject* self, PyObject* args) { return ReportTuple(self, args, nullptr); }

PyObject* report_varargs_keywords(PyObject* self, PyObject* args, PyObject* kwargs) {
  return ReportTuple(self, args, kwargs);
}

PyObject* report_fastcall(PyObject* self, PyObject* const* args, Py_ssize_t count) {
  return ReportArray(self, args, count, nullptr);
}

PyObject* report_fastcall_keywords(PyObject* self, PyObject* const* args, Py_ssize_t count,
                                   PyObject* kwnames) {
  return ReportArray(self, args, count, kwnames);
}

using vornlex::AsCFunction;

// The shapes that make_builtin offers, named for their flags.
PyMethodDef builtin_shapes[] = {
    {"o", report_o, METH_O, nullptr},
    {"o_static", report_o, METH_O | METH_STATIC, nullptr},
    {"noargs", report_noargs, METH_NOARGS, nullptr},
    {"varargs", report_varargs, METH_VARARGS, nullptr},
    {"varargs_keywords", AsCFunction(report_varargs_keywords), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"fastcall", AsCFunction(report_fastcall), METH_FASTCALL, nullptr},
    {"fastcall_static", AsCFunction(report_fastcall), METH_FASTCALL | METH_STATIC, nullptr},
    {"fastcall_class", AsCFunction(report_fastcall), METH_FASTCALL | METH_CLASS, nullptr},
    {"fastcall_coexist", AsCFunction(report_fastcall), METH_FASTCALL | METH_COEXIST, nullptr},
    {"fastcall_keywords", AsCFunction(report_fastcall_keywords), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {"fastcall_keywords_static", AsCFunction(report_fastcall_keywords),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr}  /* Sentinel */
};

// make_builtin(shape, self): a built-in function of that shape bound to self
// (the NULL marker for none).
PyObject* make_builtin(PyObject*, PyObject* args) {
  const char* shape;
  PyObject* self;
  if (!PyArg_ParseTuple(args, "sO:make_builtin", &shape, &self)) {
    return nullptr;
  }
  for (PyMethodDef* def = builtin_shapes; def->ml_name; ++def) {
    if (std::strcmp(def->ml_name, shape) == 0) {
      return PyCFunction_NewEx(def, self == null_marker ? nullptr : self, nullptr);
    }
  }
  PyErr_Format(PyExc_ValueError, "no shape %s", shape);
  return nullptr;
}

// Callee: a type whose call slot reports (self, the argument tuple, the
// keyword dict) as it received them.
PyObject* callee_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  return ReportTuple(self, args, kwargs);
}

PyTypeObject CalleeType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "_runtime_probe.Callee",  /* tp_name */
    sizeof(PyObject),         /* tp_basicsize */
};

// MethodSubclass(function, self): a subclass of the bound-method type with a
// reporting call slot of its own, so a call that unpacked it would show.
PyObject* method_subclass_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* function;
  PyObject* self;
  if (kwargs && PyDict_GET_SIZE(kwargs)) {
    PyErr_SetString(PyExc_TypeError, "MethodSubclass takes no keywords");
    return nullptr;
  }
  if (!PyArg_ParseTuple(args, "OO:MethodSubclass", &function, &self)) {
    return nullptr;
  }
  PyObject* made = type->tp_alloc(type, 0);
  if (!made) {
    return nullptr;
  }
  auto* method = reinterpret_cast<PyMethodObject*>(made);
  Py_INCREF(function);
  method->im_func = function;
  Py_INCREF(self);
  method->im_self = self;
  return made;
}

void method_subclass_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  auto* method = reinterpret_cast<PyMethodObject*>(self);
  if (method->im_weakreflist) {
    PyObject_ClearWeakRefs(self);
  }
  Py_CLEAR(method->im_func);
  Py_CLEAR(method->im_self);
  Py_TYPE(self)->tp_free(self);
}

PyTypeObject MethodSubclassType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "_runtime_probe.MethodSubclass",  /* tp_name */
    sizeof(PyMethodObject),           /* tp_basicsize */
};

// StrTakes(x): a type whose str slot misbehaves the way only native code can.
// Given RETURN_NULL it returns null without an error; given an exception
// instance it sets that exception and still returns a str; given anything
// else it returns that object itself as its str.
struct StrTakesObject {
  PyObject_HEAD
  PyObject* given;  // owned
};

PyObject* str_takes_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* given;
  if ((kwargs && PyDict_GET_SIZE(kwargs)) || !PyArg_ParseTuple(args, "O:StrTakes", &given)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "StrTakes takes no keywords");
    return nullptr;
  }
  PyObject* made = type->tp_alloc(type, 0);
  if (made) {
    Py_INCREF(given);
    reinterpret_cast<StrTakesObject*>(made)->given = given;
  }
  return made;
}

void str_takes_dealloc(PyObject* self) {
  Py_CLEAR(reinterpret_cast<StrTakesObject*>(self)->given);
  Py_TYPE(self)->tp_free(self);
}

PyObject* str_takes_str(PyObject* self) {
  PyObject* given = reinterpret_cast<StrTakesObject*>(self)->given;
  if (given == return_null) {
    return nullptr;
  }
  if (PyExceptionInstance_Check(given)) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(given)), given);
    return PyUnicode_FromString("str with an error set");
  }
  Py_INCREF(given);
  return given;
}

PyTypeObject StrTakesType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "_runtime_probe.StrTakes",  /* tp_name */
    sizeof(StrTakesObject),     /* tp_basicsize */
};

PyObject* probe_StrOf(PyObject*, PyObject* value) {
  LimitScope scope;
  return Finish(vornlex::StrOf(value));
}

// A METH_O function that calls its argument with itself through CallOneArg:
// recursion that only the runtime's guards can stop.
PyObject* recurse(PyObject*, PyObject* arg) { return vornlex::CallOneArg(arg, arg).release(); }

// stack_hog(callee, *args): callee(*args) through the host's own call, from a
// frame of 32 KiB, so that a cycle through it runs out of stack long before
// any recursion limit is reached.
PyObject* stack_hog(PyObject*, PyObject* args) {
  volatile char pad[32 * 1024];
  pad[0] = 1;
  const Py_ssize_t size = PyTuple_GET_SIZE(args);
  if (size < 1) {
    PyErr_SetString(PyExc_TypeError, "stack_hog needs a callee");
    return nullptr;
  }
  Ref rest = Ref::steal(PyTuple_GetSlice(args, 1, size));
  if (!rest) {
    return nullptr;
  }
  PyObject* result = PyObject_Call(PyTuple_GET_ITEM(args, 0), rest.get(), nullptr);
  pad[sizeof(pad) - 1] = pad[0];  // the frame stays in use until the call returns
  return result;
}

// How many bytes of the calling thread's stack are left below this
// frame, as the recursion guards read it; None where it is unknown.
[[gnu::noinline]] PyObject* StackLeft() {
  const vornlex::host::ThreadStack& stack = vornlex::host::CurrentThreadStack();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (!stack.low || here < stack.low) {
    Py_RETURN_NONE;
  }
  return PyLong_FromUnsignedLongLong(here - stack.low);
}

PyObject* stack_left(PyObject*, PyObject*) { return StackLeft(); }

// record_stack(record, limit, callee, *args): appends stack_left() to the
// list record, then returns callee(*args) through the host's own call; once
// the list holds limit entries, returns None instead. Put into a cycle, it
// shows the stack that each level takes.
PyObject* record_stack(PyObject*, PyObject* args) {
  const Py_ssize_t size = PyTuple_GET_SIZE(args);
  PyObject* record = size >= 3 ? PyTuple_GET_ITEM(args, 0) : nullptr;
  const Py_ssize_t limit = size >= 3 ? PyLong_AsSsize_t(PyTuple_GET_ITEM(args, 1)) : -1;
  if (!record || !PyList_Check(record) || limit < 0) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_TypeError, "record_stack(record, limit, callee, *args)");
    }
    return nullptr;
  }
  if (PyList_GET_SIZE(record) >= limit) {
    Py_RETURN_NONE;
  }
  Ref left = Ref::steal(StackLeft());
  if (!left || PyList_Append(record, left.get()) < 0) {
    return nullptr;
  }
  Ref rest = Ref::steal(PyTuple_GetSlice(args, 3, size));
  if (!rest) {
    return nullptr;
  }
  return PyObject_Call(PyTuple_GET_ITEM(args, 2), rest.get(), nullptr);
}

// ---- Call helpers ------------------------------------------------------------

PyObject* probe_CallObject(PyObject*, PyObject* args) {
  PyObject* callee;
  PyObject* call_args;
  PyObject* kwargs = Py_None;
  if (!PyArg_ParseTuple(args, "OO!|O:CallObject", &callee, &PyTuple_Type, &call_args, &kwargs)) {
    return nullptr;
  }
  LimitScope scope;
  return Finish(vornlex::CallObject(callee, call_args, kwargs == Py_None ? nullptr : kwargs));
}

PyObject* probe_CallOneArg(PyObject*, PyObject* args) {
  PyObject* callee;
  PyObject* arg;
  if (!PyArg_ParseTuple(args, "OO:CallOneArg", &callee, &arg)) {
    return nullptr;
  }
  LimitScope scope;
  return Finish(vornlex::CallOneArg(callee, arg));
}

PyObject* probe_CallTwoArgs(PyObject*, PyObject* args) {
  PyObject* callee;
  PyObject* first;
  PyObject* second;
  if (!PyArg_ParseTuple(args, "OOO:CallTwoArgs", &callee, &first, &second)) {
    return nullptr;
  }
  LimitScope scope;
  return Finish(vornlex::CallTwoArgs(callee, first, second));
}

// FastCallFunction(function, *args)
PyObject* probe_FastCallFunction(PyObject*, PyObject* args) {
  const Py_ssize_t size = PyTuple_GET_SIZE(args);
  if (size < 1 || !PyFunction_Check(PyTuple_GET_ITEM(args, 0))) {
    PyErr_SetString(PyExc_TypeError, "FastCallFunction needs a Python function");
    return nullptr;
  }
  LimitScope scope;
  return Finish(vornlex::FastCallFunction(PyTuple_GET_ITEM(args, 0), &PyTuple_GET_ITEM(args, 1),
                                          size - 1));
}

#if VORNLEX_HOST_HAS_FRAME_SLOT_CALLS
// FastCallFrame(code, args, globals); only where the host has frame-slot calls.
PyObject* probe_FastCallFrame(PyObject*, PyObject* args) {
  PyObject* code;
  PyObject* call_args;
  PyObject* globals;
  if (!PyArg_ParseTuple(args, "O!O!O!:FastCallFrame", &PyCode_Type, &code, &PyTuple_Type,
                        &call_args, &PyDict_Type, &globals)) {
    return nullptr;
  }
  return Finish(vornlex::FastCallFrame(reinterpret_cast<PyCodeObject*>(code),
                                       &PyTuple_GET_ITEM(call_args, 0),
                                       PyTuple_GET_SIZE(call_args), globals));
}
#endif

PyObject* probe_CallMethodOneArg(PyObject*, PyObject* args) {
  PyObject* callee;
  PyObject* arg;
  if (!PyArg_ParseTuple(args, "OO:CallMethodOneArg", &callee, &arg)) {
    return nullptr;
  }
  LimitScope scope;
  return Finish(vornlex::CallMethodOneArg(Ref::borrow(callee), arg));
}

// CallMethodArgs(callee, *args): any number of arguments behind a spare slot.
PyObject* probe_CallMethodArgs(PyObject*, PyObject* args) {
  const Py_ssize_t size = PyTuple_GET_SIZE(args);
  if (size < 1) {
    PyErr_SetString(PyExc_TypeError, "CallMethodArgs needs a callee");
    return nullptr;
  }
  const Py_ssize_t count = size - 1;
  auto** slots = PyMem_New(PyObject*, count + 1);
  if (!slots) {
    return PyErr_NoMemory();
  }
  slots[0] = nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    slots[i + 1] = PyTuple_GET_ITEM(args, i + 1);
  }
  Ref result;
  {
    LimitScope scope;
    result = vornlex::CallMethodArgs(Ref::borrow(PyTuple_GET_ITEM(args, 0)), slots, count);
  }
  PyMem_Free(slots);
  return Finish(std::move(result));
}

PyObject* probe_IsTrue(PyObject*, PyObject* object) {
  const int truth = vornlex::IsTrue(object);
  return truth < 0 ? nullptr : PyLong_FromLong(truth);
}

PyObject* set_at_limit(PyObject*, PyObject* flag) {
  const int on = PyObject_IsTrue(flag);
  if (on < 0) {
    return nullptr;
  }
  at_limit = on;
  Py_RETURN_NONE;
}

PyObject* recursion_depth(PyObject*, PyObject*) {
  return PyLong_FromLong(vornlex::host::RecursionGuardDepth(PyThreadState_Get()));
}

// ---- Global lookups and imports ----------------------------------------------

struct LookupSite {
  vornlex::GlobalLookupCache* cache;
  PyObject** name;  // a slot of state.str
};

// Indexed by site number, 1 to 7; the reader of each is in the comment.
const LookupSite lookup_sites[] = {
    {nullptr, nullptr},
    {&state.lookup.default_pathlib, &state.str.pathlib},            // default
    {&state.lookup.default_Decimal, &state.str.Decimal},            // default
    {&state.lookup.default_json, &state.str.json},                  // default
    {&state.lookup.encode_json_loads, &state.str.json},             // encode
    {&state.lookup.encode_json_dumps, &state.str.json},             // encode
    {&state.lookup.encode_MyJSONEncoder, &state.str.MyJSONEncoder}, // encode
    {&state.lookup.body_json, &state.str.json},                     // module body
};

const LookupSite* SiteArgument(PyObject* number) {
  const long site = PyLong_AsLong(number);
  if (site == -1 && PyErr_Occurred()) {
    return nullptr;
  }
  if (site < 1 || site > 7) {
    PyErr_Format(PyExc_ValueError, "no lookup site %ld", site);
    return nullptr;
  }
  return &lookup_sites[site];
}

PyObject* probe_GetModuleGlobal(PyObject*, PyObject* number) {
  const LookupSite* site = SiteArgument(number);
  if (!site) {
    return nullptr;
  }
  return Finish(vornlex::GetModuleGlobal(*site->cache, *site->name));
}

// lookup_cache(site) -> (version, value is null)
PyObject* lookup_cache(PyObject*, PyObject* number) {
  const LookupSite* site = SiteArgument(number);
  if (!site) {
    return nullptr;
  }
  return Py_BuildValue("(KO)", static_cast<unsigned long long>(site->cache->version),
                       site->cache->value ? Py_False : Py_True);
}

PyObject* module_dict_version(PyObject*, PyObject*) {
  return PyLong_FromUnsignedLongLong(
      vornlex::host::DictVersion(state.module_dict));
}

PyObject* probe_GetBuiltinName(PyObject*, PyObject* name) {
  if (!PyUnicode_Check(name)) {
    PyErr_SetString(PyExc_TypeError, "GetBuiltinName needs a str");
    return nullptr;
  }
  return Finish(vornlex::GetBuiltinName(name));
}

// ImportModule(name, from_list=None); None passes a null from-list.
PyObject* probe_ImportModule(PyObject*, PyObject* args) {
  PyObject* name;
  PyObject* from_list = Py_None;
  if (!PyArg_ParseTuple(args, "U|O:ImportModule", &name, &from_list)) {
    return nullptr;
  }
  return Finish(vornlex::ImportModule(name, from_list == Py_None ? nullptr : from_list));
}

PyObject* probe_ImportFrom(PyObject*, PyObject* args) {
  PyObject* module;
  PyObject* name;
  if (!PyArg_ParseTuple(args, "OU:ImportFrom", &module, &name)) {
    return nullptr;
  }
  return Finish(vornlex::ImportFrom(module, name));
}

// ---- Argument binding --------------------------------------------------------

PyObject** const default_names[] = {&state.str.self, &state.str.obj, nullptr};
PyObject** const encode_names[] = {&state.str.cls, &state.str.obj, nullptr};

const char* FailureName(vornlex::BindFailure failure) {
  switch (failure) {
    case vornlex::BindFailure::none:
      return "none";
    case vornlex::BindFailure::count:
      return "count";
    case vornlex::BindFailure::missing:
      return "missing";
    case vornlex::BindFailure::keywords:
      return "keywords";
  }
  return "?";
}

// BindTwoParameters(shape, args, kwargs): shape "default" or "encode"; gives
// ("none", (first, second)) or (failure point, the exception raised).
PyObject* probe_BindTwoParameters(PyObject*, PyObject* args) {
  const char* shape;
  PyObject* call_args;
  PyObject* kwargs;
  if (!PyArg_ParseTuple(args, "sO!O:BindTwoParameters", &shape, &PyTuple_Type, &call_args,
                        &kwargs)) {
    return nullptr;
  }
  if (kwargs != Py_None && !PyDict_CheckExact(kwargs)) {
    PyErr_SetString(PyExc_TypeError, "kwargs must be a dict or None");
    return nullptr;
  }
  vornlex::ParameterNames names;
  if (std::strcmp(shape, "default") == 0) {
    names = default_names;
  } else if (std::strcmp(shape, "encode") == 0) {
    names = encode_names;
  } else {
    PyErr_Format(PyExc_ValueError, "no shape %s", shape);
    return nullptr;
  }
  vornlex::Ref values[2];
  const vornlex::BindFailure failure = vornlex::BindTwoParameters(
      call_args, kwargs == Py_None ? nullptr : kwargs, names, shape, values);
  if (failure == vornlex::BindFailure::none) {
    return Py_BuildValue("(s(OO))", "none", values[0].get(), values[1].get());
  }
  if (!PyErr_Occurred()) {
    PyErr_Format(PyExc_AssertionError, "binding failed at %s without an error",
                 FailureName(failure));
    return nullptr;
  }
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref exception = Ref::steal(value);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Py_BuildValue("(sO)", FailureName(failure), OrNull(exception.get()));
}

// ---- Code-object cache -------------------------------------------------------

PyObject* code_cache_insert(PyObject*, PyObject* args) {
  int key;
  PyObject* code;
  if (!PyArg_ParseTuple(args, "iO!:code_cache_insert", &key, &PyCode_Type, &code)) {
    return nullptr;
  }
  code_cache.Insert(key, reinterpret_cast<PyCodeObject*>(code));
  Py_RETURN_NONE;
}

PyObject* code_cache_find(PyObject*, PyObject* key) {
  const int wanted = vornlex::host::LongAsInt(key);
  if (wanted == -1 && PyErr_Occurred()) {
    return nullptr;
  }
  Ref code = code_cache.Find(wanted);
  if (!code) {
    Py_RETURN_NONE;
  }
  return code.release();
}

PyObject* code_cache_locate(PyObject*, PyObject* key) {
  const int wanted = vornlex::host::LongAsInt(key);
  if (wanted == -1 && PyErr_Occurred()) {
    return nullptr;
  }
  if (code_cache.count == 0) {
    PyErr_SetString(PyExc_ValueError, "locate needs at least one entry");
    return nullptr;
  }
  return PyLong_FromLong(code_cache.Locate(wanted));
}

// code_cache_keys() -> the keys in slot order
PyObject* code_cache_keys(PyObject*, PyObject*) {
  Ref keys = Ref::steal(PyList_New(code_cache.count));
  for (int i = 0; keys && i < code_cache.count; ++i) {
    PyList_SET_ITEM(keys.get(), i, PyLong_FromLong(code_cache.entries[i].key));
  }
  return keys.release();
}

PyObject* code_cache_capacity(PyObject*, PyObject*) { return PyLong_FromLong(code_cache.capacity); }

// Releases every entry and returns the cache to its zeroed start.
PyObject* code_cache_reset(PyObject*, PyObject*) {
  for (int i = 0; i < code_cache.count; ++i) {
    Py_DECREF(code_cache.entries[i].code);
  }
  PyMem_Free(code_cache.entries);
  code_cache = vornlex::CodeObjectCache{};
  Py_RETURN_NONE;
}

// ---- The direct conversion's record ------------------------------------------

// (route, reason) of the last Json.encode call of the loaded module given:
// route "converted", "declined" or "failed", reason a DeclineReason's name.
// The record is the module's own (this probe's state is a copy of its own),
// found through the module's library.
PyObject* last_conversion(PyObject*, PyObject* module) {
  Ref name = Ref::steal(PyModule_GetFilenameObject(module));
  const char* file = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
  if (!file) return nullptr;
  void* library = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  using Reader = const vornlex::ConversionRecord* (*)();
  auto read = library ? reinterpret_cast<Reader>(dlsym(library, "VornlexLastConversion")) : nullptr;
  if (!read) {
    if (library) dlclose(library);
    PyErr_SetString(PyExc_RuntimeError, "the module's conversion record is not found");
    return nullptr;
  }
  const vornlex::ConversionRecord record = *read();
  dlclose(library);
  static const char* const kRoutes[] = {"converted", "declined", "failed"};
  return Py_BuildValue("(ss)", kRoutes[static_cast<int>(record.outcome)],
                       vornlex::DeclineReasonName(record.reason));
}

PyMethodDef probe_methods[] = {
    {"make_builtin", make_builtin, METH_VARARGS, nullptr},
    {"recurse", recurse, METH_O, nullptr},
    {"stack_hog", stack_hog, METH_VARARGS, nullptr},
    {"stack_left", stack_left, METH_NOARGS, nullptr},
    {"record_stack", record_stack, METH_VARARGS, nullptr},
    {"CallObject", probe_CallObject, METH_VARARGS, nullptr},
    {"CallOneArg", probe_CallOneArg, METH_VARARGS, nullptr},
    {"StrOf", probe_StrOf, METH_O, nullptr},
    {"CallTwoArgs", probe_CallTwoArgs, METH_VARARGS, nullptr},
    {"FastCallFunction", probe_FastCallFunction, METH_VARARGS, nullptr},
#if VORNLEX_HOST_HAS_FRAME_SLOT_CALLS
    {"FastCallFrame", probe_FastCallFrame, METH_VARARGS, nullptr},
#endif
    {"CallMethodOneArg", probe_CallMethodOneArg, METH_VARARGS, nullptr},
    {"CallMethodArgs", probe_CallMethodArgs, METH_VARARGS, nullptr},
    {"IsTrue", probe_IsTrue, METH_O, nullptr},
    {"set_at_limit", set_at_limit, METH_O, nullptr},
    {"recursion_depth", recursion_depth, METH_NOARGS, nullptr},
    {"GetModuleGlobal", probe_GetModuleGlobal, METH_O, nullptr},
    {"lookup_cache", lookup_cache, METH_O, nullptr},
    {"module_dict_version", module_dict_version, METH_NOARGS, nullptr},
    {"GetBuiltinName", probe_GetBuiltinName, METH_O, nullptr},
    {"ImportModule", probe_ImportModule, METH_VARARGS, nullptr},
    {"ImportFrom", probe_ImportFrom, METH_VARARGS, nullptr},
    {"BindTwoParameters", probe_BindTwoParameters, METH_VARARGS, nullptr},
    {"code_cache_insert", code_cache_insert, METH_VARARGS, nullptr},
    {"code_cache_find", code_cache_find, METH_O, nullptr},
    {"code_cache_locate", code_cache_locate, METH_O, nullptr},
    {"code_cache_keys", code_cache_keys, METH_NOARGS, nullptr},
    {"code_cache_capacity", code_cache_capacity, METH_NOARGS, nullptr},
    {"code_cache_reset", code_cache_reset, METH_NOARGS, nullptr},
    {"last_conversion", last_conversion, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr}  /* Sentinel */
};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT,
    "_runtime_probe",  /* m_name */
    nullptr,           /* m_doc */
    -1,                /* m_size */
    probe_methods,     /* m_methods */
};

int AddObject(PyObject* module, const char* name, PyObject* object) {
  Py_INCREF(object);
  if (PyModule_AddObject(module, name, object) < 0) {
    Py_DECREF(object);
    return -1;
  }
  return 0;
}

}  // namespace

// The build hides symbols by default; the init function must be seen.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__runtime_probe() {
  CalleeType.tp_flags = Py_TPFLAGS_DEFAULT;
  CalleeType.tp_call = callee_call;
  CalleeType.tp_new = PyType_GenericNew;
  MethodSubclassType.tp_flags = Py_TPFLAGS_DEFAULT;
  MethodSubclassType.tp_base = &PyMethod_Type;
  MethodSubclassType.tp_call = callee_call;
  MethodSubclassType.tp_new = method_subclass_new;
  MethodSubclassType.tp_dealloc = method_subclass_dealloc;
  StrTakesType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  StrTakesType.tp_new = str_takes_new;
  StrTakesType.tp_dealloc = str_takes_dealloc;
  StrTakesType.tp_str = str_takes_str;
  if (PyType_Ready(&CalleeType) < 0 || PyType_Ready(&MethodSubclassType) < 0 ||
      PyType_Ready(&StrTakesType) < 0) {
    return nullptr;
  }
  Ref module = Ref::steal(PyModule_Create(&probe_module));
  if (!module || probe::SetUpProbeState(module.get()) < 0) {
    return nullptr;
  }
  null_marker = PyObject_CallObject(reinterpret_cast<PyObject*>(&PyBaseObject_Type), nullptr);
  return_null = PyObject_CallObject(reinterpret_cast<PyObject*>(&PyBaseObject_Type), nullptr);
  if (!null_marker || !return_null || AddObject(module.get(), "NULL", null_marker) < 0 ||
      AddObject(module.get(), "RETURN_NULL", return_null) < 0 ||
      AddObject(module.get(), "Callee", reinterpret_cast<PyObject*>(&CalleeType)) < 0 ||
      AddObject(module.get(), "MethodSubclass",
                reinterpret_cast<PyObject*>(&MethodSubclassType)) < 0 ||
      AddObject(module.get(), "StrTakes", reinterpret_cast<PyObject*>(&StrTakesType)) < 0) {
    return nullptr;
  }
  return module.release();
}
