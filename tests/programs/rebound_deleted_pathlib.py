"""The module's pathlib global deleted, found in builtins, refused by builtins
and put back (test_helpers). Prints {case: result} as JSON.
"""
import builtins, decimal, json, pathlib
from rebound_prelude import encoder, failure, mod

out = {}
del mod.pathlib
out["path"] = failure(lambda: encoder.default(pathlib.Path("x")))
out["decimal"] = failure(lambda: encoder.default(decimal.Decimal("1")))
out["type object"] = encoder.default(int)
out["encode"] = failure(lambda: mod.Json.encode([pathlib.Path("x")]))
builtins.pathlib = pathlib
out["from builtins"] = encoder.default(pathlib.Path("x"))
del builtins.pathlib
def refuse(name):
    raise LookupError("builtins refused " + name)
builtins.__getattr__ = refuse
out["builtins raise"] = failure(lambda: encoder.default(pathlib.Path("x")))
del builtins.__getattr__
mod.pathlib = pathlib
out["restored"] = encoder.default(pathlib.Path("x"))

print(json.dumps(out))
