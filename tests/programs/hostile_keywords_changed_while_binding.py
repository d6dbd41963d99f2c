"""A call whose second parameter's lookup compares a colliding key, whose
__eq__ removes the first parameter's value from the caller's dict after
binding found it (test_hostile).

Argument: the function called, default or encode. Prints the outcome as JSON.
"""
import json, sys

from hostile_support import outcome

import Vornlex.helper._json as m
FIRST = {"default": "self", "encode": "cls"}[sys.argv[1]]
kwargs = {}
class Key(str):
    def __eq__(self, other):
        kwargs.pop(FIRST, None)
        return str.__eq__(self, other)
    __hash__ = str.__hash__
class Plain:
    pass
# Held by the dict alone, so that removing it releases it.
if FIRST == "self":
    kwargs["self"] = m.MyJSONEncoder()
    call = lambda: m.MyJSONEncoder.__dict__['default'](**kwargs)
else:
    kwargs["cls"] = m.Json
    call = lambda: m.Json.__dict__['encode'].__func__(**kwargs)
kwargs[Key("obj")] = Plain()
print(json.dumps(outcome(call)))
