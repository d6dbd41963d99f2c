"""The function type shared through the registry module: its identity as the
host reports it, and what the import does with each kind of registry entry."""
import json
import struct
import sys
import types
import unittest

import Vornlex.helper._json as module

from support import program_facts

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
        facts = program_facts(self, "registry_absent")
        self.assertEqual(facts, {"before": False, "registry_is_module": True, "default": True,
                                 "encode": True, "name": TYPE_NAME})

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
                self.assertEqual(program_facts(self, "registry_refused_entry", case), {
                    "error": error, "entries": 0, "kept": True, "listed": False,
                    "retry": True})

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
                facts = program_facts(self, "registry_layout_variant", json.dumps(fields))
                self.assertEqual(facts, {
                    "error": error, "entries": 0, "kept": True, "listed": False})
        # The record's own layout, in a static type and in a heap type that
        # native code made.
        for label, fields in [("the record's own layout", {}),
                              ("made by native code as a heap type", {"base": "object"})]:
            with self.subTest(label):
                facts = program_facts(self, "registry_layout_variant", json.dumps(fields))
                self.assertEqual(facts, {"adopted": True, "calls": ("2", {"d": "1.5"})})

    def test_compatible_peer_type_adopted(self):
        # The probe module registers its own readied template first; the
        # module then runs its functions on the peer's type.
        facts = program_facts(self, "registry_peer_type")
        self.assertEqual(facts, {"default": True, "encode": True, "still_registered": True,
                                 "qualname": "MyJSONEncoder.default",
                                 "calls": ("2", {"d": "1.5"})})


if __name__ == "__main__":
    unittest.main()
