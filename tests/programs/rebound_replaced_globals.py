"""Module globals of the module replaced by other objects after every lookup
site has read them once (test_helpers): each replacement is seen by the next
call, and so is the original put back. Prints {case: result} as JSON.
"""
import decimal, fractions, json
from rebound_prelude import encoder, failure, mod

out = {}
class Other(json.JSONEncoder):
    def default(self, obj):
        return "other " + type(obj).__name__
original = mod.MyJSONEncoder
mod.MyJSONEncoder = Other
out["replaced encoder"] = mod.Json.encode({"tags": {"gift"}})
mod.MyJSONEncoder = original
out["restored encoder"] = failure(lambda: mod.Json.encode({1}))

mod.Decimal = fractions.Fraction
out["replaced Decimal"] = [encoder.default(fractions.Fraction(1, 3)),
                           failure(lambda: encoder.default(decimal.Decimal("1")))]
mod.Decimal = decimal.Decimal

class FakeJson:
    JSONEncoder = json.JSONEncoder
    def __init__(self):
        self.fetched = []
    def __getattribute__(self, name):
        if name in ("loads", "dumps", "JSONEncoder"):
            object.__getattribute__(self, "fetched").append(name)
        return object.__getattribute__(self, name)
    def loads(self, text):
        return ["loaded", text]
    def dumps(self, obj, **keywords):
        return "dumped %r with %s" % (obj, sorted((k, v.__name__) for k, v in keywords.items()))
fake = FakeJson()
mod.json = fake
out["replaced json"] = mod.Json.encode(7)
out["hook with replaced json"] = failure(lambda: encoder.default({1}))
mod.json = json
out["fetched"] = object.__getattribute__(fake, "fetched")
out["restored json"] = mod.Json.encode((decimal.Decimal("4.0"),))

del mod.MyJSONEncoder
out["deleted encoder"] = failure(lambda: mod.Json.encode(1))

print(json.dumps(out))
