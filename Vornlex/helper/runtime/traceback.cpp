// Traceback records: an empty code object and a frame per failure site, the
// option that decides whether location numbers show, the sorted cache that
// lets a site that fails again reuse its code object, and, where the host
// allows it, the frames kept for reuse.
#include "runtime/traceback.h"

#include <frameobject.h>

#include <cstring>

#include "runtime/host_compat.h"
#include "runtime/lookup.h"

namespace vornlex {

namespace {

// Whether cython_runtime.cline_in_traceback asks for location numbers. A
// missing option is written back as False, which then hides them. Every
// step can run Python code (a colliding key's __eq__, the value's truth
// test), so the dict and the value are held while they are used.
int OptionShowsLocation(PyObject* runtime_module) {
  Ref value;
  PyObject** dict_slot = _PyObject_GetDictPtr(runtime_module);
  if (dict_slot && *dict_slot) {
    Ref dict = Ref::borrow(*dict_slot);
    GlobalLookupCache& cache = state.option_cache;
    if (cache.version != host::DictVersion(dict.get())) {
      PyObject* name = state.str.cline_in_traceback;
      PyObject* found = _PyDict_GetItem_KnownHash(dict.get(), name, StoredHash(name));
      if (!found && PyErr_Occurred()) {
        // A lookup that raised says nothing about the option: hide, and
        // neither cache nor overwrite it.
        PyErr_Clear();
        cache.version = 0;
        return 0;
      }
      cache.value = found;
      cache.version = host::DictVersion(dict.get());
    }
    value = Ref::borrow(cache.value);
  } else {
    Ref found = GetAttr(runtime_module, state.str.cline_in_traceback);
    if (!found) {
      PyErr_Clear();
    } else {
      value = Ref::borrow(PyObject_Not(found.get()) == 0 ? Py_True : Py_False);
    }
  }
  if (!value) {
    PyObject_SetAttr(runtime_module, state.str.cline_in_traceback, Py_False);
    return 0;
  }
  if (value.get() == Py_False) {
    return 0;
  }
  if (value.get() == Py_True) {
    return 1;
  }
  return PyObject_Not(value.get()) == 0;
}

// Whether a code object cached under a cited line names the failing
// function. Sites of different functions cite the same lines (module
// initialisation and default's binding both cite 15), whereas a shown
// location number keys one site alone.
bool NamesFunction(PyCodeObject* code, const char* function_name) {
  PyObject* name = code->co_name;
  // The module's function names are ASCII, kept as such right in the str.
  return PyUnicode_IS_COMPACT_ASCII(name) &&
         std::strcmp(static_cast<const char*>(PyUnicode_DATA(name)), function_name) == 0;
}

// The option as last read when that was True or False and the options
// module's dict is unchanged since: 1 or 0, else -1. Reading it runs no code.
int CachedOption(PyObject* runtime_module) {
  PyObject** dict_slot = _PyObject_GetDictPtr(runtime_module);
  if (!dict_slot || !*dict_slot ||
      state.option_cache.version != host::DictVersion(*dict_slot)) {
    return -1;
  }
  PyObject* value = state.option_cache.value;
  return value == Py_True ? 1 : value == Py_False ? 0 : -1;
}

// A frame for an entry of code under the module's globals, or null with an
// error set. Where one frame may back many entries, the one made for the same
// code and globals last time is handed out again once no earlier traceback
// holds it, so that tracebacks alive at once never share a frame. Only the
// loaded module's functions keep frames: a failed load's dict is held by
// the module state alone, and a load running now may still fail.
Ref TracebackFrame(int key, PyCodeObject* code) {
  // Making the frame looks up __builtins__ in its globals, which can run
  // Python code that starts a new load: hold the dict handed over.
  Ref globals = Ref::borrow(state.module_dict);
  TracebackFrameEntry* slot = nullptr;
  if (host::kStandaloneTracebackFrames && state.module && !state.executing) {
    slot = &state.traceback_frames[static_cast<unsigned>(key) % kTracebackFrameSlots];
    if (slot->frame && slot->code == code && slot->globals == globals.get() &&
        Py_REFCNT(slot->frame) == 1) {
      return Ref::borrow(slot->frame);
    }
  }
  Ref frame = Ref::steal(reinterpret_cast<PyObject*>(
      PyFrame_New(host::CurrentThreadState(), code, globals.get(), nullptr)));
  if (frame && slot) {
    // Whatever the replaced frame's release runs, the slot is consistent.
    PyObject* replaced = slot->frame;
    Py_INCREF(frame.get());
    *slot = TracebackFrameEntry{frame.get(), code, globals.get()};
    Py_XDECREF(replaced);
  }
  return frame;
}

}  // namespace

int ResolveLocationNumber(int location) {
  // Without the options module, or before the name constant exists (an early
  // load failure), there is nothing to consult: the number is shown.
  if (!state.runtime_module || !state.str.cline_in_traceback) {
    return location;
  }
  const int cached = CachedOption(state.runtime_module);
  if (cached >= 0) {
    return cached ? location : 0;
  }
  // The option's truth test may run code that fails in this module again;
  // such a nested report on the same thread does not consult the option,
  // which would recurse without end, and hides its number.
  static thread_local bool resolving = false;
  if (resolving) {
    return 0;
  }
  resolving = true;
  // Held for the read: Python code that it runs may start a new load, which
  // replaces the options module.
  Ref runtime_module = Ref::borrow(state.runtime_module);
  const int show = OptionShowsLocation(runtime_module.get());
  runtime_module.reset();
  // Whatever the lookup raised is discarded.
  PyErr_Clear();
  resolving = false;
  return show ? location : 0;
}

Ref MakeTracebackCode(const char* function_name, int location, int line, const char* file_name) {
  Ref formatted;
  if (location) {
    formatted = Ref::steal(PyUnicode_FromFormat("%s (%s:%d)", function_name, kSourceName, location));
    if (!formatted) {
      return Ref();
    }
    function_name = PyUnicode_AsUTF8(formatted.get());
    if (!function_name) {
      return Ref();
    }
  }
  return Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file_name, function_name, line)));
}

int CodeObjectCache::Locate(int key) const {
  if (key > entries[count - 1].key) {
    return count;  // keys arriving in ascending order cost one comparison
  }
  int low = 0;
  int high = count - 1;
  int mid = 0;
  while (low < high) {
    mid = low + (high - low) / 2;
    if (key < entries[mid].key) {
      high = mid;
    } else if (key > entries[mid].key) {
      low = mid + 1;
    } else {
      return mid;
    }
  }
  return key <= entries[mid].key ? mid : mid + 1;
}

Ref CodeObjectCache::Find(int key) const {
  if (key == 0 || !entries) {
    return Ref();
  }
  const int pos = Locate(key);
  if (pos < count && entries[pos].key == key) {
    return Ref::borrow(reinterpret_cast<PyObject*>(entries[pos].code));
  }
  return Ref();
}

void CodeObjectCache::Insert(int key, PyCodeObject* code) {
  if (key == 0) {
    return;
  }
  if (!entries) {
    auto* first = static_cast<CodeCacheEntry*>(PyMem_Malloc(64 * sizeof(CodeCacheEntry)));
    if (!first) {
      return;  // not cached; nothing to report
    }
    Py_INCREF(code);
    first[0] = CodeCacheEntry{code, key};
    entries = first;
    capacity = 64;
    count = 1;
    return;
  }
  const int pos = Locate(key);
  if (pos < count && entries[pos].key == key) {
    PyCodeObject* old = entries[pos].code;
    Py_INCREF(code);
    entries[pos].code = code;
    Py_DECREF(old);
    return;
  }
  if (count == capacity) {
    const int grown_capacity = capacity + 64;
    auto* grown = static_cast<CodeCacheEntry*>(PyMem_Realloc(
        entries, static_cast<std::size_t>(grown_capacity) * sizeof(CodeCacheEntry)));
    if (!grown) {
      return;  // the cache stays exactly as it was
    }
    entries = grown;
    capacity = grown_capacity;
  }
  for (int i = count; i > pos; --i) {
    entries[i] = entries[i - 1];
  }
  Py_INCREF(code);
  entries[pos] = CodeCacheEntry{code, key};
  ++count;
}

void AddTraceback(const ErrorSite& site) {
  if (!state.module_dict) {
    return;  // no globals for a frame: nothing can be recorded
  }
  // The option is consulted and the entry built with the reported exception
  // set aside, so that nothing raised or run out of here replaces it.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  int location = site.location;
  if (location) {
    location = ResolveLocationNumber(location);
  }
  const int key = location ? -location : site.line;
  Ref code = state.code_cache.Find(key);
  if (code && !location && !NamesFunction(code.as<PyCodeObject>(), site.function_name)) {
    code.reset();  // another function's entry at this line: make this one's in its place
  }
  if (!code) {
    code = MakeTracebackCode(site.function_name, location, site.line, site.file_name);
    if (code) {
      state.code_cache.Insert(key, code.as<PyCodeObject>());
    }
  }
  Ref frame;
  if (code) {
    frame = TracebackFrame(key, code.as<PyCodeObject>());
  }
  if (!frame) {
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
  if (!frame) {
    return;
  }
  host::SetFrameLine(frame.as<PyFrameObject>(), site.line);
  // When the entry itself cannot be allocated the host would report that
  // instead; the reported exception is put back in its place.
  Py_XINCREF(type);
  Py_XINCREF(value);
  Py_XINCREF(traceback);
  if (PyTraceBack_Here(frame.as<PyFrameObject>()) < 0) {
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return;
  }
  Release(type);
  Release(value);
  Release(traceback);
}

}  // namespace vornlex
