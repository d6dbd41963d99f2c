// Call helpers: Python functions get their arguments written straight into a
// frame or passed as an array, fast-call built-ins get the array, one-argument
// built-ins the object, and everything else a tuple through its call slot.
#include "runtime/calls.h"

#include <frameobject.h>

#include "runtime/host_compat.h"
#include "runtime/module_state.h"

namespace vornlex {

namespace {

PyObject* CheckResult(PyObject* result) {
  if (!result && !PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
  }
  return result;
}

PyObject* CFunctionSelf(PyObject* cfunction) {
  return (PyCFunction_GET_FLAGS(cfunction) & METH_STATIC) ? nullptr
                                                           : PyCFunction_GET_SELF(cfunction);
}

#if VORNLEX_HOST_HAS_FRAME_SLOT_CALLS

constexpr int kSimpleCodeFlags = CO_OPTIMIZED | CO_NEWLOCALS | CO_NOFREE;

// A simple function (no keyword-only parameters, no free variables, nothing
// beyond the three code flags) called with exactly its parameters, or with
// none when all of them have defaults, runs on a frame filled from the array;
// every other one runs as a plain call of it would.
Ref RunPythonFunction(PyObject* function, PyObject* const* args, Py_ssize_t count) {
  auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function));
  PyObject* globals = PyFunction_GET_GLOBALS(function);
  PyObject* defaults = PyFunction_GET_DEFAULTS(function);
  if (code->co_kwonlyargcount == 0 && code->co_flags == kSimpleCodeFlags) {
    if (!defaults && code->co_argcount == count) {
      return FastCallFrame(code, args, count, globals);
    }
    if (count == 0 && defaults && code->co_argcount == PyTuple_GET_SIZE(defaults)) {
      return FastCallFrame(code, &PyTuple_GET_ITEM(defaults, 0), PyTuple_GET_SIZE(defaults),
                           globals);
    }
  }
  return Ref::steal(host::CallFunctionOnArray(function, args, count));
}

#else

// The function's own entry binds the array against its parameters, defaults,
// keyword defaults and closure, and makes its frame.
Ref RunPythonFunction(PyObject* function, PyObject* const* args, Py_ssize_t count) {
  return Ref::steal(host::CallFunctionOnArray(function, args, count));
}

#endif

}  // namespace

Ref CallObject(PyObject* callee, PyObject* args, PyObject* kwargs) {
  if (!kwargs) {
    bool called = false;
    PyObject* result = host::CallThroughVectorcallWhereItDiffers(callee, args, &called);
    if (called) {
      return Ref::steal(result);
    }
  }
  ternaryfunc call = Py_TYPE(callee)->tp_call;
  if (!call) {
    return Ref::steal(PyObject_Call(callee, args, kwargs));
  }
  if (host::EnterRecursiveCall(kCallContext)) {
    return Ref();
  }
  PyObject* result = call(callee, args, kwargs);
  Py_LeaveRecursiveCall();
  return Ref::steal(CheckResult(result));
}

Ref CallOneArg(PyObject* callee, PyObject* arg) {
  PyObject* args[] = {arg};
  if (Py_TYPE(callee) == &PyFunction_Type) {
    return FastCallFunction(callee, args, 1);
  }
  if (Py_TYPE(callee) == &PyCFunction_Type) {
    if (PyCFunction_GET_FLAGS(callee) & METH_O) {
      PyCFunction meth = PyCFunction_GET_FUNCTION(callee);
      PyObject* self = CFunctionSelf(callee);
      if (host::EnterRecursiveCall(kCallContext)) {
        return Ref();
      }
      PyObject* result = meth(self, arg);
      Py_LeaveRecursiveCall();
      return Ref::steal(CheckResult(result));
    }
    if (IsFastCallEligible(callee)) {
      return FastCallCFunction(callee, args, 1);
    }
  }
  Ref tuple = Ref::steal(PyTuple_New(1));
  if (!tuple) {
    return Ref();
  }
  Py_INCREF(arg);
  PyTuple_SET_ITEM(tuple.get(), 0, arg);
  return CallObject(callee, tuple.get(), nullptr);
}

Ref CallTwoArgs(PyObject* callee, PyObject* first, PyObject* second) {
  PyObject* args[] = {first, second};
  if (Py_TYPE(callee) == &PyFunction_Type) {
    return FastCallFunction(callee, args, 2);
  }
  if (Py_TYPE(callee) == &PyCFunction_Type && IsFastCallEligible(callee)) {
    return FastCallCFunction(callee, args, 2);
  }
  Ref tuple = Ref::steal(PyTuple_Pack(2, first, second));
  if (!tuple) {
    return Ref();
  }
  Ref keep = Ref::borrow(callee);  // the call may drop the caller's last reference
  return CallObject(callee, tuple.get(), nullptr);
}

Ref FastCallFunction(PyObject* function, PyObject* const* args, Py_ssize_t count) {
  if (host::EnterRecursiveCall(kCallContext)) {
    return Ref();
  }
  Ref result = RunPythonFunction(function, args, count);
  Py_LeaveRecursiveCall();
  return result;
}

#if VORNLEX_HOST_HAS_FRAME_SLOT_CALLS
Ref FastCallFrame(PyCodeObject* code, PyObject* const* args, Py_ssize_t count, PyObject* globals) {
  PyThreadState* tstate = host::CurrentThreadState();
  PyFrameObject* frame = PyFrame_New(tstate, code, globals, nullptr);
  if (!frame) {
    return Ref();
  }
  auto** locals = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(frame) +
                                               state.frame_locals_offset);
  for (Py_ssize_t i = 0; i < count; ++i) {
    Py_INCREF(args[i]);
    locals[i] = args[i];
  }
  PyObject* result = PyEval_EvalFrameEx(frame, 0);
  // Releasing the frame can run arbitrary finalisers; keep them one level
  // deeper so they count against the recursion limit.
  ++tstate->recursion_depth;
  Py_DECREF(frame);
  --tstate->recursion_depth;
  return Ref::steal(result);
}
#endif

Ref FastCallCFunction(PyObject* function, PyObject* const* args, Py_ssize_t count) {
  PyCFunction meth = PyCFunction_GET_FUNCTION(function);
  PyObject* self = CFunctionSelf(function);
  if (PyCFunction_GET_FLAGS(function) & METH_KEYWORDS) {
    auto fast = reinterpret_cast<_PyCFunctionFastWithKeywords>(reinterpret_cast<void (*)()>(meth));
    return Ref::steal(fast(self, args, count, nullptr));
  }
  auto fast = reinterpret_cast<_PyCFunctionFast>(reinterpret_cast<void (*)()>(meth));
  return Ref::steal(fast(self, args, count));
}

UnpackedCallee UnpackBoundMethod(Ref callee) {
  if (Py_TYPE(callee.get()) == &PyMethod_Type) {
    PyObject* self = PyMethod_GET_SELF(callee.get());
    if (self) {
      Ref bound_self = Ref::borrow(self);
      Ref function = Ref::borrow(PyMethod_GET_FUNCTION(callee.get()));
      return UnpackedCallee{std::move(function), std::move(bound_self)};
    }
  }
  return UnpackedCallee{std::move(callee), Ref()};
}

Ref CallMethodOneArg(Ref callee, PyObject* arg) {
  UnpackedCallee unpacked = UnpackBoundMethod(std::move(callee));
  if (unpacked.self) {
    return CallTwoArgs(unpacked.callee.get(), unpacked.self.get(), arg);
  }
  return CallOneArg(unpacked.callee.get(), arg);
}

Ref CallMethodArgs(Ref callee, PyObject** slots, Py_ssize_t count) {
  UnpackedCallee unpacked = UnpackBoundMethod(std::move(callee));
  PyObject* function = unpacked.callee.get();
  const Py_ssize_t k = unpacked.self ? 1 : 0;
  slots[0] = unpacked.self.get();
  PyObject** first = slots + 1 - k;
  const Py_ssize_t total = count + k;
  if (Py_TYPE(function) == &PyFunction_Type) {
    return FastCallFunction(function, first, total);
  }
  if (Py_TYPE(function) == &PyCFunction_Type && IsFastCallEligible(function)) {
    return FastCallCFunction(function, first, total);
  }
  Ref tuple = Ref::steal(PyTuple_New(total));
  if (!tuple) {
    return Ref();
  }
  for (Py_ssize_t i = 0; i < total; ++i) {
    Py_INCREF(first[i]);
    PyTuple_SET_ITEM(tuple.get(), i, first[i]);
  }
  return CallObject(function, tuple.get(), nullptr);
}

}  // namespace vornlex
