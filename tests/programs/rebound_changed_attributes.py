"""The hook's and encode's attribute reads after the sites have read them once
(test_helpers): changed classes, bases, library attributes, module
properties and colliding dict keys, every change seen in the next call.
Prints {case: result} as JSON.
"""
import json, pathlib
from rebound_prelude import encoder, failure, mod

out = {}
import types
original = json.JSONEncoder
class Base(json.JSONEncoder):
    def default(self, obj):
        return "base"
class Sub(Base):
    pass
json.JSONEncoder = Sub
out["replaced class"] = [encoder.default({1}), encoder.default({1})]
Base.default = lambda self, obj: "changed base"
out["changed base"] = encoder.default({1})
Sub.default = lambda self, obj: "own"
out["own"] = encoder.default({1})
del Sub.default
out["deleted own"] = encoder.default({1})
Sub.__bases__ = (original,)
out["rebased"] = failure(lambda: encoder.default({1}))
class Meta(type):
    @property
    def default(cls):
        return lambda self, obj: "from the metaclass"
json.JSONEncoder = Meta("Metered", (Base,), {})
out["metaclass"] = encoder.default({1})
json.JSONEncoder = original

saved_path = pathlib.Path
pathlib.Path = int
out["replaced Path"] = encoder.default(5)
pathlib.Path = saved_path
out["restored Path"] = failure(lambda: encoder.default(5))
saved_loads = json.loads
json.loads = lambda text: "replaced loads"
out["replaced loads"] = mod.Json.encode(1)
json.loads = saved_loads

class Counting(types.ModuleType):
    reads = 0
    @property
    def JSONEncoder(self):
        Counting.reads += 1
        return original
# The class's property comes before the dict's entry of the same name.
counting = Counting("json")
vars(counting)["JSONEncoder"] = original
mod.json = counting
for _ in range(3):
    failure(lambda: encoder.default({1}))
out["property reads"] = Counting.reads
bare = types.ModuleType.__new__(types.ModuleType)
mod.json = bare
out["uninitialised module"] = failure(lambda: encoder.default({1}))[:2]
out["its own message"] = failure(lambda: bare.JSONEncoder)[:2]
mod.json = json

# A key that runs code when compared, put before JSONEncoder in the probe
# order of json's dict: every read of json.JSONEncoder compares it.
class Colliding:
    compared = 0
    def __hash__(self):
        return hash("JSONEncoder")
    def __eq__(self, other):
        Colliding.compared += 1
        return False
namespace = vars(json)
namespace[Colliding()] = namespace.pop("JSONEncoder")
namespace["JSONEncoder"] = original
# A lookup may meet it more than once, as the probe order goes.
Colliding.compared = 0
for _ in range(3):
    json.JSONEncoder
out["compared by Python"] = Colliding.compared
Colliding.compared = 0
for _ in range(3):
    failure(lambda: encoder.default({1}))
out["compared"] = Colliding.compared

print(json.dumps(out))
