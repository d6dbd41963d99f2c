"""Hostile input: values, keywords, module globals, function attributes and the
process-wide registry and options modules set up to fail in odd ways.

Every case ends in the right result or the right exception, with the error
that the hostile code raised intact: the same exception object, its message
unchanged, nothing chained to it, and the module's traceback entries at the
failing step. Cases that change module state run in fresh interpreters.
"""
import concurrent.futures
import json
import re
import sys
import unittest

from support import non_str_keyword_answer, run_program

ENCODE = "Vornlex.helper._json.Json.encode"
DEFAULT = "Vornlex.helper._json.MyJSONEncoder.default"
ISINSTANCE_MESSAGE = ("isinstance() arg 2 must be a type, a tuple of types, or a union"
                      if sys.version_info >= (3, 10) else
                      "isinstance() arg 2 must be a type or tuple of types")

from decimal import Decimal
from pathlib import Path, PosixPath

from hostile_support import Boom, Raiser, outcome

import Vornlex.helper._json as module

RECURSION_MESSAGES = {
    "maximum recursion depth exceeded",
    "maximum recursion depth exceeded in comparison",
    "maximum recursion depth exceeded while calling a Python object",
    "maximum recursion depth exceeded while encoding a JSON object",
}


def normal(value):
    return json.loads(json.dumps(value))


class EqRaises:
    def __eq__(self, other):
        raise Boom("eq")


class NoTruth:
    def __bool__(self):
        raise Boom("bool")


class EqGivesNoTruth:
    def __eq__(self, other):
        return NoTruth()


class StrRaises:
    """Equal to str, so default turns it into its str form."""
    def __eq__(self, other):
        return other is str

    def __str__(self):
        raise Boom("str")


class StrGivesInt(StrRaises):
    def __str__(self):
        return 5


class PathStrRaises(PosixPath):
    def __str__(self):
        raise Boom("path str")


class PathFspathRaises(PosixPath):
    def __fspath__(self):
        raise Boom("path fspath")


class PathEqRaises(PosixPath):
    def __eq__(self, other):
        raise Boom("path eq")
    __hash__ = PosixPath.__hash__


class DecimalStrRaises(Decimal):
    def __str__(self):
        raise Boom("decimal str")


class DecimalEqRaises(Decimal):
    def __eq__(self, other):
        raise Boom("decimal eq")
    __hash__ = Decimal.__hash__


class DecimalEqGivesNoTruth(Decimal):
    def __eq__(self, other):
        return NoTruth()
    __hash__ = Decimal.__hash__


class DecimalFspathRaises(Decimal):
    def __fspath__(self):
        raise Boom("decimal fspath")


class ClassRaises:
    """isinstance asks for __class__ once the type alone does not decide."""
    @property
    def __class__(self):
        raise Boom("class")


def nested(depth, leaf):
    value = leaf
    for _ in range(depth):
        value = [value]
    return value


class HostileValuesTest(unittest.TestCase):
    # label, value, and the str the hook gives or (error, message, hook line).
    CASES = [
        ("__eq__ raises", EqRaises, ("Boom", "eq", 17)),
        ("__eq__ gives an object whose __bool__ raises", EqGivesNoTruth, ("Boom", "bool", 17)),
        ("equal to str, __str__ raises", StrRaises, ("Boom", "str", 18)),
        ("equal to str, __str__ gives an int", StrGivesInt,
         ("TypeError", "__str__ returned non-string (type int)", 18)),
        ("__class__ raises", ClassRaises, ("Boom", "class", 19)),
        ("Path subclass, __str__ raises", lambda: PathStrRaises("a/b"), ("Boom", "path str", 20)),
        ("Path subclass, __fspath__ raises", lambda: PathFspathRaises("a/b"), "a/b"),
        ("Path subclass, __eq__ raises", lambda: PathEqRaises("a/b"), ("Boom", "path eq", 17)),
        ("Decimal subclass, __str__ raises", lambda: DecimalStrRaises("1.5"),
         ("Boom", "decimal str", 22)),
        ("Decimal subclass, __eq__ raises", lambda: DecimalEqRaises("1.5"),
         ("Boom", "decimal eq", 17)),
        ("Decimal subclass, __eq__ gives an object whose __bool__ raises",
         lambda: DecimalEqGivesNoTruth("1.5"), ("Boom", "bool", 17)),
        ("Decimal subclass, __fspath__ raises", lambda: DecimalFspathRaises("1.5"), "1.5"),
    ]

    def test_through_encode_and_the_hook(self):
        enc = module.MyJSONEncoder()
        for label, make, want in self.CASES:
            with self.subTest(label):
                if isinstance(want, str):
                    self.assertEqual(outcome(lambda: module.Json.encode([make()])), ["ok", [want]])
                    self.assertEqual(outcome(lambda: enc.default(make())), ["ok", want])
                else:
                    error, message, line = want
                    self.assertEqual(outcome(lambda: module.Json.encode([make()])),
                                     [error, message, [[ENCODE, 31], [DEFAULT, line]]])
                    self.assertEqual(outcome(lambda: enc.default(make())),
                                     [error, message, [[DEFAULT, line]]])

    def test_deep_nesting(self):
        leaf = Decimal("1.5")
        self.assertEqual(outcome(lambda: module.Json.encode(nested(200, leaf))),
                         ["ok", normal(nested(200, "1.5"))])
        self.assertEqual(outcome(lambda: module.Json.encode(nested(100000, leaf))),
                         ["RecursionError",
                          "maximum recursion depth exceeded while encoding a JSON object",
                          [[ENCODE, 31]]])

    def test_recursion_through_the_hook(self):
        class Reenters:
            def __eq__(self, other):
                return module.Json.encode(self)
        for label, call in (("encode", lambda: module.Json.encode(Reenters())),
                            ("hook", lambda: module.MyJSONEncoder().default(Reenters()))):
            with self.subTest(label):
                error, message, entries = outcome(call)
                self.assertEqual(error, "RecursionError")
                self.assertIn(message, RECURSION_MESSAGES)
                # Every level failed at its own step: the comparison in the
                # hook and the round trip in encode, alternating.
                self.assertGreater(len(entries), 10)
                self.assertTrue(all(e in ([DEFAULT, 17], [ENCODE, 31]) for e in entries), entries)
        self.assertEqual(module.Json.encode([Decimal("1.10")]), ["1.10"])


class KeyStr(str):
    """A str subclass key: same text and hash as the parameter name."""


class KeyEqRaises(str):
    """A key whose equality raises; its hash is the str hash."""
    def __eq__(self, other):
        raise Boom("key eq")
    __hash__ = str.__hash__


class KeyReprRaises(str):
    def __str__(self):
        raise Boom("key str")

    def __repr__(self):
        raise Boom("key repr")


class HostileDict(dict):
    """Every Python-level accessor raises; only the dict's storage is real."""
    def _refuse(self, *args, **kwargs):
        raise Boom("dict method")
    __getitem__ = __iter__ = __len__ = __contains__ = keys = items = values = get = _refuse


class HostileKeywordsTest(unittest.TestCase):

    def test_keyword_dicts(self):
        import _testcapi
        enc = module.MyJSONEncoder()
        default = module.MyJSONEncoder.__dict__["default"]
        count = "%s() takes exactly 2 positional arguments (%d given)"
        strings = "%s() keywords must be strings"

        def spelled_in_python(function, module_answer, entry):
            return ["TypeError", *non_str_keyword_answer(function, module_answer, [entry])]
        cases = [
            ("only a non-str key", lambda: module.Json.encode(**{1: 2}),
             spelled_in_python("encode", count.replace("%d", "1"), [ENCODE, 30])),
            ("a non-str key after obj", lambda: module.Json.encode(**{"obj": 5, 1: 2}),
             spelled_in_python("encode", strings, [ENCODE, 30])),
            ("a non-str key before obj", lambda: module.Json.encode(**{1: 2, "obj": 5}),
             spelled_in_python("encode", strings, [ENCODE, 30])),
            ("a non-str key beside both positionals", lambda: enc.default(5, **{1: 2}),
             spelled_in_python("default", strings, [DEFAULT, 15])),
            ("a str-subclass key", lambda: module.Json.encode(**{KeyStr("obj"): Decimal("1.5")}),
             ["ok", "1.5"]),
            ("str-subclass keys for both", lambda: default(**{KeyStr("obj"): Decimal("1.5"),
                                                             KeyStr("self"): enc}),
             ["ok", "1.5"]),
            # A lookup that raises counts as not found.
            ("a key whose equality raises", lambda: module.Json.encode(**{KeyEqRaises("obj"): 5}),
             ["TypeError", count % ("encode", 1), [[ENCODE, 30]]]),
            ("a key whose equality raises, doubling a positional",
             lambda: module.Json.encode(5, **{KeyEqRaises("obj"): 6}),
             ["TypeError", "encode() got multiple values for keyword argument 'obj'",
              [[ENCODE, 30]]]),
            ("an unknown key whose str and repr raise",
             lambda: module.Json.encode(5, **{KeyReprRaises("bogus"): 6}),
             ["TypeError", "encode() got an unexpected keyword argument 'bogus'",
              [[ENCODE, 30]]]),
            # The function itself receives the dict subclass unchanged.
            ("a dict subclass whose methods raise",
             lambda: _testcapi.pyobject_fastcalldict(default, (enc,),
                                                     HostileDict(obj=Decimal("1.5"))),
             ["ok", "1.5"]),
            ("a dict subclass holding both arguments",
             lambda: _testcapi.pyobject_fastcalldict(default, (),
                                                     HostileDict(self=enc, obj=Decimal("1.5"))),
             ["ok", "1.5"]),
            ("a dict subclass with a non-str key",
             lambda: _testcapi.pyobject_fastcalldict(default, (enc,),
                                                     HostileDict({"obj": 1, 2: 3})),
             ["TypeError", "default() keywords must be strings", [[DEFAULT, 15]]]),
            ("a dict subclass with an unknown key",
             lambda: _testcapi.pyobject_fastcalldict(default, (enc, 1), HostileDict(x=2)),
             ["TypeError", "default() got an unexpected keyword argument 'x'", [[DEFAULT, 15]]]),
        ]
        for label, call, want in cases:
            with self.subTest(label):
                self.assertEqual(outcome(call), want)

    def test_keyword_dict_emptied_during_the_call(self):
        # A call through the class hands the caller's own keyword dict to the
        # function. The value's comparison empties that dict, so the dict no
        # longer keeps either argument alive while the hook still uses them.
        self.assertEqual(run_cases_fresh([("emptied", "hostile_emptied_keywords")])["emptied"],
                         ["TypeError", "Object of type Emptying is not JSON serializable",
                          [[DEFAULT, 24]]])

    def test_keyword_dict_changed_while_binding(self):
        # The second parameter's lookup compares a colliding key, whose
        # __eq__ removes the first parameter's value from the caller's dict
        # after binding found it.
        results = run_cases_fresh([(function, "hostile_keywords_changed_while_binding", function)
                                   for function in ("default", "encode")])
        expected = "Object of type Plain is not JSON serializable"
        self.assertEqual(results["default"], ["TypeError", expected, [[DEFAULT, 24]]])
        self.assertEqual(results["encode"][:2], ["TypeError", expected])


class OddValue(str):
    """A str subclass whose own text forms raise."""
    def __str__(self):
        raise Boom("odd str")

    def __repr__(self):
        raise Boom("odd repr")


class OddAttributesTest(unittest.TestCase):
    """Odd values assigned to the attributes of the module's function objects
    are stored or refused as the attribute says, and change nothing about how
    the functions run or how their failures are reported."""

    def setUp(self):
        self.functions = [module.MyJSONEncoder.__dict__["default"],
                          module.Json.__dict__["encode"].__func__]
        saved = []
        for f in self.functions:
            saved.append((f, f.__name__, f.__qualname__, f.__dict__, f.__module__))
        self.addCleanup(self.restore, saved)

    @staticmethod
    def restore(saved):
        for f, name, qualname, attributes, owner in saved:
            f.__name__, f.__qualname__, f.__dict__, f.__module__ = name, qualname, attributes, owner
            del f.__doc__, f.__defaults__, f.__kwdefaults__
            f.__annotations__ = None

    def test_odd_values(self):
        def assign(f, name, value):
            setattr(f, name, value)
            return getattr(f, name) is value
        accepted = [
            ("__name__", OddValue("odd")), ("__qualname__", OddValue("Odd.odd")),
            ("__doc__", Raiser()), ("__module__", Raiser()), ("__dict__", HostileDict()),
            ("__defaults__", type("T", (tuple,), {})((Raiser(),))),
            ("__kwdefaults__", HostileDict(k=Raiser())), ("__annotations__", HostileDict()),
        ]
        refused = [
            ("__name__", b"default", "__name__ must be set to a string object"),
            ("__qualname__", None, "__qualname__ must be set to a string object"),
            ("__dict__", [("k", 1)], "setting function's dictionary to a non-dict"),
            ("__defaults__", [1], "__defaults__ must be set to a tuple object"),
            ("__kwdefaults__", [("k", 1)], "__kwdefaults__ must be set to a dict object"),
            ("__annotations__", 5, "__annotations__ must be set to a dict object"),
        ]
        for f in self.functions:
            for name, value in accepted:
                with self.subTest(function=f.__code__.co_name, accepted=name):
                    self.assertTrue(assign(f, name, value))
            for name, value, message in refused:
                with self.subTest(function=f.__code__.co_name, refused=name):
                    before = getattr(f, name)
                    self.assertEqual(outcome(lambda: assign(f, name, value)),
                                     ["TypeError", message, []])
                    self.assertIs(getattr(f, name), before)
            # The instance dict is the dict subclass; attribute storage
            # bypasses its raising methods.
            f.extra = Raiser
            self.assertIs(f.extra, Raiser)
            self.assertIs(type(vars(f)), HostileDict)
            self.assertTrue(re.fullmatch(r"<cyfunction Odd\.odd at 0x[0-9a-f]+>", repr(f)),
                            "repr uses the qualified name's text")
            self.assertIs(f.__reduce__(), f.__qualname__)

        enc = module.MyJSONEncoder()
        self.assertEqual(module.Json.encode({"d": Decimal("1.10")}), {"d": "1.10"})
        self.assertEqual(enc.default(Path("a/b")), "a/b")
        # Failure sites report the fixed qualified names, not the attributes.
        self.assertEqual(outcome(lambda: module.Json.encode({1, 2})),
                         ["TypeError", "Object of type set is not JSON serializable",
                          [[ENCODE, 31], [DEFAULT, 24]]])
        self.assertEqual(outcome(lambda: module.Json.encode()),
                         ["TypeError", "encode() takes exactly 2 positional arguments (1 given)",
                          [[ENCODE, 30]]])


def run_cases_fresh(cases):
    """Runs each case in a fresh interpreter, in parallel. A case is (label,
    program, *arguments), a program of tests/programs that prints one JSON
    document last. Returns {label: document}."""
    def one(case):
        label, name, *args = case
        done = run_program(name, *args)
        if done.returncode != 0 or not done.stdout.strip():
            err = done.stderr
            if len(err) > 3000:
                err = err[:1500] + "\n...\n" + err[-1500:]
            return label, {"child failed": done.returncode, "stderr": err}
        return label, json.loads(done.stdout.strip().splitlines()[-1])
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        return dict(pool.map(one, cases))


NORMAL = {
    "encode Decimal": ["ok", "1.5"],
    "encode 5": ["ok", 5],
    "hook int": ["ok", "<class 'int'>"],
    "hook Path": ["ok", "a/b"],
    "hook Decimal": ["ok", "1.5"],
    "hook 5": ["TypeError", "Object of type int is not JSON serializable", [[DEFAULT, 24]]],
}


def no_attribute(kind, attribute):
    return "'%s' object has no attribute '%s'" % (kind, attribute)


def globals_expected():
    """{(global, variant): the outcomes that differ from NORMAL}."""
    table = {}
    for variant, kind in (("None", "NoneType"), ("int", "int"), ("raiser", None)):
        def error(attribute):
            if kind is None:
                return "Boom", attribute
            return "AttributeError", no_attribute(kind, attribute)
        json_loads = list(error("loads")) + [[[ENCODE, 31]]]
        table[("json", variant)] = {
            "encode Decimal": json_loads, "encode 5": json_loads,
            "hook 5": list(error("JSONEncoder")) + [[[DEFAULT, 24]]]}
        path = error("Path")
        table[("pathlib", variant)] = {
            "encode Decimal": list(path) + [[[ENCODE, 31], [DEFAULT, 19]]],
            "hook Path": list(path) + [[[DEFAULT, 19]]],
            "hook Decimal": list(path) + [[[DEFAULT, 19]]],
            "hook 5": list(path) + [[[DEFAULT, 19]]]}
        # isinstance with a second argument that is no class: a Raiser fails
        # the check for __bases__ with its own error; the host's message
        # names unions from 3.10.
        instance = (("Boom", "__bases__") if kind is None else
                    ("TypeError", ISINSTANCE_MESSAGE))
        table[("Decimal", variant)] = {
            "encode Decimal": list(instance) + [[[ENCODE, 31], [DEFAULT, 21]]],
            "hook Decimal": list(instance) + [[[DEFAULT, 21]]],
            "hook 5": list(instance) + [[[DEFAULT, 21]]]}
    table[("MyJSONEncoder", "None")] = {
        # json.dumps takes cls=None for its own encoder, which knows no Decimal.
        "encode Decimal": ["TypeError", "Object of type Decimal is not JSON serializable",
                           [[ENCODE, 31]]]}
    for variant, kind in (("int", "int"), ("raiser", "Raiser")):
        not_callable = ["TypeError", "'%s' object is not callable" % kind, [[ENCODE, 31]]]
        table[("MyJSONEncoder", variant)] = {"encode Decimal": not_callable,
                                             "encode 5": not_callable}
    missing = {name: ["NameError", "name '%s' is not defined" % name] for name in
               ("json", "pathlib", "Decimal", "MyJSONEncoder")}
    table[("json", "deleted")] = {"encode Decimal": missing["json"] + [[[ENCODE, 31]]],
                                  "encode 5": missing["json"] + [[[ENCODE, 31]]],
                                  "hook 5": missing["json"] + [[[DEFAULT, 24]]]}
    table[("pathlib", "deleted")] = {
        "encode Decimal": missing["pathlib"] + [[[ENCODE, 31], [DEFAULT, 19]]],
        "hook Path": missing["pathlib"] + [[[DEFAULT, 19]]],
        "hook Decimal": missing["pathlib"] + [[[DEFAULT, 19]]],
        "hook 5": missing["pathlib"] + [[[DEFAULT, 19]]]}
    table[("Decimal", "deleted")] = {
        "encode Decimal": missing["Decimal"] + [[[ENCODE, 31], [DEFAULT, 21]]],
        "hook Decimal": missing["Decimal"] + [[[DEFAULT, 21]]],
        "hook 5": missing["Decimal"] + [[[DEFAULT, 21]]]}
    table[("MyJSONEncoder", "deleted")] = {
        "encode Decimal": missing["MyJSONEncoder"] + [[[ENCODE, 31]]],
        "encode 5": missing["MyJSONEncoder"] + [[[ENCODE, 31]]]}
    return table


class ModuleGlobalsTest(unittest.TestCase):

    def test_globals_replaced_and_deleted(self):
        expected = globals_expected()
        results = run_cases_fresh([("%s %s" % key, "hostile_globals", *key) for key in expected])
        for key, changes in expected.items():
            label = "%s %s" % key
            with self.subTest(label):
                got = results[label]
                self.assertEqual(got.get("before"), NORMAL, got)
                self.assertEqual(got["during"], dict(NORMAL, **changes))
                # Restoring the global is seen at the next use of every site.
                self.assertEqual(got["after"], NORMAL)

    def test_globals_that_rebind_themselves_while_in_use(self):
        # Each stand-in is held by the module dict alone and puts the real
        # object back from inside its own use, so it is released while the
        # module's step that fetched it is still running.
        got = run_cases_fresh([("rebinding", "hostile_rebinding_globals")])["rebinding"]
        self.assertEqual(got, {
            "json": [["ok", "1.5"], True],
            "json in the hook": [["TypeError", "Object of type int is not JSON serializable",
                                  [[DEFAULT, 24]]], True],
            "pathlib": [["ok", "a/b"], True],
            "Decimal": [["ok", "1.5"], True],
            "MyJSONEncoder": [["ok", "1.5"], True],
        })

    def test_module_dict_that_refuses_traceback_frames(self):
        # A frame's builtins come from the module dict; with the key for them
        # raising on comparison no frame can be made, so the failure comes
        # out without the module's entries but otherwise untouched.
        self.assertEqual(run_cases_fresh([("frames", "hostile_frames_refused")])["frames"],
                         [["TypeError", "Object of type set is not JSON serializable", []],
                          ["ok", 5]])

    def test_module_dict_lookup_that_raises(self):
        # The json entry is keyed by a str subclass whose equality raises
        # while armed: the module dict lookup itself raises. The failure is
        # not taken for an absent name, so once disarmed the very same dict,
        # unchanged, gives json again.
        self.assertEqual(run_cases_fresh([("lookup", "hostile_dict_lookup_raises")])["lookup"],
                         [["Boom", "lookup", [[ENCODE, 31]]], ["ok", "1.5"],
                          ["TypeError", "Object of type int is not JSON serializable",
                           [[DEFAULT, 24]]]])


class RegistryTest(unittest.TestCase):

    def test_odd_registry_modules(self):
        registered = {"registry is a module": True, "registered": True, "works": "1.5"}
        expected = {
            # The module table entry is no module: a new registry replaces it.
            "not a module": dict(registered, **{"first import": "ok"}),
            "module whose attribute access raises": dict(registered, **{
                "first import": ["Boom", "cython_function_or_method", []]}),
            "module whose attribute access raises AttributeError": dict(registered, **{
                "first import": "ok"}),
            "module without a dict": dict(registered, **{"first import": "ok"}),
        }
        results = run_cases_fresh([(case, "hostile_registry", case) for case in expected])
        for case, want in expected.items():
            with self.subTest(case):
                self.assertEqual(results[case], want)


class OptionsTest(unittest.TestCase):

    def test_odd_option_values_and_modules(self):
        message = "Object of type set is not JSON serializable"
        plain = ["TypeError", message, [[ENCODE, 31], [DEFAULT, 24]]]
        fine = {"runtime is a module": True, "works": "1.5"}
        expected = {
            "not a module before the import": dict(fine, failure=plain,
                                                   **{"option afterwards": False}),
            "module that refuses attribute writes": dict(fine, failure=plain,
                                                         **{"option afterwards": "missing"}),
            "option whose truth test raises": dict(fine, failure=plain,
                                                   **{"option afterwards": "NoTruth"}),
            "option key whose comparison raises": dict(fine, failure=plain,
                                                       **{"option afterwards": "missing"}),
            "option empty str": dict(fine, failure=plain, **{"option afterwards": ""}),
            "module without a dict": dict(fine, failure=plain, **{"option afterwards": False}),
        }
        results = run_cases_fresh(
            [(case, "hostile_options", case)
             for case in list(expected) + ["option 1", "option whose truth test removes it"]])
        for case, want in expected.items():
            with self.subTest(case):
                self.assertEqual(results[case], want)
        with self.subTest("option 1"):
            got = results["option 1"]
            error, text, entries = got.pop("failure")
            self.assertEqual(got, dict(fine, **{"option afterwards": 1}))
            self.assertEqual((error, text), ("TypeError", message))
            # A true option shows each site's location number in the name.
            shown = [re.fullmatch(re.escape(name) + r" \(build\\Vornlex\\helper\\_json:(\d+)\)",
                                  entry) for entry, name in zip(
                         [e[0] for e in entries], [ENCODE, DEFAULT])]
            self.assertEqual([e[1] for e in entries], [31, 24])
            self.assertTrue(all(shown), entries)
            numbers = [int(match.group(1)) for match in shown]
            self.assertTrue(all(n > 0 for n in numbers) and numbers[0] != numbers[1], numbers)
        with self.subTest("option whose truth test removes it"):
            got = results["option whose truth test removes it"]
            error, text, entries = got.pop("failure")
            # The hook's entry, made first, still saw the option true; the
            # round trip's entry found it gone, hid the number and wrote False.
            self.assertEqual(got, dict(fine, **{"option afterwards": False}))
            self.assertEqual((error, text), ("TypeError", message))
            self.assertEqual(entries[0], [ENCODE, 31])
            self.assertTrue(re.fullmatch(re.escape(DEFAULT) + r" \(build\\Vornlex\\helper"
                                         r"\\_json:[1-9][0-9]*\)", entries[1][0]), entries)
            self.assertEqual(entries[1][1], 24)

    def test_option_whose_truth_test_fails_the_module_again(self):
        # Consulting the option runs its truth test, which makes the module
        # report another failure, which would consult the option again. The
        # nested report hides its location numbers instead; the reported
        # failure comes out once, with its entries, and shows them as the
        # option (true) says.
        got = run_cases_fresh([("reentering", "hostile_option_reenters")])["reentering"]
        self.assertNotIn("child failed", got, got)
        (error, text, entries), nested, works = got
        message = "Object of type set is not JSON serializable"
        self.assertEqual((error, text, works), ("TypeError", message, "1.5"))
        self.assertEqual([line for _, line in entries], [31, 24])
        for (name, _), plain in zip(entries, [ENCODE, DEFAULT]):
            self.assertTrue(re.fullmatch(re.escape(plain) + r" \(build\\Vornlex\\helper"
                                         r"\\_json:[1-9][0-9]*\)", name), name)
        # One nested failure for each of the reported failure's two entries.
        self.assertEqual(nested, [["TypeError", message, [[ENCODE, 31], [DEFAULT, 24]]]] * 2)

if __name__ == "__main__":
    unittest.main()
