"""An import that meets an unusable registry entry for the shared function type
(test_registry): it is refused and left in place, and once it is removed the
import registers the module's own type.

Argument: the entry, one of "not a type", "other size", "same size",
"class statement laid out like the record" or "lookup raises". Prints a
dict literal of the outcome.
"""
import struct, sys, traceback, types
WORD = struct.calcsize("P")
registry = types.ModuleType("_cython_0_29_28")
sys.modules["_cython_0_29_28"] = registry

class OtherSize:
    pass

# Same basic size as the function record, but no dict or weak-list slots.
SameSize = type("SameSize", (), {"__slots__": tuple("s%d" % i for i in range(21))})
assert SameSize.__basicsize__ == 23 * WORD and SameSize.__flags__ & (1 << 14)

# Up to 3.10 a class statement can give a type the record's size and slot
# offsets too: the weak-list slot at word 5 and the dict at word 7, then plain
# slots. From 3.11 the host keeps such a class's instance dict (from 3.12 its
# weak list as well) outside the instance, so the offsets differ there.
class WeakAtFive:
    __slots__ = ("a", "b", "c", "__weakref__")

class DictAtSeven(WeakAtFive):
    __slots__ = ("d", "__dict__")

# Plain slots up to the record's size.
padding = 23 - DictAtSeven.__basicsize__ // WORD
RecordLike = type("RecordLike", (DictAtSeven,), {"__slots__": tuple("s%d" % i for i in range(padding))})
assert RecordLike.__basicsize__ == 23 * WORD and RecordLike.__flags__ & (1 << 14)
assert sys.version_info >= (3, 11) or (
    RecordLike.__basicsize__, RecordLike.__weakrefoffset__, RecordLike.__dictoffset__) == (
    23 * WORD, 5 * WORD, 7 * WORD)

def refuse_lookup(name):
    raise LookupError("registry unavailable")

case = sys.argv[1]
if case == "lookup raises":
    registry.__getattr__ = refuse_lookup
else:
    entry = {"not a type": 42, "other size": OtherSize, "same size": SameSize,
             "class statement laid out like the record": RecordLike}[case]
    registry.cython_function_or_method = entry
try:
    import Vornlex.helper._json
except Exception as e:
    error = (type(e).__name__, str(e))
    entries = [f for f in traceback.extract_tb(e.__traceback__)
               if f.filename == "Vornlex\\helper\\_json"]
kept = (registry.__dict__.get("__getattr__") is refuse_lookup if case == "lookup raises"
        else registry.__dict__["cython_function_or_method"] is entry)
listed = "Vornlex.helper._json" in sys.modules
registry.__dict__.pop("__getattr__", None)
registry.__dict__.pop("cython_function_or_method", None)
import Vornlex.helper._json as m
shared = registry.cython_function_or_method
print(repr({"error": error, "entries": len(entries), "kept": kept, "listed": listed,
            "retry": type(m.MyJSONEncoder.__dict__["default"]) is shared
                     and shared.__basicsize__ == 23 * WORD}))
