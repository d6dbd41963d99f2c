"""A failed import keeps its module dict alive (it is the globals of the
traceback frames); the next exec lets go of it (test_loading). Prints a dict
literal of what it found.
"""
import sys
from loading_slots import FILE


import gc, weakref
class Marker:
    pass

def failed_import():
    try:
        import Vornlex.helper._json
    except ImportError as e:
        return e

sys.modules["json"] = None
error = failed_import()
tb = error.__traceback__
while tb.tb_frame.f_code.co_filename != FILE:
    tb = tb.tb_next
marker = Marker()
tb.tb_frame.f_globals["marker"] = marker
alive = weakref.ref(marker)
del marker, tb, error
gc.collect()
kept = alive() is not None
del sys.modules["json"]
import json
sys.modules["pathlib"] = None
failed_import()
gc.collect()
released = alive() is None
del sys.modules["pathlib"]
import Vornlex.helper._json as m
print(repr({"kept": kept, "released": released, "works": m.Json.encode([1]) == [1]}))
