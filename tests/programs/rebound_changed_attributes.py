"""The hook's and encode's attribute reads after the sites have read them once
(test_helpers): changed classes, bases, library attributes, module
properties, a module class switch, __getattr__, self-giving descriptors and
colliding dict keys (also after a method-cache flush), every change seen in
the next call.
Prints {case: result} as JSON.
"""
import json, pathlib
from rebound_prelude import encoder, failure, mod

out = {}
import gc, types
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

# The module's class becomes one with a property of the name, which comes
# before the dict's entry that the site has read.
class FromProperty(original):
    def default(self, obj):
        return "from the property"
class Switched(types.ModuleType):
    JSONEncoder = property(lambda self: FromProperty)
failure(lambda: encoder.default({1}))
json.__class__ = Switched
out["class switched"] = encoder.default({1})
json.__class__ = types.ModuleType

# A name the module lacks comes from its __getattr__, asked at every read.
asked = []
def module_getattr(name):
    asked.append(name)
    return original
del json.JSONEncoder
json.__getattr__ = module_getattr
for _ in range(3):
    failure(lambda: encoder.default({1}))
out["module __getattr__ asked"] = asked
del json.__getattr__
json.JSONEncoder = original

# A base hook that is a descriptor of another kind, which gives itself: its
# __get__ runs at every read, as in Python's own.
class SelfGiving:
    gets = 0
    def __get__(self, instance, owner):
        SelfGiving.gets += 1
        return self
    def __call__(self, encoder, obj):
        return "self-giving"
saved_default = vars(original)["default"]
original.default = SelfGiving()
out["self-giving"] = [encoder.default({1}) for _ in range(3)]
out["self-giving gets"] = SelfGiving.gets
original.default = saved_default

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

# A key of JSONEncoder's own dict that claims to be "default" once armed, put
# before the base hook in the probe order: a read meets it once the host's
# method cache has lost the class's entry, here to lookups of the name on
# classes of every version tag (from 3.13 a class is cached from its third).
class Claiming:
    armed = False
    def __hash__(self):
        return hash("default")
    def __eq__(self, other):
        return Claiming.armed
own = gc.get_referents(vars(original))[0]
claiming = Claiming()
base_hook = own.pop("default")
own[claiming] = lambda self, obj: "claimed"
own["default"] = base_hook
original.extra = 1  # a change of the class: every cache of it goes
del original.extra
failure(lambda: encoder.default({1}))
Claiming.armed = True
for evicting in [type("Evicting", (), {}) for _ in range(8192)]:
    for _ in range(3):
        getattr(evicting, "default", None)
out["claimed after a flush"] = [encoder.default({1}), json.JSONEncoder.default(encoder, {1})]
Claiming.armed = False
del own[claiming]
original.extra = 1
del original.extra

print(json.dumps(out))
