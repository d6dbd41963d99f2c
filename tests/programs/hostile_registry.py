"""An import that meets an odd registry module in the module table, then a
successful one (test_hostile).

Argument: the registry entry: "not a module", "module whose attribute access
raises", "module without a dict" or "module whose attribute access raises
AttributeError". Prints what the first import gave and what the registry
holds afterwards as JSON.
"""
import json, sys
from decimal import Decimal

from hostile_support import Boom, outcome

import types
name = "_cython_0_29_28"
case = sys.argv[1]
if case == "not a module":
    sys.modules[name] = 5
elif case == "module whose attribute access raises":
    class Refusing(types.ModuleType):
        def __getattribute__(self, attribute):
            raise Boom(attribute)
    sys.modules[name] = Refusing(name)
elif case == "module without a dict":
    sys.modules[name] = types.ModuleType.__new__(types.ModuleType)
elif case == "module whose attribute access raises AttributeError":
    class Absent(types.ModuleType):
        def __getattr__(self, attribute):
            raise AttributeError("absent " + attribute)
    sys.modules[name] = Absent(name)
first = outcome(lambda: __import__("Vornlex.helper._json"))
registry = sys.modules[name]
if case == "module whose attribute access raises":
    sys.modules[name] = types.ModuleType(name)
import Vornlex.helper._json as m
shared = type(m.MyJSONEncoder.__dict__["default"])
print(json.dumps({
    "first import": first[0] if first[0] == "ok" else first,
    "registry is a module": isinstance(sys.modules[name], types.ModuleType),
    "registered": sys.modules[name].__dict__.get("cython_function_or_method") is shared,
    "works": m.Json.encode(Decimal("1.5")),
}))
