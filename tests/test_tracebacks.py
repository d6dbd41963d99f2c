"""Traceback entries of a failed import: where they point, the frame and code
object behind them, and how cython_runtime.cline_in_traceback decides
whether the failure site's location number shows in the entry's name."""
import ast
import re
import unittest

from support import check_fresh

FILE = "Vornlex\\helper\\_json"
INIT = "init Vornlex.helper._json"
SHOWN = re.compile(r"init Vornlex\.helper\._json \(build\\Vornlex\\helper\\_json:([0-9]+)\)\Z")
JSON_HALTED = ("ModuleNotFoundError", "import of json halted; None in sys.modules")

PRELUDE = r'''
import sys, traceback, types
FILE = "Vornlex\\helper\\_json"

def failed_import():
    try:
        import Vornlex.helper._json
    except BaseException as e:
        return e
    raise AssertionError("the import succeeded")

def report(e):
    """The error, what it was raised during, and the (name, line) of each
    traceback entry that cites the module's file."""
    return {"error": (type(e).__name__, str(e)), "context": repr(e.__context__),
            "entries": [(f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__)
                        if f.filename == FILE]}
'''


def child_facts(testcase, code):
    """Runs code in a fresh interpreter; its last output line is a literal."""
    out = check_fresh(testcase, code)
    return ast.literal_eval(out.strip().splitlines()[-1])


class BodyFailureTests(unittest.TestCase):
    def test_entry_frame_and_retry(self):
        # json cannot be imported: the failure is at line 10, after the module
        # was adopted. cython_runtime has no option yet, so the number is
        # hidden and the option is then set to False. The same failure again
        # reuses its code object; with json back, the import succeeds.
        facts = child_facts(self, PRELUDE + r'''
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
''')
        failure = {"error": JSON_HALTED, "context": "None", "entries": [(INIT, 10)]}
        self.assertEqual(facts, {
            "first": failure, "second": failure, "last": (INIT, FILE, 10),
            "code": (INIT, 10, 10), "globals": "Vornlex.helper._json", "reused": True,
            "option": "False", "listed": False, "retry": True})


class LocationNumberTests(unittest.TestCase):
    def test_option_decides_by_truth_value(self):
        # One process: each case sets the option (or removes it) and imports
        # with json blocked, so every change of the option must be noticed.
        facts = child_facts(self, PRELUDE + r'''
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
''')
        shown = {"True", "1", "True again", "'x'", "truthy object"}
        numbers = set()
        for label, result in facts.items():
            with self.subTest(option=label):
                self.assertEqual((result["error"], result["context"], result["option kept"]),
                                 (JSON_HALTED, "None", True))
                (name, line), = result["entries"]
                self.assertEqual(line, 10)
                if label in shown:
                    match = SHOWN.match(name)
                    self.assertIsNotNone(match, name)
                    self.assertGreater(int(match.group(1)), 0)
                    numbers.add(int(match.group(1)))
                else:
                    self.assertEqual(name, INIT)
        self.assertEqual(len(numbers), 1, "one failure site, one location number")

    def test_distinct_sites_have_distinct_numbers(self):
        facts = child_facts(self, PRELUDE + r'''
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
''')
        self.assertTrue(facts["retry"])
        errors, sites = [], {}
        for result in facts["results"]:
            errors.append(result["error"])
            (name, line), = result["entries"]
            match = SHOWN.match(name)
            self.assertIsNotNone(match, name)
            sites[line] = int(match.group(1))
        self.assertEqual(errors, [
            JSON_HALTED, ("ModuleNotFoundError", "import of pathlib halted; None in sys.modules"),
            ("ImportError", "cannot import name Decimal")])
        self.assertEqual(sorted(sites), [10, 11, 12])
        self.assertTrue(all(number > 0 for number in sites.values()), sites)
        self.assertEqual(len(set(sites.values())), 3, sites)

    def test_failure_before_the_option_name_exists_shows_the_number(self):
        # Setting __builtins__ is refused: the failure comes after the module
        # and cython_runtime are acquired but before the option's name is
        # made, so the number shows even though the option is False. A later
        # failure, with the name made, follows the option again.
        facts = child_facts(self, PRELUDE + r'''
import ctypes, importlib.util
runtime = types.ModuleType("cython_runtime")
runtime.cline_in_traceback = False
sys.modules["cython_runtime"] = runtime
origin = importlib.util.find_spec("Vornlex.helper._json").origin
init = ctypes.PyDLL(origin).PyInit__json
init.restype = ctypes.c_void_p
exec_def = ctypes.pythonapi.PyModule_ExecDef
exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
exec_def.restype = ctypes.c_int

class Guarded(types.ModuleType):
    def __setattr__(self, name, value):
        if name == "__builtins__":
            raise PermissionError("no builtins here")
        super().__setattr__(name, value)

try:
    exec_def(Guarded("Vornlex.helper._json"), init())
except PermissionError as e:
    early = report(e)
sys.modules["json"] = None
later = report(failed_import())
del sys.modules["json"]
import Vornlex.helper._json as m
print(repr({"early": early, "later": later, "option": runtime.cline_in_traceback,
            "retry": hasattr(m, "Json")}))
''')
        self.assertEqual(facts["early"]["error"], ("PermissionError", "no builtins here"))
        (name, line), = facts["early"]["entries"]
        self.assertEqual(line, 1)
        match = SHOWN.match(name)
        self.assertIsNotNone(match, name)
        self.assertGreater(int(match.group(1)), 0)
        self.assertEqual(facts["later"], {"error": JSON_HALTED, "context": "None",
                                          "entries": [(INIT, 10)]})
        self.assertEqual((facts["option"], facts["retry"]), (False, True))


class SharedLineTests(unittest.TestCase):
    def test_entries_name_their_own_function_when_sites_share_a_line(self):
        # The body cites line 15 while it stores default in the class
        # namespace, and default's argument binding cites it too. After an
        # import that failed there, every entry still names the function
        # that failed, and each name's code object is made once and reused.
        facts = child_facts(self, PRELUDE + r'''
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
''')
        default = "Vornlex.helper._json.MyJSONEncoder.default"
        encode = "Vornlex.helper._json.Json.encode"
        self.assertEqual(facts, {
            "reports": [
                {"error": ("Refused", "no default here"), "context": "None",
                 "entries": [(INIT, 15)]},
                {"error": ("TypeError", "default() got an unexpected keyword argument 'bogus'"),
                 "context": "None", "entries": [(default, 15)]},
                {"error": ("TypeError", "default() takes exactly 2 positional arguments "
                                        "(1 given)"),
                 "context": "None", "entries": [(default, 15)]},
                {"error": ("TypeError", "encode() takes exactly 2 positional arguments "
                                        "(3 given)"),
                 "context": "None", "entries": [(encode, 30)]}],
            "default code reused": True, "init code kept apart": True})


if __name__ == "__main__":
    unittest.main()
