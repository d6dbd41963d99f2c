"""Failures at sites that share a line of the body: an import refused while it
stores default, and default's and encode's binding errors (test_tracebacks).
Prints a dict literal of the reports and which code objects were reused.
"""
import sys, traceback, types
from traceback_prelude import FILE, failed_import, report


import json

class Refused(Exception):
    pass

class RefusingNamespace(dict):
    def __setitem__(self, key, value):
        if key == "default":
            raise Refused("no default here")
        super().__setitem__(key, value)

class Meta(type):
    @classmethod
    def __prepare__(meta, name, bases):
        return RefusingNamespace()

stand_in = types.ModuleType("json")
stand_in.JSONEncoder = Meta("JSONEncoder", (), {})
sys.modules["json"] = stand_in
failures = [failed_import()]
sys.modules["json"] = json
import Vornlex.helper._json as m
enc = m.MyJSONEncoder()

def binding_error(call):
    try:
        call()
    except TypeError as e:
        return e
    raise AssertionError("no TypeError")

failures.append(binding_error(lambda: enc.default(1, bogus=2)))
failures.append(binding_error(lambda: enc.default()))
failures.append(binding_error(lambda: m.Json.encode(1, 2)))
codes = [next(frame.f_code for frame, _ in traceback.walk_tb(e.__traceback__)
              if frame.f_code.co_filename == FILE) for e in failures]
print(repr({"reports": [report(e) for e in failures],
            "default code reused": codes[1] is codes[2],
            "init code kept apart": codes[0] is not codes[1]}))
