"""An object of the round trip changed in place before the process's first
call, then repaired in place (test_direct_conversion): only the watch of
the object itself sees the repair.

Argument: "dumps default" (json.dumps's sort_keys default True) or "encode
code" (JSONEncoder.encode's code another function's). Prints [the first
call's route, the route once repaired].
"""
import json, sys
from sealed_prelude import mod, route

defaults = json.dumps.__kwdefaults__
encode = json.JSONEncoder.encode
code = encode.__code__
CHANGES = {
    "dumps default": (lambda: defaults.__setitem__("sort_keys", True),
                      lambda: defaults.__setitem__("sort_keys", False)),
    "encode code": (lambda: setattr(encode, "__code__", (lambda self, o: "null").__code__),
                    lambda: setattr(encode, "__code__", code)),
}
change, repair = CHANGES[sys.argv[1]]
change()
mod.Json.encode([1.5, {"b": 1, "a": 2}])
facts = [route()]
repair()
mod.Json.encode([1.5, {"b": 1, "a": 2}])
facts.append(route())
print(facts)
