"""Imports that fail in the body at each of its steps, run many times, then a
successful one (test_leaks).

Arguments: the measured rounds and the warm-up rounds. Prints the growth
(the smaller of two measured windows) as JSON.
"""
import json, sys

from leak_measure import measure
import types
import pathlib, decimal

ROUNDS, WARM = int(sys.argv[1]), int(sys.argv[2])
real = {name: sys.modules[name] for name in ("json", "decimal")}

class Refused(Exception):
    pass

class RefusingMeta(type):
    # Refuses to make the module's class: the body fails at its last step
    # for MyJSONEncoder, with the function object already made.
    def __new__(meta, name, bases, namespace):
        if name == "MyJSONEncoder":
            raise Refused("no class")
        return type.__new__(meta, name, bases, namespace)

no_encoder = types.ModuleType("json")
refusing = types.ModuleType("json")
refusing.JSONEncoder = RefusingMeta("JSONEncoder", (), {})
no_decimal = types.ModuleType("decimal")
# Where the body fails, what it raises, and the module table entries then.
FAILURES = [
    (10, ImportError, "import of json halted; None in sys.modules", {"json": None}),
    (12, ImportError, "cannot import name Decimal", {"decimal": no_decimal}),
    (14, AttributeError, "module 'json' has no attribute 'JSONEncoder'", {"json": no_encoder}),
    (14, Refused, "no class", {"json": refusing}),
]

def failed_imports():
    for line, error, message, entries in FAILURES:
        sys.modules.update(entries)
        try:
            import Vornlex.helper._json
        except error as e:
            assert str(e) == message, str(e)
            lines, tb = [], e.__traceback__
            while tb is not None:
                if tb.tb_frame.f_code.co_filename == "Vornlex\\helper\\_json":
                    lines.append(tb.tb_lineno)
                tb = tb.tb_next
            assert lines == [line], (line, lines)
            del e
        else:
            raise AssertionError("the import did not fail")
        finally:
            sys.modules.update(real)
    # From 3.10 the host's method cache picks its slot by the address of the
    # attribute name and keeps a reference to the name until another lookup
    # takes the slot. Each import makes the module's name strings anew; under
    # an allocator that reuses no address for a while (the sanitizer's, with
    # PYTHONMALLOC=malloc) they fill slot after slot, some 300 bytes per
    # import up to the cache's 4096 entries. Cleared here, that is left out
    # of the measure while a reference the import kept still shows.
    sys._clear_type_cache()

failed_imports()
registry = sys.modules["_cython_0_29_28"]
probes = {"json stand-in": no_encoder, "refusing json": refusing, "json": real["json"],
          "JSONEncoder": real["json"].JSONEncoder,
          "refusing JSONEncoder": refusing.JSONEncoder, "pathlib": pathlib,
          "Decimal": decimal.Decimal, "builtins": sys.modules["builtins"],
          "cython_runtime": sys.modules["cython_runtime"], "registry": registry,
          "shared type": registry.cython_function_or_method}
# Failed imports fill some of the host's own caches for a while (3.10 and
# later), whose dicts then resize now and then: one window can show that, a
# leak shows in both.
windows = [measure(failed_imports, probes, ROUNDS, WARM) for _ in range(2)]
result = {key: ({name: min(w[key][name] for w in windows) for name in probes}
                if key == "refs" else min(w[key] for w in windows))
          for key in windows[0]}

import Vornlex.helper._json as m
assert m.Json.encode({"d": decimal.Decimal("1.10")}) == {"d": "1.10"}
assert m.json is real["json"] and m.__test__ == {}
print(json.dumps(result))
