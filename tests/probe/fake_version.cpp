// Preloaded by the loading tests: the host reports the version text held in
// VORNLEX_FAKE_VERSION, so the module's version check can meet a 3.9 or 3.10
// host. Without that variable the host's own text is passed through.
#include <dlfcn.h>

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) const char* Py_GetVersion() {
  if (const char* text = std::getenv("VORNLEX_FAKE_VERSION")) return text;
  using VersionFunction = const char* (*)();
  static const auto host =
      reinterpret_cast<VersionFunction>(dlsym(RTLD_NEXT, "Py_GetVersion"));
  return host ? host() : "";
}
