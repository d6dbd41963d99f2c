"""Python code run while the shared type is fetched executes a second module
object: that execution is refused, and the second object is released with
nothing of it kept. Prints a dict literal of the outcomes.

Argument: the registry's hook that runs the nested execution, get (the
attribute read) or set (the attribute write).
"""
import gc, importlib.util, sys, types, weakref
from decimal import Decimal
from reentrant_prelude import outcome

HOOK = sys.argv[1]

class Registry(types.ModuleType):
    nested = None
    def run_nested(self):
        if Registry.nested is None:
            Registry.nested = "running"
            spec = importlib.util.find_spec("Vornlex.helper._json")
            second = importlib.util.module_from_spec(spec)
            Registry.nested = [outcome(lambda: spec.loader.exec_module(second)),
                               "MyJSONEncoder" in second.__dict__]
            Registry.second = weakref.ref(second)
    def __getattribute__(self, name):
        if HOOK == "get" and name == "cython_function_or_method":
            Registry.run_nested(self)
        return super().__getattribute__(name)
    def __setattr__(self, name, value):
        if HOOK == "set":
            Registry.run_nested(self)
        super().__setattr__(name, value)
sys.modules["_cython_0_29_28"] = Registry("_cython_0_29_28")
import Vornlex.helper._json as m
gc.collect()
print(repr({"nested": Registry.nested, "second released": Registry.second() is None,
            "works": m.Json.encode([Decimal("2.5")])}))
