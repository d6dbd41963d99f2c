"""What the sealed-pass programs share (test_direct_sealed): importing it
imports the module and the probe; it gives mod, the probe, route() (the last
call's route and reason), entries(exc) (the module's own traceback entries
of an exception, as [name, line] lists), round_trip(value) (what Json.encode
must give), fresh_paths(n) (paths never converted), warm() (a first call
that sets up the module's check of the library and fills the ABC caches that
a Decimal's comparisons read) and in_sequence(*calls) (calls each, with no
Python code between them).
"""
import decimal, functools, json, pathlib
import _runtime_probe as probe
import Vornlex.helper._json as mod

FILE = "Vornlex\\helper\\_json"


def route():
    return list(probe.last_conversion(mod))


def entries(exc):
    import traceback
    return [[f.name, f.lineno] for f in traceback.extract_tb(exc.__traceback__)
            if f.filename == FILE]


def round_trip(value):
    return json.loads(json.dumps(value, cls=mod.MyJSONEncoder))


def fresh_paths(count):
    return [pathlib.Path("dir%d" % i, "file%d.txt" % i) for i in range(count)]


def warm():
    mod.Json.encode([decimal.Decimal("1.10"), pathlib.Path("w"), int])
    mod.Json.encode([decimal.Decimal("1.10")])


def in_sequence(*calls):
    """Each call's result, made by native code calling each in turn: the
    interpreter takes no step of its own between them."""
    return list(map(functools.partial.__call__, [functools.partial(*c) for c in calls]))
