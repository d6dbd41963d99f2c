// The watch of the direct conversion: per call, whether anything that the
// world check read can have changed since it last ran, told by version tags
// and fields alone (the rows of VORNLEX_WORLD say which). Only then the world
// check runs again.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "runtime/conversion_world.h"
#include "runtime/direct_conversion.h"

namespace vornlex {

// One word per tag or field that the rows' kinds of change name.
inline constexpr int kWatchCount = CountSeen(kDictTag) + CountSeen(kKwdefaultsTag) +
                                   CountSeen(kTypeTag) + CountSeen(kClassOf) +
                                   CountSeen(kInstanceDict) + CountSeen(kAttributeStores) +
                                   3 * CountSeen(kFunctionFields);

struct WatchVector {
  std::uint64_t words[kWatchCount];
};

inline bool operator==(const WatchVector& a, const WatchVector& b) {
  return std::memcmp(a.words, b.words, sizeof(a.words)) == 0;
}

// The world the pass stands on: the reference world once established.
const World& ReferenceWorld();

// Forgets the reference world's standing: the next call checks again.
void ForgetWorldCheck();

// The watch vector of the reference world now: reads fields only.
void ReadWatch(WatchVector& watch);

// Whether the hook's comparisons of an exact Decimal with str, int, float
// and bool (each asks isinstance(t, numbers.Rational)) certainly answer False
// and would run only the library's code: the world held at the last check
// and the ABC machinery's caches hold that answer now. The pass stands in
// for the comparisons only then; runs no code.
bool DecimalComparisonsCertain();

// For the hook: whether its tests of obj certainly go as for a Decimal of
// the library's, running only the host's and the library's own code,
// unchanged: obj == str, int, float and bool are False, isinstance(obj,
// pathlib.Path) is False and isinstance(obj, Decimal) is True, so that the
// hook's answer is str(obj). That holds while obj is the module's exact C
// Decimal (its comparison is the decimal module's own), the guards that a
// pass runs per call hold (no trace or profile function, no sys.monitoring
// tool that would see abc's code, the world unchanged: checked here first
// when no check ran yet or a row that these tests read moved), and
// DecimalComparisonsCertain(), the rule that the pass asks as well. Runs no
// code but the world check's allocations; the caller sees to the recursion
// headroom that the comparisons would need.
bool KnownLibraryDecimal(PyObject* obj);

// The cheap per-call guards, then the world check when a watched tag moved:
// none when the pass may run, else why not. watch receives the vector that
// the pass stands on.
DeclineReason GuardsHold(WatchVector& watch);

}  // namespace vornlex
