// The direct conversion of Json.encode: one native pass from a value to the
// plain data that json.loads(json.dumps(value, cls=MyJSONEncoder)) gives,
// entered only behind guards that prove the round trip would give exactly
// that, with nothing a caller could tell apart. Anything it cannot prove is
// declined, and the caller then runs the round trip itself from the start.
#pragma once

#include <Python.h>

#include "runtime/ref.h"

namespace vornlex {

// The four globals as the module body stored them: the json and pathlib
// modules, the encoder class and the Decimal type, and the method that the
// encoder class's hook runs. Each object is held with a reference of its
// own; a later call replaces the earlier ones.
void SetConversionBaseline(PyObject* json, PyObject* encoder_class, PyObject* pathlib,
                           PyObject* decimal_type, const PyMethodDef* hook_method);

enum class DirectOutcome {
  converted,  // the result is the round trip's
  declined,   // no error set: run the round trip
  failed,     // an interruption raised by code the pass ran: the error is set
};

// Converts obj directly where that is certain to match the round trip. Kept
// out of line: its frame (the watch vectors) is gone before the round trip's
// calls, which a call cycle nests.
[[gnu::noinline]] DirectOutcome ConvertDirectly(PyObject* obj, Ref& result);

}  // namespace vornlex
