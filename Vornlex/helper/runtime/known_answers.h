// Answers of the hook's tests that are known without running them: where the
// host would give the answer without running any code, raising or entering a
// recursion level that the limit refuses, the hook takes it directly. Every
// answer here is exactly the one that running the test gives; anything else
// is Known::unknown and the test runs.
#pragma once

#include <Python.h>

namespace vornlex {

enum class Known { no, yes, unknown };

// The four type objects that the hook compares a value with, in that order.
extern PyObject* const kHookTypeObjects[4];

// Recursion levels that the comparisons and str() of a type object may enter:
// with more headroom than this, none of them can raise RecursionError.
inline constexpr long kKnownAnswerHeadroom = 4;
// A Decimal's comparison calls abc's __instancecheck__, which calls the
// native check, which compares weak references in the ABC caches: six levels
// on 3.8 (the recursion-limit test finds them), with room to spare here.
inline constexpr long kDecimalComparisonHeadroom = 8;

// Whether the value is equal to one of the four type objects, where that is
// known: a type object of the plain metaclass compares by identity, the
// host's own values (exact int, bool, float, str, list, tuple, dict, set,
// None) compare unequal, and so does an instance of pathlib's path classes
// while their comparison is the library's own, unchanged (see the unit). With
// headroom false (the thread is near the recursion limit) nothing is known.
Known KnownTypeObjectMatch(PyObject* obj, bool headroom);

// What str() of a path returns where that is known: the text it cached,
// while its class's str() is pathlib's PurePath.__str__, unchanged, which
// returns that text and runs nothing else (and its comparison is proved as
// above). Borrowed; null where str() must run.
PyObject* KnownPathText(PyObject* obj, bool headroom);

// isinstance(obj, cls) where it runs no code: for the host's own values and a
// class of the plain metaclass, whether the value's type is a subclass.
Known KnownInstance(PyObject* obj, PyObject* cls);

}  // namespace vornlex
