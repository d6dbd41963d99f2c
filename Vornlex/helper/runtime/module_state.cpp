// The process-wide state record and the maker of string constants, shared by
// the module unit and by anything else that links the runtime.
#include "runtime/module_state.h"

#include "runtime/ref.h"

namespace vornlex {

// Defines the zero-filled static state record and fills its string slots from a table. Each row
// pairs the address of a slot in state.str with its text and flags; InitStringConstants walks the
// rows up to the null target, has MakeConstant build each object, and moves it into the slot. The
// walk must succeed before lookups use StoredHash on these strings, because that reads the hash
// field without computing it.
ModuleState state;

// target, text, length with the NUL, encoding, is_unicode, is_str, intern
const StringConstant kStringConstantTable[] = {
    {&state.str.Decimal, "Decimal", sizeof("Decimal"), nullptr, 0, 1, 1},
    {&state.str.JSONEncoder, "JSONEncoder", sizeof("JSONEncoder"), nullptr, 0, 1, 1},
    {&state.str.Json, "Json", sizeof("Json"), nullptr, 0, 1, 1},
    {&state.str.Json_encode, "Json.encode", sizeof("Json.encode"), nullptr, 0, 1, 1},
    {&state.str.MyJSONEncoder, "MyJSONEncoder", sizeof("MyJSONEncoder"), nullptr, 0, 1, 1},
    {&state.str.MyJSONEncoder_default, "MyJSONEncoder.default", sizeof("MyJSONEncoder.default"), nullptr, 0, 1, 1},
    {&state.str.Path, "Path", sizeof("Path"), nullptr, 0, 1, 1},
    {&state.str.cline_in_traceback, "cline_in_traceback", sizeof("cline_in_traceback"), nullptr, 0, 1, 1},
    {&state.str.cls, "cls", sizeof("cls"), nullptr, 0, 1, 1},
    {&state.str.decimal, "decimal", sizeof("decimal"), nullptr, 0, 1, 1},
    {&state.str.default_, "default", sizeof("default"), nullptr, 0, 1, 1},
    {&state.str.doc, "__doc__", sizeof("__doc__"), nullptr, 0, 1, 1},
    {&state.str.dumps, "dumps", sizeof("dumps"), nullptr, 0, 1, 1},
    {&state.str.encode, "encode", sizeof("encode"), nullptr, 0, 1, 1},
    {&state.str.module_name, "Vornlex.helper._json", sizeof("Vornlex.helper._json"), nullptr, 0, 1, 1},
    {&state.str.file_name, "Vornlex\\helper\\_json", sizeof("Vornlex\\helper\\_json"), nullptr, 0, 1, 0},
    {&state.str.import, "__import__", sizeof("__import__"), nullptr, 0, 1, 1},
    {&state.str.json, "json", sizeof("json"), nullptr, 0, 1, 1},
    {&state.str.loads, "loads", sizeof("loads"), nullptr, 0, 1, 1},
    {&state.str.main, "__main__", sizeof("__main__"), nullptr, 0, 1, 1},
    {&state.str.metaclass, "__metaclass__", sizeof("__metaclass__"), nullptr, 0, 1, 1},
    {&state.str.module, "__module__", sizeof("__module__"), nullptr, 0, 1, 1},
    {&state.str.name, "__name__", sizeof("__name__"), nullptr, 0, 1, 1},
    {&state.str.obj, "obj", sizeof("obj"), nullptr, 0, 1, 1},
    {&state.str.pathlib, "pathlib", sizeof("pathlib"), nullptr, 0, 1, 1},
    {&state.str.prepare, "__prepare__", sizeof("__prepare__"), nullptr, 0, 1, 1},
    {&state.str.qualname, "__qualname__", sizeof("__qualname__"), nullptr, 0, 1, 1},
    {&state.str.self, "self", sizeof("self"), nullptr, 0, 1, 1},
    {&state.str.test, "__test__", sizeof("__test__"), nullptr, 0, 1, 1},
    {nullptr, nullptr, 0, nullptr, 0, 0, 0}};

namespace {

Ref MakeConstant(const StringConstant& entry) {
  // The stored length counts the terminating NUL: "cls" has length 4, so size is 3.
  const Py_ssize_t size = entry.length - 1;
  if (!entry.is_unicode && !entry.is_str) {
    return Ref::steal(PyBytes_FromStringAndSize(entry.text, size));
  }
  // Interning takes no length and stops at the first NUL, so text with an embedded NUL needs
  // intern 0.
  if (entry.intern) {
    return Ref::steal(PyUnicode_InternFromString(entry.text));
  }
  // The null errors argument selects strict decoding: malformed text fails with an exception.
  if (entry.encoding) {
    return Ref::steal(PyUnicode_Decode(entry.text, size, entry.encoding, nullptr));
  }
  // Decodes as UTF-8; in the table above only file_name, with intern 0, gets here.
  return Ref::steal(PyUnicode_FromStringAndSize(entry.text, size));
}

}  // namespace

// Returns 0, or -1 with the Python error set; slots filled before a failure keep their objects.
int InitStringConstants(const StringConstant* table) {
  for (const StringConstant* entry = table; entry->target; ++entry) {
    Ref object = MakeConstant(*entry);
    if (!object) {
      return -1;
    }
    // Taken before the move empties the handle; the slot's reference then keeps the object alive
    // for hashing.
    PyObject* made = object.get();
    ReplaceField(*entry->target, std::move(object));
    // Called for its side effect: a str caches its hash, which is -1 until first computed.
    if (PyObject_Hash(made) == -1) {
      return -1;
    }
  }
  return 0;
}

}  // namespace vornlex
