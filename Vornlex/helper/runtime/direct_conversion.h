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
  failed,     // a signal handler's exception, or another not the pass's own: set
};

// Why a call took the outcome it took: one name per rule that sends a call
// the long way (X(name, what a user meets)). A new rule is one entry here
// and the place that declines with it.
#define VORNLEX_DECLINE_REASONS(X)                                                      \
  X(none, "converted directly")                                                         \
  X(tracing, "a trace or profile function is set")                                      \
  X(monitoring, "a sys.monitoring tool has global events, or local ones on the round trip's code") \
  X(reentry, "the guards were already being checked (a call from a finalizer)")        \
  X(library_changed, "an object the round trip runs is not the standard library's own") \
  X(untagged_type, "a library type could not be given a version tag")                   \
  X(check_out_of_memory, "the check of the library ran out of memory")                  \
  X(recursion_headroom, "too few recursion levels left for the round trip's frames")    \
  X(value_type, "a value or key of a type (or subclass) that is not converted")         \
  X(surrogate_pair, "a str holding a surrogate pair")                                   \
  X(int_digits, "an int whose text could pass the int/str digit limit")                 \
  X(nesting, "nesting deeper than the round trip's recursion or the stack allows, or a cycle") \
  X(container_changed, "a list or dict changed while the pass read it")                 \
  X(rational_cache, "a Decimal, while the ABC caches do not hold that the type objects are " \
                   "not numbers.Rational (the hook's comparisons could run code)")       \
  X(path_text, "a path whose str() could run code on other than plain text")            \
  X(hook_text, "str() of a Decimal or path gave other than an exact str")               \
  X(library_changed_in_pass, "code that the pass ran changed an object the round trip runs") \
  X(out_of_memory_in_pass, "an allocation of the pass failed (MemoryError, dropped)")      \
  X(error_in_pass, "an error other than the pass's own failed allocation (raised at once)") \
  X(interrupted, "a signal handler that the pass ran raised (raised at once)") \
  X(subclass_attributes, "a subclass whose attribute lookup or __class__ is not the host's own") \
  X(subclass_iteration, "a list or tuple subclass whose iteration is not the host's own")  \
  X(subclass_items, "a dict subclass whose items() is not dict's or OrderedDict's own, "  \
                    "or an instance that may hold an items of its own")                 \
  X(ordered_key, "an OrderedDict key whose hash or == is not the host's own")            \
  X(ordered_changed, "an OrderedDict whose dict was changed past it, so that items() raises") \
  X(subclass_hook, "a Decimal or path subclass whose str() or comparisons are not the "  \
                   "library's own")                                                     \
  X(class_changed, "a class that the pass classified changed during the pass")

enum class DeclineReason {
#define VORNLEX_REASON_ENUM(name, text) name,
  VORNLEX_DECLINE_REASONS(VORNLEX_REASON_ENUM)
#undef VORNLEX_REASON_ENUM
};

// The reason's name as written above ("surrogate_pair").
const char* DeclineReasonName(DeclineReason reason);

// What the last call of ConvertDirectly did; module state keeps it.
struct ConversionRecord {
  DirectOutcome outcome;
  DeclineReason reason;
};

// Converts obj directly where that is certain to match the round trip, and
// records the outcome and its reason in state.last_conversion. Kept out of
// line: its frame (the watch vectors) is gone before the round trip's calls,
// which a call cycle nests.
[[gnu::noinline]] DirectOutcome ConvertDirectly(PyObject* obj, Ref& result);

}  // namespace vornlex
