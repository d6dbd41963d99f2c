"""Imports that fail at three different sites of the body with the
location-number option true (test_tracebacks). Prints a dict literal of the
reports.
"""
import sys, types
from traceback_prelude import failed_import, report


runtime = types.ModuleType("cython_runtime")
runtime.cline_in_traceback = True
sys.modules["cython_runtime"] = runtime
results = []
for name, blocker in (("json", None), ("pathlib", None),
                      ("decimal", types.ModuleType("decimal"))):
    sys.modules[name] = blocker
    results.append(report(failed_import()))
    del sys.modules[name]
import Vornlex.helper._json as m
print(repr({"results": results, "retry": hasattr(m, "Json")}))
