"""What importing the module binds: its attributes in order, the two classes
and their function objects; and what a failing import leaves behind."""
import builtins
import decimal
import json
import pathlib
import sys
import types
import unittest

import Vornlex.helper._json as module
from Vornlex.helper._json import Json, MyJSONEncoder

from support import check_program

BODY_NAMES = ["__builtins__", "json", "pathlib", "Decimal", "MyJSONEncoder", "Json", "__test__"]


class ModuleAttributesTest(unittest.TestCase):
    def test_names_in_binding_order(self):
        names = list(vars(module))
        self.assertEqual(names[-len(BODY_NAMES):], BODY_NAMES)
        self.assertEqual(set(names[:-len(BODY_NAMES)]),
                         {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"})

    def test_imported_values(self):
        self.assertIs(module.__builtins__, builtins)
        self.assertIs(module.json, json)
        self.assertIs(module.pathlib, pathlib)
        self.assertIs(module.Decimal, decimal.Decimal)
        self.assertIs(type(module.__test__), dict)
        self.assertEqual(module.__test__, {})


class ClassesTest(unittest.TestCase):
    def test_class_shapes(self):
        for cls, name, bases in [(MyJSONEncoder, "MyJSONEncoder", (json.JSONEncoder,)),
                                 (Json, "Json", (object,))]:
            with self.subTest(name=name):
                self.assertIs(type(cls), type)
                self.assertEqual(cls.__bases__, bases)
                self.assertEqual(cls.__name__, name)
                self.assertEqual(cls.__qualname__, name)
                self.assertEqual(cls.__module__, "Vornlex.helper._json")
                self.assertIsNone(cls.__doc__)

    def test_namespaces_match_a_class_statement(self):
        """type() leaves the namespace order in the class dict; a class
        statement with the same members gives the reference."""
        class MyJSONEncoderStatement(json.JSONEncoder):
            def default(self, obj):
                pass

        class JsonStatement:
            @classmethod
            def encode(cls, obj):
                pass

        # From 3.13 the compiler adds two entries of its own to a class
        # statement's namespace; the module's classes have the same members
        # on every series.
        compiler_added = {"__firstlineno__", "__static_attributes__"}
        for cls, statement in [(MyJSONEncoder, MyJSONEncoderStatement), (Json, JsonStatement)]:
            with self.subTest(cls=cls.__name__):
                self.assertEqual(list(vars(cls)),
                                 [name for name in vars(statement) if name not in compiler_added])
                self.assertIsNone(vars(cls)["__doc__"])

    def test_function_objects(self):
        shared_type = sys.modules["_cython_0_29_28"].cython_function_or_method
        default = vars(MyJSONEncoder)["default"]
        wrapper = vars(Json)["encode"]
        self.assertIs(type(wrapper), classmethod)
        encode = wrapper.__func__
        for function, name, qualname, first_line in [
                (default, "default", "MyJSONEncoder.default", 15),
                (encode, "encode", "Json.encode", 30)]:
            with self.subTest(name=name):
                self.assertIs(type(function), shared_type)
                self.assertEqual(type(function).__name__, "cython_function_or_method")
                self.assertEqual(function.__name__, name)
                self.assertEqual(function.__qualname__, qualname)
                self.assertEqual(function.__module__, "Vornlex.helper._json")
                self.assertIs(function.__globals__, vars(module))
                self.assertIsNone(function.__doc__)
                self.assertEqual(function.__code__.co_firstlineno, first_line)
                self.assertEqual(function.__code__.co_name, name)
                self.assertEqual(function.__code__.co_filename, "Vornlex\\helper\\_json")
        self.assertIs(MyJSONEncoder.default, default)
        bound = Json.encode
        self.assertIs(type(bound), types.MethodType)
        self.assertIs(bound.__self__, Json)
        self.assertIs(bound.__func__, encode)

    def test_namespace_comes_from_the_metaclass_of_the_base_fresh(self):
        """MyJSONEncoder's metaclass is found from json.JSONEncoder, prepares
        the namespace and receives the entries in order; checked with a
        recording metaclass under the base before the import."""
        out = check_program(self, "body_recording_metaclass")
        self.assertEqual(out.splitlines(), [
            str([("prepare", "MyJSONEncoder", ["RecordingBase"], []),
                 ("set", "__module__", "Vornlex.helper._json"),
                 ("set", "__qualname__", "MyJSONEncoder"),
                 ("set", "default", "cython_function_or_method"),
                 ("new", "MyJSONEncoder", "RecordingNamespace", [])]),
            "Meta True"])


class FailedImportFreshTest(unittest.TestCase):
    def failed_import(self, broken):
        out = check_program(self, "body_failed_import", json.dumps(BODY_NAMES), broken)
        return json.loads(out)

    def recovered(self):
        return {"retry": ["1.10", "a"], "retry binds": BODY_NAMES, "failed dict released": True}

    def test_json_cannot_be_imported(self):
        report = self.failed_import("json")
        self.assertEqual(report, dict(self.recovered(), **{
            "error": ["ModuleNotFoundError", "import of json halted; None in sys.modules"],
            "chained": ["None", "None"],
            "entries": [["init Vornlex.helper._json", 10]],
            "bound": ["__builtins__"],
            "bound modules are the real ones": True,
        }))

    def test_decimal_without_decimal(self):
        report = self.failed_import("Decimal")
        self.assertEqual(report, dict(self.recovered(), **{
            "error": ["ImportError", "cannot import name Decimal"],
            "chained": ["None", "None"],
            "entries": [["init Vornlex.helper._json", 12]],
            "bound": ["__builtins__", "json", "pathlib"],
            "bound modules are the real ones": True,
        }))


if __name__ == "__main__":
    unittest.main()
