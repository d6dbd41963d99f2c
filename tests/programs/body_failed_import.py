"""Breaks one import of the body, imports the module, reports what the failure
left, then mends the import and imports again (test_body). The failed
module's dict is reached through the globals of the frame of its traceback
entry.

Arguments: the body's names as a JSON list, and what is broken: json (it
cannot be imported) or Decimal (the decimal module has none). Prints the
report as JSON.
"""
import gc, json, sys, weakref

FILE = "Vornlex\\helper\\_json"
BODY_NAMES = json.loads(sys.argv[1])
BROKEN = sys.argv[2]

def entries(tb):
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == FILE:
            yield tb
        tb = tb.tb_next

if BROKEN == "json":
    real_json = sys.modules["json"]
    sys.modules["json"] = None
else:
    import decimal
    kept = decimal.Decimal
    del decimal.Decimal
try:
    import Vornlex.helper._json
except ImportError as exc:
    error = exc
else:
    raise SystemExit("the import did not fail")
own = list(entries(error.__traceback__))
failed = own[0].tb_frame.f_globals
report = {
    "error": [type(error).__name__, str(error)],
    "chained": [repr(error.__cause__), repr(error.__context__)],
    "entries": [[tb.tb_frame.f_code.co_name, tb.tb_lineno] for tb in own],
    "bound": [name for name in BODY_NAMES if name in failed],
    "bound modules are the real ones": all(
        failed[name] is sys.modules[name] for name in ("json", "pathlib") if name in failed),
}

class Sentinel:
    pass

sentinel = Sentinel()
failed["sentinel"] = sentinel
released = weakref.ref(sentinel)
del sentinel, failed, own, error
if BROKEN == "json":
    sys.modules["json"] = real_json
else:
    decimal.Decimal = kept
import Vornlex.helper._json as mod
report["retry"] = mod.Json.encode([mod.Decimal("1.10"), mod.pathlib.Path("a")])
report["retry binds"] = [name for name in BODY_NAMES if name in vars(mod)]
gc.collect()
report["failed dict released"] = released() is None
print(json.dumps(report))
