"""Set before the first call, a function of the shared type that is not the
module's hook (Json.encode itself) becomes MyJSONEncoder.default
(test_direct_conversion).

No arguments. The round trip calls it, and it recurses: prints "round trip"
once the RecursionError comes.
"""
import decimal
import Vornlex.helper._json as mod
other = vars(mod.Json)["encode"].__func__
mod.MyJSONEncoder.default = other
try:
    mod.Json.encode([1, decimal.Decimal("1")])
except RecursionError:
    print("round trip")
