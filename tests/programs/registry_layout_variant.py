"""An import that meets a native type in the registry that differs from the
function record in one layout field (made by the function probe): it is
refused and left in place, and the record's own layout is adopted.

Argument: a JSON object of the fields that differ, as the probe's
layout_variant takes them ({} for none); its "base" is "object", or the name
of a class statement's class to make with nothing of its own. Prints a dict
literal of the outcome.
"""
import json, sys, traceback
from decimal import Decimal
import _function_probe
registry = sys.modules["_cython_0_29_28"]
fields = json.loads(sys.argv[1])
if fields.get("base") == "object":
    fields["base"] = object
elif "base" in fields:
    fields["base"] = type(fields["base"], (), {"__slots__": ()})
variant = _function_probe.layout_variant(**fields)
registry.cython_function_or_method = variant
try:
    import Vornlex.helper._json as m
except Exception as e:
    outcome = (type(e).__name__, str(e))
    entries = len([f for f in traceback.extract_tb(e.__traceback__)
                   if f.filename == "Vornlex\\helper\\_json"])
    kept = registry.cython_function_or_method is variant
    print(repr({"error": outcome, "entries": entries, "kept": kept,
                "listed": "Vornlex.helper._json" in sys.modules}))
else:
    default = m.MyJSONEncoder.__dict__["default"]
    print(repr({"adopted": type(default) is variant,
                "calls": (m.MyJSONEncoder().default(Decimal("2")),
                          m.Json.encode({"d": Decimal("1.5")}))}))
