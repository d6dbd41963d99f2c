"""The module's main paths, run under memcheck (test_valgrind): a failed import
(the body finds no JSONEncoder) and the real one, round trips, the hook,
failing calls with their traceback entries (location numbers hidden and
shown), binding errors, the function objects' attributes, collection and the
release of a function object. Prints "paths done" at its end.
"""
import gc, json, sys, types, weakref, _testcapi
from decimal import Decimal
from pathlib import Path

# A failed import (the body finds no JSONEncoder), then the real one.
sys.modules["json"] = types.ModuleType("json")
try:
    import Vornlex.helper._json
except AttributeError:
    pass
else:
    raise AssertionError("the first import did not fail")
sys.modules["json"] = json
import Vornlex.helper._json as m

enc = m.MyJSONEncoder()
value = {"d": Decimal("1.10"), "p": Path("a/b"), "t": [str, int, float, bool],
         "n": [1, 2.5, None, True], "pair": (1, 2), 3: {"x": Decimal("-0")}}
for _ in range(3):
    assert m.Json.encode(value)["d"] == "1.10"
    assert m.Json.encode(obj=value)["pair"] == [1, 2]
    assert enc.default(Decimal("2.5")) == "2.5" and enc.default(int) == "<class 'int'>"
    assert m.MyJSONEncoder.default(enc, Path("x")) == "x"

def fails(call, kind):
    try:
        call()
    except kind as e:
        return e
    raise AssertionError("no %s" % kind.__name__)

runtime = sys.modules["cython_runtime"]
for shown in (False, True, False):
    runtime.cline_in_traceback = shown
    fails(lambda: m.Json.encode({1, 2}), TypeError)
    fails(lambda: enc.default(object()), TypeError)
# The direct conversion declines after converting most of the value.
fails(lambda: m.Json.encode([value, {1, 2}]), TypeError)
fails(lambda: m.Json.encode(), TypeError)
fails(lambda: m.Json.encode(1, 2), TypeError)
fails(lambda: m.Json.encode(5, obj=6), TypeError)
fails(lambda: m.Json.encode(5, bogus=6), TypeError)
fails(lambda: m.Json.encode(**{"obj": 5, 1: 2}), TypeError)
fails(lambda: enc.default(self=enc), TypeError)

class Key(str):
    pass

class Kwargs(dict):
    pass

f = m.MyJSONEncoder.__dict__["default"]
assert m.Json.encode(**{Key("obj"): Decimal("1.5")}) == "1.5"
assert _testcapi.pyobject_fastcalldict(f, (enc,), Kwargs(obj=Decimal("1.5"))) == "1.5"
fails(lambda: _testcapi.pyobject_fastcalldict(f, (enc,), Kwargs({"obj": 1, 2: 3})), TypeError)

reads = (f.__name__, f.__qualname__, f.__doc__, f.__dict__, f.__module__, f.__globals__,
         f.__code__, f.__defaults__, f.__kwdefaults__, f.__annotations__, f.__self__,
         f.__closure__, f.func_name, f.func_dict, repr(f), f.__reduce__())
f.__doc__ = "doc"; del f.__doc__
f.__name__ = "renamed"; f.__name__ = "default"
f.__defaults__ = (1,); del f.__defaults__
f.__annotations__ = {"a": 1}; f.__annotations__ = None
f.extra = 1; del f.extra
fails(lambda: setattr(f, "__name__", 5), TypeError)

saved = m.json
del m.json
fails(lambda: m.Json.encode(5), NameError)
m.json = saved

# Collection walks the function objects; then one of them is released
# through a reference cycle and a weak reference.
gc.collect()
f.cycle = f
probe = weakref.ref(f)
del f, reads
del m.MyJSONEncoder.default
gc.collect()
assert probe() is None
print("paths done")
