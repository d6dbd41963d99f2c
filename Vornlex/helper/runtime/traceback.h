// Traceback records: the module's functions run without interpreter frames of
// their own, so each failure path ends in one AddTraceback call that appends
// an entry for the failing function to the pending exception's traceback.
#pragma once

#include <Python.h>

#include "runtime/module_state.h"
#include "runtime/ref.h"

namespace vornlex {

inline constexpr char kFileName[] = "Vornlex\\helper\\_json";
inline constexpr char kSourceName[] = "build\\Vornlex\\helper\\_json";

// What a failure site reports: the failing function's qualified name, the
// site's location number (its line in the implementation, which tells two
// failure sites on one cited line apart; 0 means none), and the cited line.
struct ErrorSite {
  const char* function_name;
  int location;
  int line;
  const char* file_name;
};

// The one mechanism that gives a failure site its location number: the line
// of the implementation where the site stands. Keep one site per line.
#define VORNLEX_ERROR_SITE(function_name, line) \
  (::vornlex::ErrorSite{(function_name), __LINE__, (line), ::vornlex::kFileName})

// Appends an entry to the pending exception's traceback. Never raises on its
// own account and never replaces the pending exception.
[[gnu::cold]] void AddTraceback(const ErrorSite& site);

// The location number to show, or 0 to hide it, as cython_runtime's
// cline_in_traceback says. Runs with no exception pending (the caller sets
// the reported one aside) and discards whatever consulting the option raised.
int ResolveLocationNumber(int location);

// A new empty code object named for the entry, or null with an error set.
Ref MakeTracebackCode(const char* function_name, int location, int line, const char* file_name);


}  // namespace vornlex
