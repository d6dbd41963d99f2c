"""A failing encode with an odd options module or option value (test_hostile).

Argument: the case: "not a module before the import", "module that refuses
attribute writes", "module without a dict", "option whose truth test raises",
"option key whose comparison raises", "option whose truth test removes it",
"option 1" or "option empty str". Prints the failure's outcome, the option
afterwards and a working encode as JSON.
"""
import json, sys
from decimal import Decimal

from hostile_support import Boom, outcome

class NoTruth:
    def __bool__(self):
        raise Boom("bool")

class Key(str):
    def __eq__(self, other):
        raise Boom("key eq")
    __hash__ = str.__hash__

class Vanishing:
    """True, once: its truth test deletes it from the options module."""
    def __bool__(self):
        del sys.modules["cython_runtime"].cline_in_traceback
        return True

import types
case = sys.argv[1]
if case == "not a module before the import":
    sys.modules["cython_runtime"] = 5
elif case == "module that refuses attribute writes":
    class Guarded(types.ModuleType):
        def __setattr__(self, attribute, value):
            raise Boom("set " + attribute)
        def __getattribute__(self, attribute):
            if attribute == "__dict__":
                return object.__getattribute__(self, attribute)
            raise Boom("get " + attribute)
    sys.modules["cython_runtime"] = Guarded("cython_runtime")
elif case == "module without a dict":
    sys.modules["cython_runtime"] = types.ModuleType.__new__(types.ModuleType)
import Vornlex.helper._json as m
runtime = sys.modules["cython_runtime"]
if case == "option whose truth test raises":
    runtime.cline_in_traceback = NoTruth()
elif case == "option key whose comparison raises":
    # Stored under a colliding key: the options dict lookup itself raises,
    # and so does the write-back of False.
    runtime.__dict__[Key("cline_in_traceback")] = True
elif case == "option whose truth test removes it":
    runtime.cline_in_traceback = Vanishing()
elif case == "option 1":
    runtime.cline_in_traceback = 1
elif case == "option empty str":
    runtime.cline_in_traceback = ""
failed = outcome(lambda: m.Json.encode({1, 2}))
# Read past any colliding key, whose comparison would raise here too.
option = next((v for k, v in runtime.__dict__.items()
               if type(k) is str and k == "cline_in_traceback"), "missing")
print(json.dumps({
    "failure": failed,
    "runtime is a module": isinstance(runtime, types.ModuleType),
    "option afterwards": (option if option in (False, True, 1, "", "missing")
                          else type(option).__name__),
    "works": m.Json.encode(Decimal("1.5")),
}))
