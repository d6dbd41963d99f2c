"""The function type shared through the registry module: its identity as the
host reports it, and what the import does with each kind of registry entry."""
import ast
import struct
import sys
import types
import unittest

import Vornlex.helper._json as module

from support import check_fresh

REGISTRY = "_cython_0_29_28"
TYPE_NAME = "cython_function_or_method"
WORD = struct.calcsize("P")

Py_TPFLAGS_READY = 1 << 12
Py_TPFLAGS_HAVE_GC = 1 << 14
Py_TPFLAGS_HAVE_VERSION_TAG = 1 << 18
Py_TPFLAGS_VALID_VERSION_TAG = 1 << 19
Py_TPFLAGS_DISALLOW_INSTANTIATION = 1 << 7
Py_TPFLAGS_IMMUTABLETYPE = 1 << 8
# What readying gives a static type that has no creation slot, as the host's
# own frame type shows it: from 3.10 such a type is immutable and refuses
# instantiation; before, nothing.
STATIC_NO_NEW_FLAGS = types.FrameType.__flags__ & (Py_TPFLAGS_DISALLOW_INSTANTIATION
                                                   | Py_TPFLAGS_IMMUTABLETYPE)


def child_facts(testcase, code):
    """Runs code in a fresh interpreter; its last output line is a literal."""
    out = check_fresh(testcase, code)
    return ast.literal_eval(out.strip().splitlines()[-1])


class FunctionTypeTests(unittest.TestCase):
    def setUp(self):
        self.type = type(module.MyJSONEncoder.__dict__["default"])

    def test_is_the_registered_type_of_both_functions(self):
        self.assertIs(getattr(sys.modules[REGISTRY], TYPE_NAME), self.type)
        self.assertIs(type(module.Json.__dict__["encode"].__func__), self.type)

    def test_identity(self):
        t = self.type
        self.assertEqual((t.__name__, t.__qualname__, t.__module__),
                         (TYPE_NAME, TYPE_NAME, "builtins"))
        # The function record: 23 words, the weak-reference list at word 5 and
        # the attribute dict at word 7.
        self.assertEqual((t.__basicsize__, t.__itemsize__, t.__weakrefoffset__, t.__dictoffset__),
                         (23 * WORD, 0, 5 * WORD, 7 * WORD))
        # Readying and the type cache add READY and VALID_VERSION_TAG, and
        # readying what it gives every static type without a creation slot;
        # nothing else beyond GC and the version tag (no BASETYPE, no
        # vectorcall, not a method descriptor, not a heap type).
        self.assertEqual(t.__flags__ & ~(Py_TPFLAGS_READY | Py_TPFLAGS_VALID_VERSION_TAG),
                         Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VERSION_TAG | STATIC_NO_NEW_FLAGS)

    def test_not_instantiable(self):
        with self.assertRaises(TypeError) as caught:
            self.type()
        self.assertEqual(str(caught.exception), "cannot create 'cython_function_or_method' instances")

    def test_not_subclassable(self):
        with self.assertRaises(TypeError) as caught:
            type("Derived", (self.type,), {})
        self.assertEqual(str(caught.exception),
                         "type 'cython_function_or_method' is not an acceptable base type")


class RegistryTests(unittest.TestCase):
    def test_absent_registry_is_created_with_the_type(self):
        facts = child_facts(self, r'''
import sys, types
before = "_cython_0_29_28" in sys.modules
import Vornlex.helper._json as m
registry = sys.modules["_cython_0_29_28"]
shared = registry.cython_function_or_method
print(repr({"before": before, "registry_is_module": type(registry) is types.ModuleType,
            "default": type(m.MyJSONEncoder.__dict__["default"]) is shared,
            "encode": type(m.Json.__dict__["encode"].__func__) is shared,
            "name": shared.__name__}))
''')
        self.assertEqual(facts, {"before": False, "registry_is_module": True, "default": True,
                                 "encode": True, "name": TYPE_NAME})

    REFUSE = r'''
import struct, sys, traceback, types
WORD = struct.calcsize("P")
registry = types.ModuleType("_cython_0_29_28")
sys.modules["_cython_0_29_28"] = registry

class OtherSize:
    pass

# Same basic size as the function record, but no dict or weak-list slots.
SameSize = type("SameSize", (), {"__slots__": tuple("s%%d" %% i for i in range(21))})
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
RecordLike = type("RecordLike", (DictAtSeven,), {"__slots__": tuple("s%%d" %% i for i in range(padding))})
assert RecordLike.__basicsize__ == 23 * WORD and RecordLike.__flags__ & (1 << 14)
assert sys.version_info >= (3, 11) or (
    RecordLike.__basicsize__, RecordLike.__weakrefoffset__, RecordLike.__dictoffset__) == (
    23 * WORD, 5 * WORD, 7 * WORD)

def refuse_lookup(name):
    raise LookupError("registry unavailable")

case = %r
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
'''

    def test_unusable_entries_refused_then_retry_registers(self):
        cases = {
            "not a type": ("TypeError",
                           "Shared Cython type cython_function_or_method is not a type object"),
            "other size": ("TypeError", "Shared Cython type cython_function_or_method "
                                        "has the wrong size, try recompiling"),
            "same size": ("TypeError", "Shared Cython type cython_function_or_method "
                                       "has an incompatible layout, try recompiling"),
            "class statement laid out like the record": (
                "TypeError", "Shared Cython type cython_function_or_method "
                             "has an incompatible layout, try recompiling"),
            "lookup raises": ("LookupError", "registry unavailable"),
        }
        for case, error in cases.items():
            with self.subTest(case=case):
                self.assertEqual(child_facts(self, self.REFUSE % case), {
                    "error": error, "entries": 0, "kept": True, "listed": False,
                    "retry": True})

    LAYOUT = r'''
import sys, traceback
from decimal import Decimal
import _function_probe
registry = sys.modules["_cython_0_29_28"]
fields = %r
if fields.get("base") == "object":
    fields["base"] = object
elif "base" in fields:
    # A class statement's class of that name, with nothing of its own.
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
'''

    def test_native_types_that_differ_in_one_layout_field(self):
        # Each entry is a native type with the record's layout and operations
        # but for one field (or its base); only the record's own layout is
        # adopted.
        size = ("TypeError", "Shared Cython type cython_function_or_method "
                             "has the wrong size, try recompiling")
        layout = ("TypeError", "Shared Cython type cython_function_or_method "
                               "has an incompatible layout, try recompiling")
        record, weak_list, attribute_dict = 23 * WORD, 5 * WORD, 7 * WORD
        cases = [
            ("larger", {"basicsize": record + WORD}, size),
            ("smaller", {"basicsize": record - WORD}, size),
            ("items", {"itemsize": WORD}, layout),
            ("not collected", {"gc": False}, layout),
            ("no dict", {"dictoffset": 0}, layout),
            ("dict elsewhere", {"dictoffset": attribute_dict + WORD}, layout),
            ("no weak-reference list", {"weaklistoffset": 0}, layout),
            ("weak-reference list elsewhere", {"weaklistoffset": weak_list - WORD}, layout),
            ("over a class statement's class", {"base": "RecordLike"}, layout),
        ]
        for label, fields, error in cases:
            with self.subTest(label):
                self.assertEqual(child_facts(self, self.LAYOUT % (fields,)), {
                    "error": error, "entries": 0, "kept": True, "listed": False})
        # The record's own layout, in a static type and in a heap type that
        # native code made.
        for label, fields in [("the record's own layout", {}),
                              ("made by native code as a heap type", {"base": "object"})]:
            with self.subTest(label):
                self.assertEqual(child_facts(self, self.LAYOUT % (fields,)), {
                    "adopted": True, "calls": ("2", {"d": "1.5"})})

    def test_compatible_peer_type_adopted(self):
        # The probe module registers its own readied template first; the
        # module then runs its functions on the peer's type.
        facts = child_facts(self, r'''
import sys
from decimal import Decimal
import _function_probe
_function_probe.register_peer_type()
peer = sys.modules["_cython_0_29_28"].cython_function_or_method
import Vornlex.helper._json as m
default = m.MyJSONEncoder.__dict__["default"]
print(repr({"default": type(default) is peer,
            "encode": type(m.Json.__dict__["encode"].__func__) is peer,
            "still_registered": sys.modules["_cython_0_29_28"].cython_function_or_method is peer,
            "qualname": default.__qualname__,
            "calls": (m.MyJSONEncoder().default(Decimal("2")),
                      m.Json.encode({"d": Decimal("1.5")}))}))
''')
        self.assertEqual(facts, {"default": True, "encode": True, "still_registered": True,
                                 "qualname": "MyJSONEncoder.default",
                                 "calls": ("2", {"d": "1.5"})})


if __name__ == "__main__":
    unittest.main()
