"""Json.encode's direct conversion against the round trip it stands in for.

The round trip (json.loads(json.dumps(obj, cls=MyJSONEncoder)) through the
module's globals) is reached in this same process by setting a no-op profile
function, which the direct conversion never runs under. Every comparison is
strict: the exact type at every node, float bits, dict key order, and for
errors the type, the message and every traceback entry (file, function,
line).

Which way a call went, and for a decline why, is the call's own record,
read through the test probe.
"""
import builtins
import contextlib
import decimal
import gc
import json
import json.decoder
import json.encoder
import os
import pathlib
import random
import sys
import threading
import traceback
import types
import unittest

import _runtime_probe as probe
import Vornlex.helper._json as mod
from Vornlex.helper._json import Json

from support import (SANITIZED, AlwaysEqual, NestedValues, check_fresh, check_program,
                     program_facts, reference_encode, run_program, same)

FILE = "Vornlex\\helper\\_json"
ENCODE = "Vornlex.helper._json.Json.encode"
DIRECT = ("converted", "none")


def run(call, value):
    """("result", value) or ("error", type, message, entries): every entry
    is (file, function, line), the frames of this file included."""
    try:
        return ("result", call(value))
    except Exception as exc:
        entries = [(frame.filename, frame.name, frame.lineno)
                   for frame in traceback.extract_tb(exc.__traceback__)]
        return ("error", type(exc), str(exc), entries)


def no_op_profile(frame, event, arg):
    pass


def round_trip(value):
    """Json.encode with the direct conversion ruled out."""
    sys.setprofile(no_op_profile)
    try:
        return run(Json.encode, value)
    finally:
        sys.setprofile(None)


def last_route():
    """(route, reason) of the last Json.encode call: route "converted",
    "declined" or "failed", reason the name of why (DIRECT when converted)."""
    return probe.last_conversion(mod)


def route_of(value):
    """The route of Json.encode(value), for a value that encodes."""
    Json.encode(value)
    return last_route()


def decimals_converted_directly():
    """After the ABC caches that a Decimal's comparisons read are warm (the
    first call of a process finds them cold), a Decimal converts directly."""
    for _ in range(3):
        if route_of([decimal.Decimal("0.5")]) == DIRECT:
            return True
    return False


def lists_and_dicts(levels):
    """A value nested levels deep, lists and dicts in turn."""
    value = 1
    for level in range(levels):
        value = {"k": value} if level % 2 else [value]
    return value


def shown(value):
    """A failure report's view of a value, which may hold a path whose str()
    raises."""
    try:
        return repr(value)[:400]
    except Exception as exc:
        return "<unprintable: %r>" % exc


class Whole(int):
    pass


class OwnItems(dict):
    def items(self):
        return [("own", 1)]


class OwnIter(list):
    def __iter__(self):
        return iter(["own"])


class SubPurePath(pathlib.PurePosixPath):
    pass


class Price(decimal.Decimal):
    pass


def unprintable_path(error):
    """A path of the concrete class whose str() raises a new exception like
    error each time (an instance raised again would carry its earlier
    traceback from 3.12): its parts (up to 3.11; from 3.12 the segments it
    was made from) refuse to be read."""
    class Refusing:
        def __iter__(self):
            raise type(error)(*error.args)

        def __len__(self):
            raise type(error)(*error.args)

    path = pathlib.Path("x")
    if hasattr(path, "_raw_paths"):
        path._raw_paths = Refusing()
    else:
        path._parts = Refusing()
    return path


DECIMALS = ["0", "1.10", "-0", "NaN", "-NaN", "sNaN", "1E+2", "Infinity", "-Infinity",
            "1.23E-7", "123456789012345678901234567890.5", "0E-10", "-0.00", "0.000001",
            "-0.0000001", "0.0012", "100", "10000000000000000000", "1" + "0" * 38 + ".5"]
FLOATS = [0.0, -0.0, 1.5, -2.25, 1e300, 5e-324, 1e16, 0.1, float("nan"), -float("nan"),
          float("inf"), float("-inf")]
INTS = [0, 1, -1, 2 ** 63 - 1, 2 ** 63, -2 ** 63, -2 ** 63 - 1, 2 ** 64, 2 ** 64 - 1, 10 ** 40,
        2 ** 1999, -2 ** 2000, 2 ** 2001, 10 ** 700]
TEXT = ["", "plain", "snø", "日本語", "emoji 😀", "tab\tand\nnewline", "quote \" back \\",
        "\u2028", "\ud800", "x\udfff", "\udc00\ud800", "\ud83d\ude00", "a\ud800\udc00b"]
PATHS = [["a"], ["/srv", "x.csv"], ["é", "ü"], ["raw\udcff"], ["\ud800\udc00"]]
TYPES = [str, int, float, bool]
# Values and keys that the direct conversion must leave to the round trip.
BAD_VALUES = [lambda: {1, 2}, object, lambda: OwnItems(a=1), lambda: OwnIter([1]), AlwaysEqual,
              lambda: pathlib.PurePosixPath("pure"), lambda: SubPurePath("s"), lambda: b"raw",
              lambda: 1j, lambda: unprintable_path(TypeError("no parts"))]
BAD_KEYS = [lambda: (1, 2), lambda: decimal.Decimal("1"), lambda: frozenset()]


class Generator(NestedValues):
    leaf_share = 0.35
    max_size = 5

    def __init__(self, seed, bad=0.0):
        self.random = random.Random(seed)
        self.bad = bad

    def pick(self, choices):
        return self.random.choice(choices)

    def scalar(self):
        if self.random.random() < self.bad:
            return self.pick(BAD_VALUES)()
        pick = self.random.random()
        if pick < 0.15:
            return decimal.Decimal(self.pick(DECIMALS))
        if pick < 0.25:
            return pathlib.Path(*self.pick(PATHS))
        if pick < 0.32:
            return self.pick(TYPES)
        if pick < 0.47:
            return self.pick(FLOATS + [self.random.uniform(-1e6, 1e6)])
        if pick < 0.65:
            return self.pick(INTS + [self.random.randint(-2 ** 70, 2 ** 70)])
        if pick < 0.9:
            return self.pick(TEXT)
        return self.pick([None, True, False])

    def key(self):
        if self.random.random() < self.bad / 2:
            return self.pick(BAD_KEYS)()
        pick = self.random.random()
        if pick < 0.35:
            return self.pick(INTS[:10] + [9, 10, 99, 100, -99, -100] +
                             [self.random.randint(-5, 10 ** 12)])
        if pick < 0.75:
            return self.pick(TEXT + ["k%d" % self.random.randint(0, 9)])
        return self.pick([1.5, -0.0, float("nan"), float("inf"), float("-inf"), None, True,
                          False, 1.0, 1])


COUNT = 600 if SANITIZED else 3000


class OutcomeAsserts(unittest.TestCase):
    def assertSameOutcome(self, got, want):
        self.assertEqual(got[0], want[0], (got, want))
        if got[0] == "error":
            self.assertEqual(got[1:], want[1:])
        else:
            self.assertTrue(same(got[1], want[1]), (got[1], want[1]))

    def assertLikeTwin(self, got, value):
        """The pure twin raises the same error with other entries of its own."""
        want = run(reference_encode, value)
        self.assertEqual(got[0], want[0], (got, want))
        if got[0] == "error":
            self.assertEqual(got[1:3], want[1:3])
        else:
            self.assertTrue(same(got[1], want[1]), (got[1], want[1]))


class DifferentialTest(OutcomeAsserts):
    def compare(self, generator):
        kinds = []
        for index in range(COUNT):
            value = generator.value()
            got = run(Json.encode, value)
            kinds.append(got[0])
            with self.subTest(index=index, value=shown(value)):
                self.assertSameOutcome(got, round_trip(value))
                self.assertLikeTwin(got, value)
        return kinds

    def test_random_documents(self):
        kinds = self.compare(Generator(20221223))
        self.assertEqual(kinds.count("error"), 0)

    def test_random_documents_with_bad_values(self):
        kinds = self.compare(Generator(1131, bad=0.05))
        # The draw must hold plenty of both, or the comparison says little.
        self.assertGreater(kinds.count("result"), COUNT // 3)
        self.assertGreater(kinds.count("error"), COUNT // 10)

    def test_most_random_containers_take_the_direct_conversion(self):
        generator = Generator(77)
        direct = round_trips = 0
        for _ in range(150):
            value = [generator.value()]
            if route_of(value) == DIRECT:
                direct += 1
            else:
                round_trips += 1
        # Surrogate pairs, huge ints and paths with pairs go the long way.
        self.assertGreater(direct, 50)
        self.assertGreater(round_trips, 0)

    def test_fixed_values(self):
        record = {"id": 7, "price": decimal.Decimal("1.10"), "file": pathlib.Path("a", "b"),
                  "kind": int, "tags": ("a", "b"), 2.5: None, None: True, False: -0.0,
                  float("nan"): float("-inf"), 10 ** 20: [float("nan")]}
        colliding = {1: "int first", "1": "str later", 1.0: "float is int"}
        mixed_keys = {"true": 0, True: 1, "null": 2, None: 3, "NaN": 4, float("nan"): 5,
                      "x": 6}
        for value in [1, "x", None, 2.5, [], {}, (), record, colliding, mixed_keys,
                      [[[]]], {"": {"": {}}}, decimal.Decimal("sNaN"), float, "\ud800"]:
            with self.subTest(value=value):
                got = run(Json.encode, value)
                self.assertSameOutcome(got, round_trip(value))
                self.assertLikeTwin(got, value)

    def test_result_containers_tracked_and_sized_as_the_round_trips(self):
        """Every dict and list of the result is tracked by the collector
        exactly when the round trip's is, and takes no more memory than it."""
        record = {"id": 7, "name": "n", "price": decimal.Decimal("1.10"), "tax": 2.5,
                  "file": pathlib.Path("a", "b"), "kind": int, "on": True, "w": 0.5,
                  "tags": ["a", "b"], "note": None, "more": {}}
        sized = [{"k%d" % i: i for i in range(size)} for size in (0, 1, 5, 6, 11, 22, 90)]
        # A table larger than its keys need: 21 keys, 18 deleted, one added,
        # which compacts the table to twice the size that 4 keys grow to.
        oversized = {"k%d" % i: i for i in range(21)}
        for i in range(18):
            del oversized["k%d" % i]
        oversized["last"] = 0
        sized += [oversized, dict(oversized), {"k%d" % i: i for i in range(20)}]
        del sized[-1]["k3"]
        doc = [record, {i: [i] for i in range(30)}, {1: 2, "1": 3}, {"a": {}},
               {"a": {"b": 1}}, {"a": ({},)}, [[{}], ()], [], ()] + sized
        got, want = Json.encode(doc), round_trip(doc)[1]
        self.assertEqual(last_route(), ("declined", "tracing"))
        self.assertEqual(route_of(doc), DIRECT)

        def compare(got, want, where):
            self.assertEqual(gc.is_tracked(got), gc.is_tracked(want), where)
            self.assertLessEqual(sys.getsizeof(got), sys.getsizeof(want), where)
            items = got.items() if isinstance(got, dict) else enumerate(got)
            for key, value in items:
                if isinstance(value, (dict, list)):
                    compare(value, want[key], where + [key])

        compare(got, want, [])

    def test_decimal_texts(self):
        """Each value after the first of a call, whose text the pass may make
        itself, against str(): around the exponent form's bounds, a
        coefficient's word bounds (19 digits) and the longest it makes (76),
        negative zeros, special values, a subclass; then seeded random ones."""
        table = ["1.10", "-12.340", "0", "-0", "0.00", "-0.000", "7E-6", "7E-7", "0E-6", "0E-7",
                 "123.456", "1E+1", "-5E+0", "0.1234567", "1234567.89", "9" * 19, "1" + "0" * 19,
                 "1" + "0" * 19 + ".01", "0." + "0" * 5 + "9" * 40, "9" * 76, "9" * 77,
                 "-" + "1" * 57 + "." + "2" * 19, "NaN", "-sNaN123", "-Infinity", "1.5e-3"]
        generator = random.Random(2612)
        drawn = ["%s%s.%s" % (generator.choice(["", "-"]),
                              "".join(generator.choice("0123456789")
                                      for _ in range(generator.randint(0, 40))) or "0",
                              "".join(generator.choice("0123456789")
                                      for _ in range(generator.randint(0, 40))))
                 for _ in range(3000)]
        drawn += ["%dE%d" % (generator.randint(-10 ** 30, 10 ** 30), generator.randint(-40, 3))
                  for _ in range(3000)]
        self.assertTrue(decimals_converted_directly())
        for first in ("2.5", "1E+5", "NaN"):
            for texts in (table, drawn):
                value = [decimal.Decimal(first)] + [decimal.Decimal(t) for t in texts]
                value.append(Price("3.25"))
                with self.subTest(first=first, count=len(texts)):
                    self.assertEqual(route_of(value), DIRECT)
                    self.assertSameOutcome(run(Json.encode, value), round_trip(value))
                    # Stored as str() stores them: ASCII, of the same size.
                    self.assertEqual([(t.isascii(), sys.getsizeof(t)) for t in Json.encode(value)],
                                     [(True, sys.getsizeof(str(d))) for d in value])

    def test_a_threads_first_decimal_makes_its_context_as_str_does(self):
        """A new thread has no decimal context: the first str() of a Decimal
        makes one from DefaultContext as it is then, as the round trip's hook
        does; a later change of DefaultContext does not reach it."""
        precisions = []
        default_precision = decimal.DefaultContext.prec
        # Made here: making a Decimal from a str would make the thread's context.
        value = [decimal.Decimal("1.5"), decimal.Decimal("2.5")]

        def work():
            Json.encode(value)
            precisions.append(last_route())
            decimal.DefaultContext.prec = 5
            precisions.append(decimal.getcontext().prec)

        self.assertTrue(decimals_converted_directly())
        try:
            thread = threading.Thread(target=work)
            thread.start()
            thread.join()
        finally:
            decimal.DefaultContext.prec = default_precision
        self.assertEqual(precisions, [DIRECT, default_precision])

    def test_non_finite_floats_are_the_decoder_constants(self):
        constants = json.decoder._CONSTANTS
        result = Json.encode([float("nan"), -float("nan"), float("inf"), float("-inf")])
        self.assertIs(result[0], constants["NaN"])
        self.assertIs(result[1], constants["NaN"])
        self.assertIs(result[2], constants["Infinity"])
        self.assertIs(result[3], constants["-Infinity"])


@contextlib.contextmanager
def setting(owner, name, value):
    """Sets an attribute (or a dict item, for a dict owner) and restores it."""
    is_dict = isinstance(owner, dict)
    missing = object()
    old = owner.get(name, missing) if is_dict else vars(owner).get(name, missing)
    if old is missing and not is_dict and name.startswith("__"):
        old = getattr(owner, name)  # a descriptor of the type: restored by assignment
    if is_dict:
        owner[name] = value
    else:
        setattr(owner, name, value)
    try:
        yield
    finally:
        if old is missing:
            if is_dict:
                del owner[name]
            else:
                delattr(owner, name)
        elif is_dict:
            owner[name] = old
        else:
            setattr(owner, name, old)


@contextlib.contextmanager
def deleting(owner, name):
    old = getattr(owner, name)
    delattr(owner, name)
    try:
        yield
    finally:
        setattr(owner, name, old)


def assignable(native_type):
    """Whether Python code can assign attributes of a native type."""
    return bool(native_type.__flags__ & HEAP_TYPE and not native_type.__flags__ & IMMUTABLE_TYPE)


HEAP_TYPE = 1 << 9
IMMUTABLE_TYPE = 1 << 8  # from 3.10; before, no heap type has the bit


class Recorder:
    def __init__(self):
        self.calls = []

    def wrap(self, function, label):
        def wrapper(*args, **kwargs):
            self.calls.append(label)
            return function(*args, **kwargs)
        return wrapper


def encode_with_a_collection(value, action):
    """Json.encode(value) while the first collection, which the call's own
    allocations set off, runs action once: the result, and whether it ran."""
    armed = [True]

    def callback(phase, info):
        if phase == "start" and armed:
            armed.clear()
            action()

    threshold = gc.get_threshold()
    gc.collect()  # the count starts from 0: the first collection comes in the pass
    gc.callbacks.append(callback)
    gc.set_threshold(50)
    try:
        return Json.encode(value), not armed
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(callback)


RECORD = {"price": decimal.Decimal("1.10"), "file": pathlib.Path("a/b"), "kind": int,
          "n": [1, 2.5, None], 3: (True, "x")}


class RoutingTest(OutcomeAsserts):
    """Each rule that sends Json.encode the long way: the call declines with
    the rule's reason, the outcome under the rule equals the round trip's,
    and once the rule is lifted the direct conversion runs again."""

    def assertRoundTrip(self, value, reason, change=contextlib.nullcontext, seen=None):
        recorder = Recorder()
        with change(recorder):
            got = run(Json.encode, value)
            self.assertEqual(last_route(), ("declined", reason))
            seen_by_call = list(recorder.calls)
            self.assertSameOutcome(got, round_trip(value))
            if seen is None and got[0] == "error":
                seen = "error"
            if seen == "error":
                self.assertEqual(got[0], "error")
                self.assertTrue(any(entry[0].endswith(os.path.join("json", "__init__.py"))
                                    for entry in got[3]), got)
            elif seen is not None:
                self.assertIn(seen, seen_by_call)
        self.assertEqual(route_of([1, RECORD]), DIRECT, "the direct conversion did not come back")
        return got

    def test_values_and_keys_of_other_kinds(self):
        other_kinds = [AlwaysEqual(), pathlib.PurePosixPath("p"), SubPurePath("s"), {(1,): 2},
                       {decimal.Decimal("1"): 2}, {1, 2}, b"x", {AlwaysEqual(): 1}]
        cases = [(value, "value_type") for value in other_kinds] + [
            (2 ** 2001, "int_digits"), ({2 ** 2001: 1}, "int_digits"),
            (Whole(2 ** 2001), "int_digits"), ({Whole(2 ** 2001): 1}, "int_digits"),
            ("\ud800\udc00", "surrogate_pair"), ({"\udbff\udfff": 1}, "surrogate_pair"),
            (pathlib.Path("\ud800\udc00"), "surrogate_pair"),
            ("\U0001F600\ud83d\ude00", "surrogate_pair"),
            ({"\U0001F600\udbff\udfff": 1}, "surrogate_pair")]
        for value, reason in cases:
            with self.subTest(value=value):
                self.assertRoundTrip([RECORD, value], reason)

    def test_calls_after_a_decline_read_the_types_first(self):
        # The pass meets the str that does not survive first; a reading of
        # the types alone, before anything is built, meets the set. It runs
        # right after a decline, and later for a document that holds such a
        # value where the last reading met one.
        def converted_calls():
            for _ in range(100):
                self.assertEqual(route_of([1, RECORD]), DIRECT)

        declined = [[[["\ud800\udc00", {1, 2}]]]]
        elsewhere = [[[["\ud800\udc00", 5, {1, 2}]]]]
        converted_calls()
        self.assertRoundTrip(declined, "surrogate_pair")
        self.assertRoundTrip(declined, "value_type")
        converted_calls()
        self.assertRoundTrip(declined, "value_type")
        converted_calls()
        self.assertRoundTrip(elsewhere, "surrogate_pair")
        self.assertRoundTrip(["\ud800\udc00"], "surrogate_pair")

    def test_a_declining_value_where_the_last_reading_met_one_sends_the_call_at_once(self):
        # The reading of the types after a decline met the set at [1]. A
        # document with a set there goes the long way by that set, though a
        # reading of all its types would meet its first value first; a value
        # there that is converted, or a key's place that is a list's item
        # now, holds nothing back.
        route_of([decimal.Decimal("1.5")])
        self.assertRoundTrip([1, {1, 2}], "value_type")
        self.assertRoundTrip([1, {1, 2}], "value_type")
        self.assertRoundTrip([OwnIter([1]), {3}], "value_type")
        self.assertEqual(route_of([OwnIter([1]), [3]])[1], "subclass_iteration")
        self.assertRoundTrip({(1, 2): "key"}, "value_type")
        self.assertRoundTrip({(1, 2): "key"}, "value_type")
        self.assertEqual(route_of([decimal.Decimal("2.5")]), DIRECT)

    def test_cycles_deep_nesting_and_refused_ints(self):
        cycle = [1]
        cycle.append(cycle)
        looped = {"a": {}}
        looped["a"]["b"] = looped
        # Deeper than the recursion limit, and from 3.12 than the separate
        # limit of native recursion that the C encoder counts against.
        deep = []
        for _ in range(sys.getrecursionlimit() + 20000):
            deep = [deep]
        for value, error in [(cycle, ValueError), (looped, ValueError), (deep, RecursionError)]:
            with self.subTest(error=error):
                got = self.assertRoundTrip(value, "nesting")
                self.assertIs(got[1], error)
        limit = sys.get_int_max_str_digits()
        sys.set_int_max_str_digits(640)
        try:
            got = self.assertRoundTrip([10 ** 700], "int_digits")
            self.assertIs(got[1], ValueError)
            self.assertSameOutcome(run(Json.encode, [10 ** 600]), ("result", [10 ** 600]))
        finally:
            sys.set_int_max_str_digits(limit)

    def test_nesting_near_the_recursion_limit(self):
        """Nesting that fits the round trip at one depth but not at a deeper
        one: each gives the round trip's outcome."""
        def nested(levels):
            value = 1
            for _ in range(levels):
                value = [value]
            return value

        def at_depth(depth, value):
            if depth:
                return at_depth(depth - 1, value)
            return run(Json.encode, value), round_trip(value)

        limit = sys.getrecursionlimit()
        for levels in (100, 300):
            for depth in (0, limit - levels - 120, limit - levels - 40):
                with self.subTest(levels=levels, depth=depth):
                    got, want = at_depth(max(depth, 0), nested(levels))
                    self.assertSameOutcome(got, want)

    def test_values_at_the_recursion_limit(self):
        """At every depth near the limit, a scalar or a small document gives
        what the round trip gives there (its RecursionError once dumps and
        loads no longer fit). The round trip is forced by an extra attribute
        of the decoder class, which costs no frame (one of the default
        decoder's own would not do: from 3.13 such a store moves no version
        tag)."""
        def at_depth(depth, value):
            # An exception is only caught down there: describing it takes
            # frames that may not fit.
            try:
                if depth > 0:
                    return at_depth(depth - 1, value)
                try:
                    return ("result", Json.encode(value))
                except Exception as exc:
                    return ("raised", exc)
            except RecursionError:
                return ("too deep for the test itself",)

        def described(outcome):
            if outcome[0] != "raised":
                return outcome
            exc = outcome[1]
            return ("error", type(exc), str(exc),
                    [(frame.filename, frame.name, frame.lineno)
                     for frame in traceback.extract_tb(exc.__traceback__)])

        here = 0
        frame = sys._getframe()
        while frame:
            here, frame = here + 1, frame.f_back
        limit = sys.getrecursionlimit()
        outcomes = set()
        # Each value's scan starts where its nesting and the round trip's
        # frames still fit. A path is made anew for each call: the frames of
        # its first str() are the deepest that the hook runs.
        for make, levels in [(lambda: 1, 0), (lambda: [1, {"a": 2.5}], 2),
                             (lambda: [pathlib.Path("p")], 1),
                             (lambda: [decimal.Decimal("1.5")], 1),
                             (lambda: lists_and_dicts(100), 100)]:
            for target in range(limit - 90 - levels, limit):
                with self.subTest(value=shown(make()), target=target):
                    got = described(at_depth(target - here, make()))
                    with setting(json.JSONDecoder, "extra", 1):
                        want = described(at_depth(target - here, make()))
                    if len(got) > 1 and len(want) > 1:
                        self.assertSameOutcome(got, want)
                        outcomes.add(got[0] if got[0] == "result" else got[1])
        self.assertEqual(outcomes, {"result", RecursionError})

    def test_nesting_under_deep_native_recursion(self):
        """Called from deep in native recursion (the comparison of nested
        lists, which from 3.12 counts against a limit apart from that of
        Python calls), nested values give at each depth what the round trip
        gives there. The round trip is forced as above."""
        def outcome(value):
            try:
                return ("result", Json.encode(value))
            except Exception as exc:
                return ("error", type(exc), str(exc))

        class Bottom:
            """What the comparison meets at the bottom of the nesting. One
            outcome per comparison: after a RecursionError the host may let
            the stack grow a little past the limit until it unwinds, and a
            second call down there could overrun that as well."""
            def __init__(self, value=None):
                self.value = value
                self.outcome = None

            def __eq__(self, other):
                if self.value is not None:
                    self.outcome = outcome(self.value)
                return False

        def reached(depth, value=None):
            """The bottom that the comparison of depth lists reached, or None."""
            bottom = Bottom(value)
            nested, other = bottom, None
            for _ in range(depth):
                nested, other = [nested], [other]
            try:
                nested == other
            except RecursionError:
                return None
            return bottom

        # The deepest nesting whose comparison still reaches the bottom.
        low, high = 1, 2
        while reached(high):
            low, high = high, high * 2
        while high - low > 1:
            middle = (low + high) // 2
            if reached(middle):
                low = middle
            else:
                high = middle
        # Deep enough that the round trip's own count of levels, which on
        # some series takes only some kinds of container, passes the margin
        # that the pass keeps for the round trip's frames.
        value = lists_and_dicts(300)
        outcomes = set()
        for depth in range(max(low - 400, 0), low + 1, 2):
            direct = reached(depth, value)
            with setting(json.JSONDecoder, "extra", 1):
                forced = reached(depth, value)
            if direct and direct.outcome and forced and forced.outcome:
                got, want = direct.outcome, forced.outcome
                with self.subTest(depth=depth):
                    self.assertSameOutcome(got, want)
                outcomes.add(got[0] if got[0] == "result" else got[1])
        self.assertEqual(outcomes, {"result", RecursionError})

    def test_module_globals_rebound_or_deleted(self):
        class Recording(mod.MyJSONEncoder):
            def __init__(self, *args, **kwargs):
                Recording.seen.append("init")
                super().__init__(*args, **kwargs)
        Recording.seen = []
        proxy = types.SimpleNamespace(dumps=json.dumps, loads=json.loads,
                                      JSONEncoder=json.JSONEncoder)
        cases = [
            ("MyJSONEncoder", lambda r: setting(mod, "MyJSONEncoder", Recording), None),
            ("json", lambda r: setting(mod, "json", proxy), None),
            ("pathlib deleted", lambda r: deleting(mod, "pathlib"), "error"),
            ("Decimal", lambda r: setting(mod, "Decimal", type("D", (decimal.Decimal,), {})),
             "error"),
        ]
        for name, change, seen in cases:
            with self.subTest(name=name):
                got = self.assertRoundTrip([RECORD], "library_changed", change, seen)
                if seen == "error":
                    self.assertIn((FILE, "Vornlex.helper._json.MyJSONEncoder.default",
                                   19 if name == "pathlib deleted" else 24), got[3])
        self.assertTrue(Recording.seen)
        # A global rebound to the very object it held is harmless.
        with setting(mod, "json", json):
            self.assertEqual(route_of([RECORD]), DIRECT)

    def test_json_package_changed(self):
        def wrap(owner, name, label):
            return lambda r: setting(owner, name, r.wrap(getattr(owner, name), label))

        class TrackingDecoder(json.JSONDecoder):
            def decode(self, s, *args):
                TrackingDecoder.seen.append(s)
                return super().decode(s, *args)
        TrackingDecoder.seen = []

        dumps_kwdefaults = dict(json.dumps.__kwdefaults__, sort_keys=True)
        iterencode = json.JSONEncoder.iterencode
        constants = json.decoder._CONSTANTS
        cases = [
            ("dumps wrapped", wrap(json, "dumps", "dumps"), "dumps"),
            ("loads wrapped", wrap(json, "loads", "loads"), "loads"),
            ("encode wrapped", wrap(json.JSONEncoder, "encode", "encode"), "encode"),
            ("JSONEncoder attribute", lambda r: setting(json.JSONEncoder, "item_separator", ","),
             None),
            ("MyJSONEncoder attribute", lambda r: setting(mod.MyJSONEncoder, "extra", 1), None),
            ("default decoder", lambda r: setting(
                json, "_default_decoder", json.JSONDecoder(parse_float=decimal.Decimal)), None),
            ("decoder class", lambda r: setting(json._default_decoder, "__class__",
                                                TrackingDecoder), None),
            ("decoder instance", wrap(json._default_decoder, "decode", "decode"), "decode"),
            ("decoder instance dict", lambda r: setting(json._default_decoder, "__dict__", vars(
                json.JSONDecoder(parse_float=decimal.Decimal))), None),
            ("C encoder", lambda r: setting(json.encoder, "c_make_encoder", None), None),
            ("C escaping", lambda r: setting(json.encoder, "encode_basestring_ascii",
                                             json.encoder.py_encode_basestring_ascii), None),
            ("dumps defaults", lambda r: setting(json.dumps, "__kwdefaults__", dumps_kwdefaults),
             None),
            ("dumps default item", lambda r: setting(json.dumps.__kwdefaults__, "sort_keys",
                                                     True), None),
            ("iterencode defaults", lambda r: setting(iterencode, "__defaults__", (False,)),
             None),
            ("iterencode code", lambda r: setting(iterencode, "__code__", iterencode.__code__
                                                  .replace(co_name="iterencode")), None),
            ("decoder constants", lambda r: setting(constants, "NaN", 0.0), None),
            ("builtins", lambda r: setting(json.decoder.__dict__, "len", len), None),
        ]
        # From 3.9 the C encoder's and scanner's types are heap types whose
        # attributes can be assigned.
        for label, native in [("C encoder call", json.encoder.c_make_encoder),
                              ("scanner call", type(json._default_decoder.scan_once))]:
            if assignable(native):
                cases.append((label, lambda r, native=native, label=label: setting(
                    native, "__call__", r.wrap(native.__call__, label)), label))
        value = [RECORD, float("nan"), {"b": 1, "a": 2}]
        for name, change, seen in cases:
            with self.subTest(name=name):
                self.assertRoundTrip(value, "library_changed", change, seen)
        self.assertTrue(TrackingDecoder.seen)

    def test_not_implemented_rebound_or_shadowed(self):
        """PurePath.__eq__ answers a type object with the global
        NotImplemented, whose truth the hook then tests."""
        class Unequal:
            calls = []

            def __bool__(self):
                Unequal.calls.append("bool")
                return False

        path_module = vars(sys.modules[pathlib.PurePath.__module__])
        for name, owner in [("builtins", vars(builtins)), ("shadowed in pathlib", path_module)]:
            with self.subTest(name=name):
                Unequal.calls.clear()
                with setting(owner, "NotImplemented", Unequal()):
                    got = run(Json.encode, [pathlib.Path("n")])
                    self.assertEqual(last_route(), ("declined", "library_changed"))
                    seen_by_call = list(Unequal.calls)
                    self.assertSameOutcome(got, round_trip([pathlib.Path("n")]))
                self.assertEqual(got, ("result", ["n"]))
                self.assertIn("bool", seen_by_call)
                self.assertEqual(route_of([1, RECORD]), DIRECT)

    def test_pathlib_changed(self):
        pure = pathlib.PurePath
        cases = [
            ("__eq__", lambda r: setting(pure, "__eq__", r.wrap(pure.__eq__, "eq")), "eq"),
            ("__str__", lambda r: setting(pure, "__str__", r.wrap(pure.__str__, "str")), "str"),
            ("Path attribute", lambda r: setting(pathlib.Path, "extra", 1), None),
            ("Path rebound", lambda r: setting(pathlib, "Path", pathlib.PurePath), None),
            # An equal classmethod, but another object: any change counts.
            ("other method", lambda r: setting(pathlib.PurePath, "_format_parsed_parts",
                                               classmethod(pathlib.PurePath._format_parsed_parts
                                                           .__func__)), None),
            ("__eq__ code", lambda r: setting(pure.__eq__, "__code__",
                                              pure.__eq__.__code__.replace()), None),
        ]
        for name, change, seen in cases:
            with self.subTest(name=name):
                self.assertRoundTrip([RECORD], "library_changed", change, seen)

    def test_a_class_key_that_runs_code_runs_it_only_in_the_round_trip(self):
        """A key other than a str in the encoder class's dict, colliding with
        "default": its __eq__ runs in the round trip's attribute lookups, and
        nowhere else."""
        encoder_file = os.path.join("json", "encoder.py")

        class Colliding:
            outside = []
            watching = False

            def __hash__(self):
                return hash("default")

            def __eq__(self, other):
                if not Colliding.watching:
                    return False
                names = []
                frame = sys._getframe(1)
                while frame:
                    names.append(frame.f_code.co_filename)
                    frame = frame.f_back
                if not any(name.endswith(encoder_file) for name in names):
                    Colliding.outside.append(other)
                return False

        # Put before the hook in the probe order, the key is compared with
        # every lookup of "default".
        real_dict = gc.get_referents(vars(mod.MyJSONEncoder))[0]
        key = Colliding()
        hook = real_dict.pop("default")
        real_dict[key] = 1
        real_dict["default"] = hook
        try:
            for _ in range(3):
                mod.MyJSONEncoder.extra = 1  # a change of the type: its caches go
                del mod.MyJSONEncoder.extra
                Colliding.watching = True
                got = run(Json.encode, [RECORD])
                Colliding.watching = False
                self.assertEqual(last_route(), ("declined", "library_changed"))
                self.assertSameOutcome(got, round_trip([RECORD]))
        finally:
            del real_dict[key]
            mod.MyJSONEncoder.extra = 1
            del mod.MyJSONEncoder.extra
        self.assertEqual(Colliding.outside, [])
        self.assertEqual(route_of([1, RECORD]), DIRECT)

    def test_tracing_and_profiling_see_the_round_trip(self):
        for name, setter in [("profile", sys.setprofile), ("trace", sys.settrace)]:
            with self.subTest(name=name):
                seen = []

                def hook(frame, event, arg):
                    if event == "call":
                        seen.append(frame.f_code.co_name)
                    return None

                setter(hook)
                try:
                    result = Json.encode([RECORD])
                finally:
                    setter(None)
                self.assertEqual(last_route(), ("declined", "tracing"))
                self.assertTrue(same(result, run(reference_encode, [RECORD])[1]))
                self.assertIn("dumps", seen)
                self.assertIn("loads", seen)
                self.assertIn("__eq__", seen)

    def test_failure_during_the_pass_runs_the_round_trip(self):
        # A value each: an exception raised again keeps its earlier traceback.
        def value():
            return [RECORD, unprintable_path(LookupError("no parts"))]
        got = run(Json.encode, value())
        self.assertEqual(last_route(), ("declined", "path_text"))
        self.assertSameOutcome(got, round_trip(value()))
        self.assertIs(got[1], LookupError)
        self.assertIn((FILE, "Vornlex.helper._json.MyJSONEncoder.default", 20), got[3])

    def test_changes_made_by_code_the_pass_ran_are_seen(self):
        """A collection that the pass sets off (through its allocations, or
        from 3.12 at its check for signals, which the documents' 2,400 values
        reach) runs a callback that changes a module global or the value
        being read: the result is the round trip's under the change."""
        class Recording(mod.MyJSONEncoder):
            seen = []

            def __init__(self, *args, **kwargs):
                Recording.seen.append("init")
                super().__init__(*args, **kwargs)

        def items(count):
            return [[pathlib.Path("p%d" % i)] for i in range(count)]

        def texts(count):
            return [["p%d" % i] for i in range(count)]

        count = 1200

        def rebind_ends(mapping):
            mapping["k0"] = "new first"
            mapping["k%d" % (count - 1)] = "new last"

        def shorten(sequence):
            del sequence[count // 2:]

        rebound = dict(("k%d" % i, item) for i, item in enumerate(texts(count)))
        rebound.update({"k0": "new first", "k%d" % (count - 1): "new last"})
        original = mod.MyJSONEncoder
        cases = [
            ("global rebound", lambda: items(count),
             lambda value: setattr(mod, "MyJSONEncoder", Recording), texts(count),
             "library_changed_in_pass"),
            ("dict entries rebound", lambda: dict(("k%d" % i, item)
                                                  for i, item in enumerate(items(count))),
             rebind_ends, rebound, "container_changed"),
            ("list shortened", lambda: items(count), shorten, texts(count // 2),
             "container_changed"),
        ]
        threshold = gc.get_threshold()
        for name, make, change, expected, reason in cases:
            with self.subTest(name=name):
                value = make()
                armed = [True]

                def callback(phase, info):
                    if phase == "start" and armed:
                        armed.clear()
                        change(value)

                gc.collect()  # the count starts from 0: the first collection comes in the pass
                gc.callbacks.append(callback)
                gc.set_threshold(50)
                try:
                    result = Json.encode(value)
                finally:
                    gc.set_threshold(*threshold)
                    gc.callbacks.remove(callback)
                    mod.MyJSONEncoder = original
                self.assertFalse(armed, "no collection ran")
                self.assertEqual(last_route(), ("declined", reason))
                self.assertTrue(same(result, expected), shown(result))
        self.assertEqual(Recording.seen, ["init"])

    def test_a_container_changed_during_the_pass_is_read_by_the_round_trip(self):
        """A collection that the pass sets off (through its allocations, or
        from 3.12 at its check for signals) appends to the list it reads."""
        value = [[pathlib.Path("p%d" % i), (i,)] for i in range(1200)]
        result, ran = encode_with_a_collection(value, lambda: value.append("late"))
        self.assertTrue(ran, "no collection ran")
        self.assertEqual(last_route(), ("declined", "container_changed"))
        self.assertTrue(same(result, [["p%d" % i, [i]] for i in range(1200)] + ["late"]), result)

    def test_an_interruption_from_a_paths_str_is_not_lost(self):
        value = [1, unprintable_path(KeyboardInterrupt("stop"))]
        try:
            Json.encode(value)
        except KeyboardInterrupt as exc:
            self.assertEqual(last_route(), ("declined", "path_text"))
            entries = [(frame.filename, frame.name, frame.lineno)
                       for frame in traceback.extract_tb(exc.__traceback__)
                       if frame.filename == FILE]
            self.assertEqual(str(exc), "stop")
            self.assertEqual(entries, [(FILE, ENCODE, 31),
                                       (FILE, "Vornlex.helper._json.MyJSONEncoder.default", 20)])
        else:
            self.fail("the interruption was lost")


def nested(kind, leaf, levels):
    """leaf inside levels containers: lists, tuples, dicts or both in turn."""
    value = leaf
    for level in range(levels):
        if kind == "list" or (kind == "mixed" and level % 2):
            value = [value]
        elif kind == "tuple":
            value = (value,)
        else:
            value = {"k": value}
    return value


def at_depth(depth, call):
    return at_depth(depth - 1, call) if depth else call()


def stack_depth():
    """How many frames the caller's frame has under it, itself included."""
    depth, frame = 0, sys._getframe(1)
    while frame:
        depth, frame = depth + 1, frame.f_back
    return depth


class NestingBoundaryTest(OutcomeAsserts):
    """The deepest nesting that the round trip converts converts directly,
    whatever the recursion limit; one level deeper raises the round trip's
    RecursionError. Each boundary is found with the round trip alone, called
    from the same depth."""

    LEAVES = [("int", lambda: 1), ("str", lambda: "x"), ("nan", lambda: float("nan")),
              ("inf", lambda: float("-inf")), ("decimal", lambda: decimal.Decimal("1.10")),
              ("type", lambda: bool), ("cached path", lambda: cached_path()),
              ("empty list", lambda: []), ("empty dict", lambda: {})]

    @staticmethod
    def attempt(depth, kind, leaf, levels, forced=False):
        """Json.encode of leaf() inside levels containers, called from a frame
        with depth frames under it, whoever calls: (outcome, route). Forced,
        the round trip runs alone: the outermost container is a list that
        also holds a str with a surrogate pair, which the direct conversion
        declines and which costs the round trip no level. The result is
        then the innermost levels - 1 containers."""
        value = nested(kind, leaf(), levels - forced)
        if forced:
            value = [value, "\ud800\udc00"]
        steps = depth - stack_depth()
        got = at_depth(steps, lambda: run(Json.encode, value))
        if forced and got[0] == "result":
            got = ("result", got[1][0])
        return got, last_route()

    def boundary(self, depth, kind, leaf):
        """The most levels around leaf() that the round trip converts."""
        low, high = 2, 30000
        while low < high:
            middle = (low + high + 1) // 2
            got, route = self.attempt(depth, kind, leaf, middle, forced=True)
            self.assertEqual(route[0], "declined")
            if got[0] == "result":
                low = middle
            else:
                self.assertEqual(got[1], RecursionError)
                high = middle - 1
        return low

    def assertBoundary(self, depth, kind, leaf, exact=True):
        """depth frames further down than the test's own frame. Not exact,
        the direct conversion may take the round trip a few levels short of
        the boundary, and the round trip may convert one level beyond what it
        converted first."""
        depth += stack_depth() + 5
        levels = self.boundary(depth, kind, leaf)
        got, route = self.attempt(depth, kind, leaf, levels)
        if exact:
            self.assertEqual(route, DIRECT)
        want, _ = self.attempt(depth, kind, leaf, levels, forced=True)
        self.assertEqual(got[0], "result")
        inner = got[1][0] if isinstance(got[1], list) else got[1]["k"]
        self.assertTrue(same_chain(inner, want[1]))
        got, route = self.attempt(depth, kind, leaf, levels + 1)
        self.assertEqual(route, ("declined", "nesting"))
        if exact:
            self.assertEqual(got[:2], ("error", RecursionError))
        return levels

    def test_kinds_of_nesting_and_of_leaves(self):
        # On 3.13 a cached path keeps a level in hand (the hook's first
        # comparisons of a path may go a level deeper than later ones).
        in_hand = {"cached path"} if sys.version_info >= (3, 13) else set()
        for kind in ("list", "tuple", "dict", "mixed"):
            for name, leaf in self.LEAVES:
                with self.subTest(kind=kind, leaf=name):
                    levels = self.assertBoundary(0, kind, leaf, exact=name not in in_hand)
                    self.assertGreater(levels, 400)

    def test_deeper_in_the_stack_and_other_limits(self):
        limit = sys.getrecursionlimit()
        found = set()
        try:
            for new_limit in (limit, 3000):
                sys.setrecursionlimit(new_limit)
                for depth in (0, 300):
                    for name, leaf in self.LEAVES[::4]:
                        with self.subTest(limit=new_limit, depth=depth, leaf=name):
                            found.add(self.assertBoundary(depth, "mixed", leaf))
        finally:
            sys.setrecursionlimit(limit)
        # Up to 3.11 the encoder's levels count against the recursion limit,
        # from 3.12 against a fixed native limit (1,500 or more).
        self.assertGreater(max(found), 2000 if sys.version_info < (3, 12) else 1000)

    def test_paths_whose_text_is_not_cached(self):
        """Their str() runs pathlib's code: no document of them converts
        directly where the round trip raises (a few levels short of the
        boundary may take the round trip)."""
        for parts in (("a",), ("a", "b", "c"), ("/", "x"), ("a/b//c", "..")):
            with self.subTest(parts=parts):
                self.assertBoundary(0, "list", lambda: pathlib.Path(*parts), exact=False)


def same_chain(a, b):
    """same() for containers nested in a chain, each holding one value,
    however deep."""
    while isinstance(a, (list, dict)):
        if type(a) is not type(b) or list(a if isinstance(a, dict) else ()) != list(
                b if isinstance(b, dict) else ()) or len(a) != len(b):
            return False
        if not a:
            return True
        a, b = (a[0], b[0]) if isinstance(a, list) else (a["k"], b["k"])
    return same(a, b)


def cached_path():
    path = pathlib.Path("data", "item.json")
    str(path)
    return path


class FreshProcessTest(unittest.TestCase):
    def test_json_changed_before_the_import_keeps_the_round_trip(self):
        out = check_program(self, "direct_json_changed_before_import")
        self.assertEqual(out.split(), ["1"])

    def test_each_library_function_replaced_before_the_first_call_is_seen(self):
        """Every plain function that the round trip runs on this series (and
        3.13's native splitroot), replaced before the first call by a twin
        that is not the library's own: the call declines, and converts again
        once the original is back."""
        names = ["json.dumps", "json.loads", "JSONEncoder.__init__", "JSONEncoder.encode",
                 "JSONEncoder.iterencode", "JSONDecoder.decode", "JSONDecoder.raw_decode",
                 "PurePath.__eq__", "PurePath.__str__", "PurePath._format_parsed_parts"]
        if sys.version_info >= (3, 12):
            names += ["PurePath._parse_path", "PurePath.drive", "PurePath.root", "PurePath._tail",
                      "PurePath._raw_path" if sys.version_info >= (3, 13) else
                      "PurePath._load_parts", "posixpath.join", "posixpath.splitdrive",
                      "posixpath._get_sep", "posixpath.splitroot"]
        for name in names:
            with self.subTest(name=name):
                self.assertEqual(program_facts(self, "direct_library_function_replaced_first", name),
                                 [["declined", "library_changed"], list(DIRECT)])

    def test_an_object_changed_before_the_first_call_is_watched_for_its_repair(self):
        for case in ["dumps default", "encode code"]:
            with self.subTest(case=case):
                self.assertEqual(program_facts(self, "direct_repaired_in_place_first", case),
                                 [["declined", "library_changed"], list(DIRECT)])

    def test_decoder_replaced_before_the_import_keeps_the_round_trip(self):
        out = check_fresh(self, r'''
            import decimal, json
            json._default_decoder = json.JSONDecoder(parse_float=decimal.Decimal)
            from Vornlex.helper._json import Json
            print(Json.encode([1.5, {"a": 2.5}]))
        ''')
        self.assertEqual(out.strip(), "[Decimal('1.5'), {'a': Decimal('2.5')}]")

    def test_the_result_is_out_of_the_collectors_sight_until_done(self):
        """A collection that the pass sets off runs a callback that reads
        every list the collector knows and looks for the result's dicts,
        while the pass builds the result."""
        check_program(self, "direct_result_out_of_collector_sight")

    def test_another_function_of_the_shared_type_as_the_hook_takes_the_round_trip(self):
        """Set before the first call, a function of the shared type that is
        not this module's hook is what the round trip calls."""
        out = check_program(self, "direct_other_function_as_hook")
        self.assertEqual(out.split(), ["round", "trip"])

    def test_native_type_changed_before_the_import_keeps_the_round_trip(self):
        if not assignable(json.encoder.c_make_encoder):
            self.skipTest("the C encoder's type cannot change on this series")
        out = check_program(self, "direct_native_type_changed_before_import")
        self.assertEqual(out.split(), ["1"])

    def test_nesting_as_deep_as_the_stack_allows(self):
        """With the recursion limit out of the way, the direct conversion
        gives the round trip's outcome wherever the round trip survives the
        thread's stack (its own frames are larger than the encoder's)."""
        compared = 0
        for depth in (20000, 50000, 55000):
            want = run_program("direct_deeper_than_the_stack", depth, "round trip")
            if want.returncode != 0:
                continue  # the round trip itself overran the stack
            got = check_program(self, "direct_deeper_than_the_stack", depth, "direct")
            self.assertEqual(got, want.stdout)
            compared += 1
        if SANITIZED and compared == 0:
            self.skipTest("the sanitizer's larger frames overran the stack at every depth")
        self.assertGreater(compared, 0)

    def test_threads_mutating_a_shared_document(self):
        """Encoders read a document that other threads keep changing: no
        crash, and every result is plain data of one shape or another."""
        out = check_program(self, "direct_threads_mutating_document", 3.0 if SANITIZED else 1.5)
        self.assertEqual(out.split(), ["0"])


if __name__ == "__main__":
    unittest.main()
