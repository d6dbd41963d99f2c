// Type sharing: the function type lives in the registry module
// "_cython_0_29_28" so that every module of the same kind uses one type.
#pragma once

#include <Python.h>

#include "runtime/ref.h"

namespace vornlex {

inline constexpr char kRegistryModule[] = "_cython_0_29_28";

// The registered type of the template's name, adopted when it is laid out
// like the template, or the template itself, readied and registered when the
// registry has none. A new reference, or null with an error set.
Ref FetchSharedType(PyTypeObject* template_type);

}  // namespace vornlex
