"""Imports that fail with json blocked, then one that succeeds (test_tracebacks):
the failure's entry, its frame and code object, the option written back and
the code object reused. Prints a dict literal of what it found.
"""
import sys, traceback
from traceback_prelude import FILE, failed_import, report


sys.modules["json"] = None
first = failed_import()
second = failed_import()

def own_frames(e):
    tb, frames = e.__traceback__, []
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == FILE:
            frames.append(tb.tb_frame)
        tb = tb.tb_next
    return frames

frame, = own_frames(first)
last = traceback.extract_tb(first.__traceback__)[-1]
option = sys.modules["cython_runtime"].__dict__.get("cline_in_traceback", "missing")
listed = "Vornlex.helper._json" in sys.modules
del sys.modules["json"]
import json
import Vornlex.helper._json as m
print(repr({
    "first": report(first), "second": report(second),
    "last": (last.name, last.filename, last.lineno),
    "code": (frame.f_code.co_name, frame.f_code.co_firstlineno, frame.f_lineno),
    "globals": frame.f_globals["__name__"],
    "reused": own_frames(second)[0].f_code is frame.f_code,
    "option": repr(option), "listed": listed,
    "retry": m.json is json and sys.modules["Vornlex.helper._json"] is m}))
