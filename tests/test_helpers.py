"""MyJSONEncoder.default and Json.encode from the outside: their results, the
argument binding with its messages and counts, the traceback entries that
their failures add, and how they follow rebound module globals and changed
attributes."""
import decimal
import json
import os
import pathlib
import re
import sys
import traceback
import unittest

from Vornlex.helper._json import Json, MyJSONEncoder

from support import AlwaysEqual, ReferenceEncoder, check_program, non_str_keyword_answer

FILE = "Vornlex\\helper\\_json"
DEFAULT = "Vornlex.helper._json.MyJSONEncoder.default"
ENCODE = "Vornlex.helper._json.Json.encode"


def own_entries(exc):
    """(function name, line) of the entries that cite the module's file."""
    return [(frame.name, frame.lineno)
            for frame in traceback.extract_tb(exc.__traceback__) if frame.filename == FILE]


def raised(call):
    """The exception that call raises, with its traceback (assertRaises
    drops the traceback)."""
    try:
        call()
    except Exception as exc:
        return exc
    raise AssertionError("no exception raised")


class FailureAsserts(unittest.TestCase):
    def assertFails(self, call, error, message, entries):
        exc = raised(call)
        self.assertIs(type(exc), error)
        self.assertEqual(str(exc), message)
        self.assertEqual(own_entries(exc), entries)
        return exc


class ComparisonRecorder:
    """Records what it is compared with; equal only to the type named."""

    def __init__(self, equal_to=None):
        self.seen = []
        self.equal_to = equal_to

    def __eq__(self, other):
        self.seen.append(other)
        return other is self.equal_to

    __hash__ = object.__hash__

    def __str__(self):
        return "recorded"


class Prickly:
    def __eq__(self, other):
        raise ValueError("no comparing")

    __hash__ = object.__hash__


class Untruthful:
    def __bool__(self):
        raise ArithmeticError("no truth")


class UntruthfulEquality:
    def __eq__(self, other):
        return Untruthful()

    __hash__ = object.__hash__


class EqualButUnprintable(AlwaysEqual):
    def __str__(self):
        raise LookupError("no str for an equal")


class UnprintablePath(type(pathlib.Path())):
    def __str__(self):
        raise LookupError("no str for a path")


class UnprintableDecimal(decimal.Decimal):
    def __str__(self):
        raise LookupError("no str for a decimal")


class ClassRaisesOnce:
    """isinstance reads __class__ once per test: the access numbered `fail_at`
    raises, which picks whether the Path test or the Decimal test fails."""

    def __init__(self, fail_at):
        self.accesses = 0
        self.fail_at = fail_at

    @property
    def __class__(self):
        self.accesses += 1
        if self.accesses == self.fail_at:
            raise RuntimeError("class access %d" % self.accesses)
        return ClassRaisesOnce


class DefaultHookTest(FailureAsserts):
    def test_values_the_hook_turns_into_str(self):
        path = pathlib.Path("orders") / "1042.pdf"
        cases = [
            (decimal.Decimal("1.10"), "1.10"),
            (decimal.Decimal("-0E-3"), "-0.000"),
            (decimal.Decimal("sNaN"), "sNaN"),
            (path, str(path)),
            (str, "<class 'str'>"),
            (int, "<class 'int'>"),
            (float, "<class 'float'>"),
            (bool, "<class 'bool'>"),
            (AlwaysEqual(), "always equal"),
            (ComparisonRecorder(equal_to=float), "recorded"),
        ]
        encoder = MyJSONEncoder()
        for value, expected in cases:
            with self.subTest(value=value):
                result = encoder.default(value)
                self.assertIs(type(result), str)
                self.assertEqual(result, expected)

    def test_value_is_compared_on_the_left_with_the_four_types_in_order(self):
        encoder = MyJSONEncoder()
        for equal_to, seen in [(None, [str, int, float, bool]), (int, [str, int]),
                               (str, [str])]:
            with self.subTest(equal_to=equal_to):
                recorder = ComparisonRecorder(equal_to)
                if equal_to is None:
                    with self.assertRaises(TypeError):
                        encoder.default(recorder)
                else:
                    encoder.default(recorder)
                self.assertEqual(recorder.seen, seen)

    def test_answers_known_without_comparing_match_the_pure_hook(self):
        """Type objects of the plain metaclass and the host's own values are
        answered without the comparisons and isinstance tests, which could run
        no code for them; the answer (a result, or the base hook's error) is
        the pure hook's, for the four types and for look-alikes beside them."""
        class Meta(type):
            pass

        class Plain:
            pass

        values = [str, int, float, bool, list, type, Plain, Meta("Made", (), {}),
                  5, True, False, 0, 1, 2.5, "int", "", [int], (str,), {int: 1}, {1}, None,
                  frozenset(), b"x", 3j]
        native, pure = MyJSONEncoder(), ReferenceEncoder()
        for value in values:
            with self.subTest(value=value):
                outcomes = []
                for encoder in (native, pure):
                    try:
                        outcomes.append(("ok", encoder.default(value)))
                    except TypeError as error:
                        outcomes.append(("TypeError", str(error)))
                self.assertEqual(outcomes[0], outcomes[1])

    def test_type_object_text_is_a_new_str_each_time(self):
        encoder = MyJSONEncoder()
        for kind in (str, int, float, bool):
            with self.subTest(kind=kind):
                first, second = encoder.default(kind), encoder.default(kind)
                self.assertEqual((first, second), (str(kind), str(kind)))
                self.assertIs(type(second), str)
                self.assertIsNot(first, second)

    def test_other_values_go_to_the_base_hook(self):
        encoder = MyJSONEncoder()
        for value, type_name in [(5, "int"), ({1}, "set"), (list, "type"),
                                 (pathlib.PurePosixPath("a"), "PurePosixPath"),
                                 (b"x", "bytes")]:
            with self.subTest(value=value):
                self.assertFails(lambda: encoder.default(value), TypeError,
                                 "Object of type %s is not JSON serializable" % type_name,
                                 [(DEFAULT, 24)])

    def test_each_failing_step_cites_its_line(self):
        cases = [
            (Prickly(), ValueError, "no comparing", 17),
            (UntruthfulEquality(), ArithmeticError, "no truth", 17),
            (EqualButUnprintable(), LookupError, "no str for an equal", 18),
            (ClassRaisesOnce(fail_at=1), RuntimeError, "class access 1", 19),
            (UnprintablePath("p"), LookupError, "no str for a path", 20),
            (ClassRaisesOnce(fail_at=2), RuntimeError, "class access 2", 21),
            (UnprintableDecimal("2.5"), LookupError, "no str for a decimal", 22),
        ]
        encoder = MyJSONEncoder()
        for value, error, message, line in cases:
            with self.subTest(line=line, value=type(value).__name__):
                self.assertFails(lambda: encoder.default(value), error, message,
                                 [(DEFAULT, line)])

    def test_base_hook_is_called_with_self_and_obj(self):
        """A bound method found as the base hook passes its own self first."""
        calls = []

        def plain(*args):
            calls.append(args)
            return "plain"

        def bound(*args):
            calls.append(args)
            return "bound"

        encoder = MyJSONEncoder()
        value = {1, 2}
        original = vars(json.JSONEncoder)["default"]
        try:
            json.JSONEncoder.default = plain
            self.assertEqual(encoder.default(value), "plain")
            json.JSONEncoder.default = classmethod(bound)
            self.assertEqual(encoder.default(value), "bound")
        finally:
            json.JSONEncoder.default = original
        self.assertEqual(len(calls), 2)
        self.assertIs(calls[0][0], encoder)
        self.assertIs(calls[0][1], value)
        self.assertEqual(len(calls[0]), 2)
        self.assertEqual([type(arg) for arg in calls[1]], [type, MyJSONEncoder, set])
        self.assertIs(calls[1][0], json.JSONEncoder)

    def test_usable_as_encoder_class_of_dumps(self):
        value = {"price": decimal.Decimal("9.90"), "kind": bool, 3: [pathlib.Path("a")]}
        self.assertEqual(json.dumps(value, cls=MyJSONEncoder),
                         '{"price": "9.90", "kind": "<class \'bool\'>", "3": ["a"]}')
        self.assertEqual(json.dumps([decimal.Decimal("1")], cls=MyJSONEncoder, indent=1),
                         '[\n "1"\n]')


class EncodeTest(FailureAsserts):
    def test_results_are_plain_json_data(self):
        path = pathlib.Path("/srv") / "data.csv"
        cases = [
            (decimal.Decimal("1.10"), "1.10"),
            (path, str(path)),
            (int, "<class 'int'>"),
            (str, "<class 'str'>"),
            (float, "<class 'float'>"),
            (bool, "<class 'bool'>"),
            ({1: "a", 2.5: None, False: [1, (2, 3)]}, {"1": "a", "2.5": None, "false": [1, [2, 3]]}),
            ((decimal.Decimal("1E+2"), (int, [path])), ["1E+2", ["<class 'int'>", [str(path)]]]),
            ({"nested": {"deeper": (None, False, 2 ** 80)}},
             {"nested": {"deeper": [None, False, 2 ** 80]}}),
            ("snø ☃", "snø ☃"),
            (AlwaysEqual(), "always equal"),
        ]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(Json.encode(value), expected)

    def test_reached_through_instances_and_subclasses(self):
        class Child(Json):
            pass

        for encode in (Json.encode, Json().encode, Child.encode, Child().encode):
            with self.subTest(encode=encode):
                self.assertEqual(encode((decimal.Decimal("0.5"),)), ["0.5"])

    def test_set_fails_in_the_hook_and_in_encode(self):
        exc = self.assertFails(lambda: Json.encode({"tags": {"gift"}}), TypeError,
                               "Object of type set is not JSON serializable",
                               [(ENCODE, 31), (DEFAULT, 24)])
        frames = traceback.extract_tb(exc.__traceback__)[2:]
        self.assertEqual([frame.name for frame in frames],
                         [ENCODE, "dumps", "encode", "iterencode", DEFAULT, "default"])
        self.assertTrue(frames[-1].filename.endswith("encoder.py"))

    def test_failures_of_dumps_cite_line_31(self):
        circular = []
        circular.append(circular)
        cases = [
            ({(1, 2): "tuple key"}, TypeError,
             "keys must be str, int, float, bool or None, not tuple", [(ENCODE, 31)]),
            (circular, ValueError, "Circular reference detected", [(ENCODE, 31)]),
            ([Prickly()], ValueError, "no comparing", [(ENCODE, 31), (DEFAULT, 17)]),
        ]
        for value, error, message, entries in cases:
            with self.subTest(message=message):
                self.assertFails(lambda: Json.encode(value), error, message, entries)


class BindingTest(FailureAsserts):
    def count(self, name, given):
        return "%s() takes exactly 2 positional arguments (%d given)" % (name, given)

    def test_encode_binding(self):
        failures = [
            (lambda: Json.encode(), self.count("encode", 1)),
            (lambda: Json.encode(1, 2), self.count("encode", 3)),
            (lambda: Json.encode(1, 2, obj=3), self.count("encode", 3)),
            (lambda: Json.encode(x=5), self.count("encode", 1)),
            (lambda: Json.encode(**{}), self.count("encode", 1)),
            (lambda: Json.encode(5, obj=6), "encode() got multiple values for keyword argument 'obj'"),
            (lambda: Json.encode(5, cls=Json), "encode() got multiple values for keyword argument 'cls'"),
            (lambda: Json.encode(5, y=1), "encode() got an unexpected keyword argument 'y'"),
            (lambda: Json.encode(obj=5, y=1), "encode() got an unexpected keyword argument 'y'"),
        ]
        for call, message in failures:
            with self.subTest(message=message):
                self.assertFails(call, TypeError, message, [(ENCODE, 30)])
        message, entries = non_str_keyword_answer(
            "encode", "%s() keywords must be strings", [(ENCODE, 30)])
        self.assertFails(lambda: Json.encode(**{"obj": 5, 1: 2}), TypeError, message, entries)
        runtime_key = "".join(["o", "b", "j"])
        self.assertEqual(Json.encode(obj=5), 5)
        self.assertEqual(Json.encode(**{runtime_key: [decimal.Decimal("3")]}), ["3"])
        self.assertEqual(Json.__dict__["encode"].__func__(Json, obj=(1,)), [1])
        self.assertEqual(Json.__dict__["encode"].__func__(cls=None, obj=2), 2)

    def test_default_binding(self):
        encoder = MyJSONEncoder()
        value = decimal.Decimal("2.50")
        failures = [
            (lambda: MyJSONEncoder.default(), self.count("default", 0)),
            (lambda: MyJSONEncoder.default(encoder), self.count("default", 1)),
            (lambda: encoder.default(), self.count("default", 1)),
            (lambda: encoder.default(value, value), self.count("default", 3)),
            (lambda: encoder.default(value, value, obj=value), self.count("default", 3)),
            (lambda: MyJSONEncoder.default(obj=value), self.count("default", 0)),
            (lambda: MyJSONEncoder.default(self=encoder), self.count("default", 1)),
            (lambda: MyJSONEncoder.default(encoder, self=encoder), self.count("default", 1)),
            (lambda: encoder.default(value, obj=value),
             "default() got multiple values for keyword argument 'obj'"),
            (lambda: encoder.default(obj=value, x=1),
             "default() got an unexpected keyword argument 'x'"),
            (lambda: MyJSONEncoder.default(encoder, value, x=1),
             "default() got an unexpected keyword argument 'x'"),
        ]
        for call, message in failures:
            with self.subTest(message=message):
                self.assertFails(call, TypeError, message, [(DEFAULT, 15)])
        # Called whole (not bound), the function gets the keyword dict itself
        # on every series.
        self.assertFails(lambda: MyJSONEncoder.default(encoder, **{"obj": value, 1: 2}),
                         TypeError, "default() keywords must be strings", [(DEFAULT, 15)])
        message, entries = non_str_keyword_answer(
            "default", "%s() keywords must be strings", [(DEFAULT, 15)])
        self.assertFails(lambda: encoder.default(**{"obj": value, 1: 2}),
                         TypeError, message, entries)
        runtime_key = "".join(["o", "b", "j"])
        for call in (lambda: MyJSONEncoder.default(self=encoder, obj=value),
                     lambda: MyJSONEncoder.default(obj=value, self=encoder),
                     lambda: MyJSONEncoder.default(encoder, obj=value),
                     lambda: MyJSONEncoder.default(encoder, **{runtime_key: value}),
                     lambda: encoder.default(obj=value),
                     lambda: encoder.default(value, **{})):
            with self.subTest(call=call):
                self.assertEqual(call(), "2.50")

    def test_three_binding_failure_points_have_their_own_location(self):
        """With location numbers shown, the count, missing-parameter and
        keyword failures each carry a number of their own."""
        runtime = sys.modules["cython_runtime"]
        missing = object()
        saved = getattr(runtime, "cline_in_traceback", missing)
        encoder = MyJSONEncoder()
        sites = {
            ENCODE: {"count": [lambda: Json.encode()],
                     "missing": [lambda: Json.encode(x=5)],
                     "keywords": [lambda: Json.encode(5, y=1)]},
            DEFAULT: {"count": [lambda: MyJSONEncoder.default(), lambda: MyJSONEncoder.default(obj=1)],
                      "missing": [lambda: MyJSONEncoder.default(self=encoder)],
                      "keywords": [lambda: encoder.default(1, z=1)]},
        }
        runtime.cline_in_traceback = True
        try:
            for name, points in sites.items():
                pattern = re.compile(re.escape(name) + r" \(build\\Vornlex\\helper\\_json:(\d+)\)")
                locations = {}
                for point, calls in points.items():
                    for call in calls:
                        [(entry, line)] = own_entries(raised(call))
                        self.assertEqual(line, 30 if name == ENCODE else 15)
                        match = pattern.fullmatch(entry)
                        self.assertIsNotNone(match, entry)
                        locations.setdefault(point, set()).add(int(match.group(1)))
                with self.subTest(name=name):
                    self.assertTrue(all(len(numbers) == 1 for numbers in locations.values()),
                                    locations)
                    numbers = [min(numbers) for numbers in locations.values()]
                    self.assertEqual(len(set(numbers)), 3, locations)
                    self.assertTrue(all(number > 0 for number in numbers), locations)
        finally:
            if saved is missing:
                del runtime.cline_in_traceback
            else:
                runtime.cline_in_traceback = saved


class PathComparisonFreshTest(unittest.TestCase):
    """The hook answers a path's comparisons with the type objects without
    running pathlib's __eq__ while that and the names it reads are the
    library's own: every change to them (made after a first comparison), a
    profile function and a subclass's own __eq__ make it run them again, and
    the answer is the pure hook's. The changes are process-wide, so the cases
    run in an interpreter of their own (tests/programs/path_comparison.py)."""

    def test_changes_are_seen(self):
        out = json.loads(check_program(self, "path_comparison"))
        ok = ["ok", "data/item.json"]
        for label in ("before", "restored __eq__", "restored code", "restored PurePath",
                      "unshadowed isinstance", "restored isinstance"):
            self.assertEqual(out[label], [ok, ok], label)
        self.assertEqual(out["inherited __eq__"], [["ok", "inherits"]] * 2)
        names = ["str", "int", "float", "bool"]
        for label in ("replaced __eq__", "shadowed isinstance", "replaced isinstance",
                      "profiled", "own __eq__"):
            self.assertEqual(out[label], names, label)
        for label in ("swapped code", "rebound PurePath"):
            native, pure = out[label]
            self.assertEqual(native[:2], pure[:2], label)
            self.assertEqual(native[2], [[DEFAULT, 17]], label)
        self.assertEqual(out["swapped code"][0][:2], ["LookupError", "swapped code"])
        self.assertEqual(out["rebound PurePath"][0][0], "AttributeError")
        # str() of a path, whose text is cached: run again once anything it
        # runs is not the library's own, unchanged, or something watches it.
        self.assertEqual(out["replaced __str__"], [ok, ["PosixPath"]])
        for label in ("restored __str__", "restored str code"):
            self.assertEqual(out[label], [ok, ok], label)
        for label, text in [("swapped str code", "swapped str"), ("own __str__", "own str"),
                            ("shadowed _str", "shadowed text")]:
            self.assertEqual(out[label], [["ok", text]] * 2, label)
        self.assertEqual(out["profiled __str__"], ["call"])
        if sys.version_info >= (3, 12):
            self.assertEqual(out["monitored __str__"], ["__str__"])


class DecimalComparisonFreshTest(unittest.TestCase):
    """The hook answers an exact Decimal's comparisons with the type objects
    without running them while the ABC caches hold the answer and what they
    run is the library's own: each change made after the stand-in was in
    place (tests/programs/decimal_comparison.py) makes it run them again,
    once and in order, as the pure hook runs them; a comparison that raises
    raises out of the hook with the module's entry."""

    def test_changes_are_seen(self):
        out = json.loads(check_program(self, "decimal_comparison"))
        names = ["str", "int", "float", "bool"]
        ok = ["ok", "1.10"]
        rejected = ["TypeError", "Object of type Recording is not JSON serializable"]
        raised = ["LookupError"]
        # label: (outcome, the module's traceback entries, what the change saw)
        expected = {
            "before": (ok, None, []),
            "own __eq__": (["ok", "2.5"], None, names),
            "recording never": (rejected, [[DEFAULT, 24]], names),
            "recording int": (["ok", "recording"], None, names[:2]),
            "recording raise": (raised + ["compared with float"], [[DEFAULT, 17]], names[:3]),
            "replaced __instancecheck__": (ok, None, names),
            "restored __instancecheck__": (ok, None, []),
            "replaced Path": (ok, None, ["Decimal"]),
            "restored Path": (ok, None, []),
            "registered": (ok, None, ["type"]),
            "hook raises": (raised + ["subclass hook"], [[DEFAULT, 17]], ["type"]),
            "after registering": (ok, None, []),
            "profiled": (ok, None, names),
            "fresh context": (ok, None, ["decimal_context"]),
            "fresh thread": (ok, None, ["decimal_context"]),
        }
        if sys.version_info >= (3, 12):
            for scope in ("global", "local"):
                expected["monitored " + scope] = (ok, None, ["__instancecheck__"] * 4)
        for label, (result, entries, calls) in expected.items():
            with self.subTest(label=label):
                (native, native_calls), (pure, pure_calls) = out[label]
                self.assertEqual(native[:len(result)], result)
                self.assertEqual(pure[:len(result)], result)
                if entries:
                    self.assertEqual(native[2], entries)
                self.assertEqual(native_calls, calls)
                self.assertEqual(pure_calls, calls)


class ReboundGlobalsFreshTest(unittest.TestCase):
    """Rebinding and deleting module globals changes module state, so each
    case runs in an interpreter of its own."""

    def report(self, name):
        return json.loads(check_program(self, name))

    def test_replaced_globals_are_seen(self):
        out = self.report("rebound_replaced_globals")
        self.assertEqual(out, {
            "replaced encoder": {"tags": "other set"},
            "restored encoder": ["TypeError", "Object of type set is not JSON serializable",
                                 [[ENCODE, 31], [DEFAULT, 24]]],
            "replaced Decimal": ["1/3", ["TypeError", "Object of type Decimal is not JSON serializable",
                                         [[DEFAULT, 24]]]],
            "replaced json": ["loaded", "dumped 7 with [('cls', 'MyJSONEncoder')]"],
            "hook with replaced json": ["TypeError", "Object of type set is not JSON serializable",
                                        [[DEFAULT, 24]]],
            "fetched": ["loads", "dumps", "JSONEncoder"],
            "restored json": ["4.0"],
            "deleted encoder": ["NameError", "name 'MyJSONEncoder' is not defined", [[ENCODE, 31]]],
        })

    def test_changed_attributes_are_seen(self):
        """The hook's and encode's attribute reads after the sites have read
        them once: every change shows in the next call."""
        out = self.report("rebound_changed_attributes")
        message = ["TypeError", "Object of type set is not JSON serializable", [[DEFAULT, 24]]]
        self.assertEqual(out.pop("its own message"), out.pop("uninitialised module"))
        self.assertGreaterEqual(out["compared"], 3)
        self.assertEqual(out.pop("compared"), out.pop("compared by Python"))
        self.assertEqual(out, {
            "replaced class": ["base", "base"],
            "changed base": "changed base",
            "own": "own",
            "deleted own": "changed base",
            "rebased": message,
            "metaclass": "from the metaclass",
            "replaced Path": "5",
            "restored Path": ["TypeError", "Object of type int is not JSON serializable",
                              [[DEFAULT, 24]]],
            "replaced loads": "replaced loads",
            "property reads": 3,
            "class switched": "from the property",
            "module __getattr__ asked": ["JSONEncoder"] * 3,
            "self-giving": ["self-giving"] * 3,
            "self-giving gets": 3,
            "claimed after a flush": ["claimed", "claimed"],
        })

    def test_deleted_pathlib(self):
        out = self.report("rebound_deleted_pathlib")
        name_error = ["NameError", "name 'pathlib' is not defined", [[DEFAULT, 19]]]
        self.assertEqual(out, {
            "path": name_error,
            "decimal": name_error,
            "type object": "<class 'int'>",
            "encode": ["NameError", "name 'pathlib' is not defined", [[ENCODE, 31], [DEFAULT, 19]]],
            "from builtins": "x",
            "builtins raise": ["LookupError", "builtins refused pathlib", [[DEFAULT, 19]]],
            "restored": "x",
        })


if __name__ == "__main__":
    unittest.main()
