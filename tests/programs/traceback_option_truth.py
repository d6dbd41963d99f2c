"""Imports that fail with json blocked, with the location-number option set to
values of every kind of truth (or removed) in turn (test_tracebacks). Prints
a dict literal {case: report}.
"""
import sys, types
from traceback_prelude import failed_import, report


runtime = types.ModuleType("cython_runtime")
sys.modules["cython_runtime"] = runtime
sys.modules["json"] = None

class Truth:
    def __init__(self, value):
        self.value = value
    def __bool__(self):
        return self.value

class NoTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth value")

MISSING = object()
cases = [("True", True), ("False", False), ("1", 1), ("0", 0), ("missing", MISSING),
         ("True again", True), ("'x'", "x"), ("''", ""), ("[]", []),
         ("truthy object", Truth(True)), ("falsy object", Truth(False)),
         ("truth test raises", NoTruth())]
results = {}
for label, value in cases:
    if value is MISSING:
        runtime.__dict__.pop("cline_in_traceback", None)
    else:
        runtime.cline_in_traceback = value
    results[label] = report(failed_import())
    # A missing option is written back as False; a present one is left alone.
    after = runtime.__dict__.get("cline_in_traceback", MISSING)
    results[label]["option kept"] = after is (False if value is MISSING else value)
print(repr(results))
