// From 3.12: whether sys.monitoring tools have events set (declared in
// host_compat.h). The interpreter keeps its monitors in its own internal
// state, which only the host's internal headers describe; this unit alone
// includes them, and includes nothing of the runtime's, so that no inline
// function of the runtime is compiled here against the host's core-mode
// definitions.
#define Py_BUILD_CORE 1
#include <Python.h>

#if PY_VERSION_HEX >= 0x030C0000
#if PY_VERSION_HEX < 0x030D0000
// 3.12's internal atomics header is C-only with the standard atomics; its
// fallback has the same layout (a plain int or pointer in a struct).
#undef HAVE_STD_ATOMIC
#endif
#include <internal/pycore_interp.h>

#include <cstdint>
#include <cstring>

namespace vornlex {
namespace host {

bool MonitoringActive(PyObject* const* codes, Py_ssize_t count) {
  static_assert(sizeof(_Py_GlobalMonitors) == _PY_MONITORING_UNGROUPED_EVENTS,
                "one byte of tool bits per event");
  static constexpr std::uint8_t kNone[_PY_MONITORING_UNGROUPED_EVENTS] = {};
  const PyInterpreterState* interp = PyInterpreterState_Get();
  if (std::memcmp(interp->monitors.tools, kNone, sizeof(kNone)) != 0) return true;
  for (Py_ssize_t i = 0; i < count; ++i) {
    const _PyCoMonitoringData* data = reinterpret_cast<PyCodeObject*>(codes[i])->_co_monitoring;
    if (data && std::memcmp(data->local_monitors.tools, kNone, _PY_MONITORING_LOCAL_EVENTS) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace host
}  // namespace vornlex
#endif
