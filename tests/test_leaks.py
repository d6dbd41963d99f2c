"""Repeated calls leave nothing behind.

Each path runs many times after a warm-up, in a fresh interpreter. Across the
measured runs the reference counts of the objects handed in and of the
globals that each call fetches stay the same (neither grow nor drop),
and so do the number of objects the collector tracks, the number of blocks
the object allocator holds (under the plain allocator that count is not
kept), the memory traced after a collection and the peak of traced memory.
A leak of one small object per call shows up as a growth of many times the
slack allowed here.
"""
import json
import sys
import unittest

from support import SANITIZED, run_fresh

ROUNDS = 1500 if SANITIZED else 4000
WARM = 200

# Fixed allowances for the host's own bookkeeping; a leak of one reference
# or one small block per run exceeds each of them many times over.
REF_SLACK = 0
OBJECT_SLACK = 10
BLOCK_SLACK = 60
TRACED_SLACK = 16 * 1024
PEAK_SLACK = 24 * 1024

MEASURE = r'''
import gc, json, sys, tracemalloc

def measure(op, probes, rounds, warm):
    """Runs op warm times, then rounds times under measurement; returns the
    growth of each quantity over the measured runs."""
    for _ in range(warm):
        op()
    gc.collect()
    refs = [sys.getrefcount(p) for p in probes.values()]
    objects = len(gc.get_objects())
    blocks = sys.getallocatedblocks()
    tracemalloc.start()
    op()
    gc.collect()
    traced, peak = tracemalloc.get_traced_memory()
    for _ in range(rounds):
        op()
    gc.collect()
    traced_after, peak_after = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    gc.collect()
    refs_after = [sys.getrefcount(p) for p in probes.values()]
    return {
        "refs": {name: after - before
                 for name, before, after in zip(probes, refs, refs_after)},
        "objects": len(gc.get_objects()) - objects,
        "blocks": sys.getallocatedblocks() - blocks if blocks else 0,
        "traced": traced_after - traced,
        "peak": peak_after - peak,
    }
'''

CALLS = MEASURE + r'''
import _testcapi
from decimal import Decimal
from pathlib import Path
import Vornlex.helper._json as m

ROUNDS, WARM = int(sys.argv[1]), int(sys.argv[2])
enc = m.MyJSONEncoder()
f = m.MyJSONEncoder.__dict__["default"]
d, p = Decimal("1.10"), Path("a/b")
value = {"d": d, "p": p, "types": [int, str], "n": [1, 2.5, None], "pair": (d, p)}
expected = {"d": "1.10", "p": "a/b", "types": ["<class 'int'>", "<class 'str'>"],
            "n": [1, 2.5, None], "pair": ["1.10", "a/b"]}
a, b, s = object(), object(), {1, 2}
marker, name, qualname = object(), "renamed", "Renamed.qual"
results = {}

def expect_type_error(call, message):
    try:
        call()
    except TypeError as e:
        assert str(e) == message, str(e)
    else:
        raise AssertionError("no TypeError")

def encode_ok():
    assert m.Json.encode(value) == expected

def encode_failing():
    expect_type_error(lambda: m.Json.encode(s), "Object of type set is not JSON serializable")

def binding_errors():
    expect_type_error(lambda: m.Json.encode(a, b),
                      "encode() takes exactly 2 positional arguments (3 given)")
    expect_type_error(lambda: enc.default(a, bogus=b),
                      "default() got an unexpected keyword argument 'bogus'")
    expect_type_error(lambda: m.Json.encode(a, obj=b),
                      "encode() got multiple values for keyword argument 'obj'")
    # Passed from native code, so that the dict reaches the module's own
    # binding on every series (from 3.9 the interpreter checks the names of
    # keywords spelled in Python itself).
    expect_type_error(lambda: _testcapi.pyobject_fastcalldict(
                          m.Json.__dict__["encode"].__func__, (m.Json,), {"obj": a, 1: b}),
                      "encode() keywords must be strings")
    expect_type_error(lambda: enc.default(self=a),
                      "default() takes exactly 2 positional arguments (1 given)")

def hook_calls():
    assert enc.default(d) == "1.10"
    assert enc.default(p) == "a/b"
    assert enc.default(int) == "<class 'int'>"
    expect_type_error(lambda: enc.default(a), "Object of type object is not JSON serializable")

def attributes():
    f.__doc__ = marker
    assert f.__doc__ is marker
    del f.__doc__
    f.__name__ = name
    assert f.__name__ is name
    f.__name__ = "default"
    f.__qualname__ = qualname
    assert f.__qualname__ is qualname and f.__reduce__() is qualname
    assert repr(f).startswith("<cyfunction Renamed.qual at ")
    f.__qualname__ = "MyJSONEncoder.default"
    f.__dict__ = {"k": marker}
    assert f.k is marker
    f.__dict__ = {}
    f.extra = marker
    del f.extra
    f.__defaults__ = (marker,)
    assert f.__defaults__ == (marker,)
    del f.__defaults__
    f.__kwdefaults__ = {"k": marker}
    del f.__kwdefaults__
    f.__annotations__ = {"a": marker}
    f.__annotations__ = None
    module = f.__module__
    f.__module__ = marker
    f.__module__ = module
    for attr, value, message in (
            ("__name__", marker, "__name__ must be set to a string object"),
            ("__qualname__", marker, "__qualname__ must be set to a string object"),
            ("__dict__", [marker], "setting function's dictionary to a non-dict")):
        expect_type_error(lambda: setattr(f, attr, value), message)
    assert f.__globals__ is m.__dict__ and f.__self__ is None and f.__closure__ is None
    assert f.__code__.co_firstlineno == 15

# The traceback code objects are cached once made; frames that leak would
# hold on to them and to the module dict.
try:
    m.Json.encode(s)
except TypeError as e:
    codes = []
    tb = e.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == "Vornlex\\helper\\_json":
            codes.append(tb.tb_frame.f_code)
        tb = tb.tb_next
    del e, tb
assert len(codes) == 2, codes

# Besides what each path is handed, the globals and attributes that the
# module's code fetches on every call: a leaked or over-released reference to
# any of them shows here.
common = {"module dict": m.__dict__, "MyJSONEncoder": m.MyJSONEncoder, "Json": m.Json,
          "default function": f, "json": m.json, "pathlib": m.pathlib, "Decimal": m.Decimal,
          "Path": m.pathlib.Path, "loads": m.json.loads, "dumps": m.json.dumps,
          "JSONEncoder": m.json.JSONEncoder,
          "JSONEncoder.default": m.json.JSONEncoder.__dict__["default"]}
paths = {
    "successful encode": (encode_ok, dict(common, value=value, decimal=d, path=p)),
    "failing encode": (encode_failing, dict(common, set=s, encode_code=codes[0],
                                            default_code=codes[1])),
    "binding errors": (binding_errors, dict(common, first=a, second=b, encoder=enc)),
    "hook calls": (hook_calls, dict(common, decimal=d, path=p, plain=a, encoder=enc)),
    "function attributes": (attributes, dict(common, marker=marker, name=name,
                                             qualname=qualname, code=f.__code__)),
}
for label, (op, probes) in paths.items():
    results[label] = measure(op, probes, ROUNDS, WARM)
print(json.dumps(results))
'''

FAILED_IMPORTS = MEASURE + r'''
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
'''

# Json.encode by its direct conversion, and by the round trip after the
# conversion declined: at the start, and after it had converted most of the
# value (its partial results must all be released).
ENCODE_ROUTES = MEASURE + r'''
import enum
from decimal import Decimal
from pathlib import Path
import Vornlex.helper._json as m

ROUNDS, WARM = int(sys.argv[1]), int(sys.argv[2])

class Colour(enum.IntEnum):
    RED = 1

d, p, key = Decimal("1.10"), Path("a/b"), "k\u00e9"
body = {"d": d, "p": p, "types": [int, str], "n": [1, 2.5, None, float("nan")], key: (d, p),
        7: -0.0, None: True}
expected = {"d": "1.10", "p": "a/b", "types": ["<class 'int'>", "<class 'str'>"],
            "n": [1, 2.5, None, float("nan")], key: ["1.10", "a/b"], "7": -0.0, "null": True}
direct, at_start, at_end = [body], Colour.RED, [body, [Colour.RED]]

from support import same

def encode_direct():
    assert same(m.Json.encode(direct), [expected])

def encode_declined():
    assert same(m.Json.encode(at_start), 1)
    assert same(m.Json.encode(at_end), [expected, [1]])

probes = {"body": body, "decimal": d, "path": p, "key": key, "colour": at_start,
          "Json": m.Json, "MyJSONEncoder": m.MyJSONEncoder}
results = {"direct": measure(encode_direct, probes, ROUNDS, WARM),
           "declined": measure(encode_declined, probes, ROUNDS // 2, WARM)}
print(json.dumps(results))
'''


class RepeatedPathsStayFlat(unittest.TestCase):

    def run_child(self, code, rounds, warm):
        done = run_fresh(code, args=(str(rounds), str(warm)))
        self.assertEqual(done.returncode, 0, done.stderr[-4000:])
        return json.loads(done.stdout.strip().splitlines()[-1])

    def assert_flat(self, label, growth, sizes=True):
        with self.subTest(path=label):
            self.assertEqual({k: v for k, v in growth["refs"].items() if abs(v) > REF_SLACK},
                             {}, "reference counts changed")
            self.assertLessEqual(growth["objects"], OBJECT_SLACK, "tracked objects grew")
            self.assertLessEqual(growth["blocks"], BLOCK_SLACK, "allocated blocks grew")
            if sizes:
                self.assertLessEqual(growth["traced"], TRACED_SLACK, "traced memory grew")
                self.assertLessEqual(growth["peak"], PEAK_SLACK, "peak memory grew")

    def test_calls(self):
        results = self.run_child(CALLS, ROUNDS, WARM)
        self.assertEqual(len(results), 5)
        for label, growth in results.items():
            self.assert_flat(label, growth)

    def test_direct_and_declined_encode(self):
        # 100,000 calls each way (two declined calls per round).
        rounds = 20000 if SANITIZED else 100000
        results = self.run_child(ENCODE_ROUTES, rounds, WARM)
        self.assertEqual(sorted(results), ["declined", "direct"])
        for label, growth in results.items():
            self.assert_flat(label, growth)

    def test_failed_imports_then_a_successful_one(self):
        # A round of four imports is much heavier than a call: fewer rounds
        # show the same.
        growth = self.run_child(FAILED_IMPORTS, ROUNDS // 40, 300)
        # From 3.12, with the sanitizer runtime preloaded, the host's own
        # import of an extension module keeps some 40 to 160 bytes more per
        # import (the same with the plain build's module), so the memory
        # sizes are the plain build's to check there.
        sizes = not (SANITIZED and sys.version_info >= (3, 12))
        self.assert_flat("failed import", growth, sizes)


if __name__ == "__main__":
    unittest.main()
