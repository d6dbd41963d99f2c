"""The module's call paths run many times (test_leaks): a successful and a
failing encode, binding errors, hook calls and function attribute changes,
each measured with the references it is handed and the globals it fetches.

Arguments: the measured rounds and the warm-up rounds. Prints
{path: growth} as JSON.
"""
import json, sys

from leak_measure import measure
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
