"""An import with no registry module: the import creates it with the shared
function type, the type of both of the module's functions. Prints a dict
literal of what it found.
"""
import sys, types
before = "_cython_0_29_28" in sys.modules
import Vornlex.helper._json as m
registry = sys.modules["_cython_0_29_28"]
shared = registry.cython_function_or_method
print(repr({"before": before, "registry_is_module": type(registry) is types.ModuleType,
            "default": type(m.MyJSONEncoder.__dict__["default"]) is shared,
            "encode": type(m.Json.__dict__["encode"].__func__) is shared,
            "name": shared.__name__}))
