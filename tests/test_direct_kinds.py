"""The direct conversion of enums, named tuples, ordered, default and
counting dicts and subclasses of the built-in types, against the round trip.

A kind is converted directly only where the round trip would run nothing
but the host's (or, for Decimal and paths, the library's) own code on it;
anything that overrides what the round trip reads is left to the round trip
before any of its code runs. Every override below counts its calls, so each
comparison also checks that Json.encode ran it exactly as often as the round
trip alone does.
"""
import collections
import datetime
import decimal
import enum
import itertools
import pathlib
import sys
import unittest

import Vornlex.helper._json as mod
from Vornlex.helper._json import Json

from support import SANITIZED, same
from test_direct_conversion import (DIRECT, RECORD, OutcomeAsserts, encode_with_a_collection,
                                    last_route, round_trip, route_of, run, shown)
from test_direct_conversion import Generator as PlainGenerator

CALLS = []


def counted(label, result):
    CALLS.append(label)
    return result


class Level(enum.IntEnum):
    LOW = 1
    HIGH = 2 ** 70


class Perm(enum.IntFlag):
    R = 4
    W = 2


class Colour(str, enum.Enum):
    RED = "red"
    SNOW = "snø"


class Ratio(float, enum.Enum):
    HALF = 0.5
    NOTHING = float("nan")


Point = collections.namedtuple("Point", "x y")


class Text(str):
    pass


class LoudText(str):
    """Read by its characters, whatever it says of itself."""
    def __str__(self):
        return counted("LoudText.str", "other")

    def __hash__(self):
        return counted("LoudText.hash", 1)

    def __eq__(self, other):
        return counted("LoudText.eq", False)


class Whole(int):
    def __repr__(self):
        return counted("Whole.repr", "7")

    def __index__(self):
        return counted("Whole.index", 7)


class Real(float):
    def __repr__(self):
        return counted("Real.repr", "7.0")


class Attributes(dict):
    pass


class Slotted(dict):
    __slots__ = ()


class Items(list):
    pass


class Pair(tuple):
    pass


class Ordered(collections.OrderedDict):
    pass


class SubDecimal(decimal.Decimal):
    pass


class SubPath(type(pathlib.Path())):
    pass


# The overrides, each with the reason that sends it the long way.
class OwnItems(dict):
    def items(self):
        return counted("OwnItems.items", [("own", 1)])


class Looking(dict):
    def __getattribute__(self, name):
        return counted("Looking.getattribute", dict.__getattribute__(self, name))


class Unread(dict):
    """A dict whose iteration, keys and lookup are its own: the round trip
    reads a dict through items() alone, so it never calls them."""

    def __iter__(self):
        return counted("Unread.iter", iter(["unread"]))

    def keys(self):
        return counted("Unread.keys", ["unread"])

    def __getitem__(self, key):
        return counted("Unread.getitem", "unread")


class OwnIter(list):
    def __iter__(self):
        return counted("OwnIter.iter", iter([9]))


class OwnTupleIter(tuple):
    def __iter__(self):
        return counted("OwnTupleIter.iter", iter(["t"]))


class ClassProperty(int):
    @property
    def __class__(self):
        return counted("ClassProperty.class", int)


class ClassDecimal(decimal.Decimal):
    """Read by the hook's isinstance wherever it stands."""
    @property
    def __class__(self):
        return counted("ClassDecimal.class", decimal.Decimal)


class LoudDecimal(decimal.Decimal):
    def __str__(self):
        return counted("LoudDecimal.str", "4.2")


class EqualDecimal(decimal.Decimal):
    def __eq__(self, other):
        return counted("EqualDecimal.eq", False)

    __hash__ = decimal.Decimal.__hash__


class LoudPath(type(pathlib.Path())):
    def __str__(self):
        return counted("LoudPath.str", "elsewhere")


def shadowed_items():
    mapping = Attributes(a=1)
    mapping.items = lambda: counted("instance.items", [("inst", 2)])
    return mapping


def shadowed_path_method():
    """A path whose str() would call its own attribute in place of the
    library's method."""
    path = SubPath("own")
    path._format_parsed_parts = lambda *parts: counted("instance.format", "elsewhere")
    return path


def moved(kind, pairs, first_to_end=True):
    mapping = kind(pairs)
    if pairs and first_to_end:
        mapping.move_to_end(pairs[0][0])
    return mapping


# Each rule with a value that meets it.
OVERRIDES = [
    (OwnItems(a=1), "subclass_items"),
    (shadowed_items, "subclass_items"),
    (Looking(a=1), "subclass_attributes"),
    (lambda: ClassDecimal("3"), "subclass_attributes"),
    (OwnIter([1, 2]), "subclass_iteration"),
    (OwnTupleIter((1,)), "subclass_iteration"),
    (lambda: collections.OrderedDict([(LoudText("k"), 1)]), "ordered_key"),
    (LoudDecimal("1.5"), "subclass_hook"),
    (EqualDecimal("2.5"), "subclass_hook"),
    (LoudPath("p"), "subclass_hook"),
    (shadowed_path_method, "subclass_hook"),
]

# Values the round trip rejects, each inside one of the kinds.
REJECTED = [lambda: Items([{1, 2}]), lambda: Point(b"raw", 1),
            lambda: Ordered([("a", datetime.date(2020, 1, 2))]),
            lambda: Attributes({(1, 2): "tuple key"}),
            lambda: collections.defaultdict(list, {"d": frozenset()}),
            lambda: collections.OrderedDict([((1,), 2)]), lambda: Pair((1j,))]


class Generator(PlainGenerator):
    """Documents of the kinds; bad is the share of overrides among the scalars."""
    max_size = 4

    def scalar(self):
        if self.random.random() < self.bad:
            value = self.pick(OVERRIDES)[0]
            return value() if callable(value) else value
        return self.pick([
            lambda: self.pick(list(Level) + list(Perm) + [Perm.R | Perm.W]),
            lambda: self.pick(list(Colour) + list(Ratio)),
            lambda: Text(self.pick(["", "t", "日本", "\ud800"])),
            lambda: LoudText("loud"),
            lambda: Whole(self.random.randint(-2 ** 65, 2 ** 65)),
            lambda: Real(self.pick([1.5, -0.0, float("inf"), float("nan"), 1e300])),
            lambda: SubDecimal(self.pick(["1.10", "-0", "NaN", "1E+2"])),
            lambda: SubPath(self.pick(["a", "/srv/x.csv", "é"])),
            lambda: decimal.Decimal("0.5"),
            lambda: pathlib.Path("plain"),
            lambda: self.pick([None, True, False, 1, 2.5, "s", int]),
        ])()

    def key(self):
        return self.pick([lambda: self.pick(list(Level) + list(Colour) + [Perm.R]),
                          lambda: Text("k%d" % self.random.randint(0, 5)),
                          lambda: LoudText("lk"),
                          lambda: Whole(self.random.randint(-3, 3)),
                          lambda: Real(self.pick([0.5, float("nan")])),
                          lambda: "k%d" % self.random.randint(0, 5),
                          lambda: self.random.randint(-3, 3)])()

    def value(self, depth=0):
        pick = self.random.random()
        if depth >= 4 or pick < self.leaf_share:
            return self.scalar()
        size = self.random.randint(0, self.max_size)
        items = lambda: [(self.key(), self.value(depth + 1)) for _ in range(size)]
        values = lambda: [self.value(depth + 1) for _ in range(size)]
        return self.pick([
            lambda: dict(items()), lambda: Attributes(items()), lambda: Slotted(items()),
            lambda: collections.OrderedDict(items()),
            lambda: moved(collections.OrderedDict, items()), lambda: moved(Ordered, items()),
            lambda: collections.defaultdict(list, items()),
            lambda: collections.Counter(dict(items())),
            lambda: values(), lambda: Items(values()), lambda: tuple(values()),
            lambda: Pair(values()), lambda: Point(self.value(depth + 1), self.value(depth + 1)),
        ])()


COUNT = 400 if SANITIZED else 2000


class KindsTestCase(OutcomeAsserts):
    def assertLikeRoundTrip(self, make):
        """Json.encode of a fresh make() against the round trip of another:
        the same outcome, and the same calls of every override."""
        CALLS.clear()
        got = run(Json.encode, make())
        route, calls_by_call = last_route(), sorted(CALLS)
        CALLS.clear()
        want = round_trip(make())
        self.assertSameOutcome(got, want)
        self.assertEqual(calls_by_call, sorted(CALLS), "the pass ran code of the value")
        return got, route


class DifferentialTest(KindsTestCase):
    def compare(self, seed, overrides):
        routes = collections.Counter()
        for index in range(COUNT):
            make = lambda: Generator(seed * 100003 + index, overrides).value()
            with self.subTest(index=index, value=shown(make())):
                got, route = self.assertLikeRoundTrip(make)
                routes[route] += 1
        return routes

    def test_random_documents_of_every_kind(self):
        routes = self.compare(2312, 0.0)
        # Only a key that hashes itself, in an OrderedDict, sends these the
        # long way.
        self.assertGreater(routes[DIRECT], COUNT * 3 // 4, routes)

    def test_random_documents_with_overrides(self):
        routes = self.compare(4711, 0.08)
        reasons = {reason for _, reason in routes}
        self.assertGreater(routes[DIRECT], COUNT // 5, routes)
        self.assertTrue({"subclass_items", "subclass_iteration", "subclass_hook"} <= reasons,
                        routes)

    def test_values_at_the_top_level(self):
        for value in [Level.HIGH, Colour.SNOW, Ratio.NOTHING, Text("t"), LoudText("l"),
                      Whole(5), Real(2.5), Point(1, "y"), Items([1]), Pair(()),
                      moved(Ordered, [("a", 1), ("b", 2)]), Slotted(s=1),
                      collections.Counter("abca"), SubDecimal("1.5"), SubPath("t"),
                      collections.defaultdict(list, k=[1]), Unread(k=[Text("t")])]:
            with self.subTest(value=value):
                got, route = self.assertLikeRoundTrip(lambda: value)
                self.assertEqual(route, DIRECT)

    def test_results_are_of_the_exact_base_types(self):
        result = Json.encode({Text("k"): [Level.LOW, Whole(300), Real(0.25), Colour.RED,
                                          Point(1, 2), Attributes(a=Text("x"))]})
        self.assertEqual(last_route(), DIRECT)
        self.assertTrue(same(result, {"k": [1, 300, 0.25, "red", [1, 2], {"a": "x"}]}), result)
        key, = result
        self.assertIs(type(key), str)

    def test_ordered_dicts_keep_their_own_order(self):
        value = collections.OrderedDict.fromkeys("abcd", 0)
        value.move_to_end("b")
        value.move_to_end("d", last=False)
        self.assertEqual(list(Json.encode([value])[0]), ["d", "a", "c", "b"])
        self.assertEqual(last_route(), DIRECT)

    def test_a_dict_subclass_that_borrows_ordered_items(self):
        # OrderedDict's items refuses an instance of a class that is no
        # OrderedDict, which lacks the fields that it reads.
        class Borrowed(dict):
            __slots__ = ()
            items = collections.OrderedDict.items

        got, route = self.assertLikeRoundTrip(lambda: [Borrowed(a=1, b=2)])
        self.assertIs(got[1], TypeError)
        self.assertEqual(route, ("declined", "subclass_items"))
        # An empty one is written without items().
        got, route = self.assertLikeRoundTrip(lambda: {"v": Borrowed()})
        self.assertEqual(got, ("result", {"v": {}}))

    def test_ordered_dicts_whose_dict_was_changed_past_them(self):
        # The linked order then differs from the dict's: a key the list does
        # not hold is left out, one it holds but the dict lost raises (in the
        # encoder), and an empty dict is written as such.
        def changed(change):
            def make():
                value = Ordered(a=1, b=2, c=3)
                change(value)
                return {"v": [value]}
            return make
        unchanged = ("result", {"v": [{"a": 1, "b": 2, "c": 3}]})
        cases = [
            ("added", lambda d: dict.__setitem__(d, "x", 4), unchanged),
            ("removed", lambda d: dict.__delitem__(d, "b"), None),
            ("removed and added",
             lambda d: (dict.__delitem__(d, "a"), dict.__setitem__(d, "a", 9)), None),
            ("emptied", dict.clear, ("result", {"v": [{}]})),
            ("moved and back",
             lambda d: (d.move_to_end("a"), d.move_to_end("a", last=False)), unchanged),
        ]
        for name, change, want in cases:
            with self.subTest(name):
                got, route = self.assertLikeRoundTrip(changed(change))
                if want:
                    self.assertEqual(got, want)
                    self.assertEqual(list(got[1]["v"][0]), list(want[1]["v"][0]))
                    self.assertEqual(route, DIRECT)
                else:
                    self.assertEqual(route, ("declined", "ordered_changed"))


class RoutingTest(KindsTestCase):
    def test_each_override_takes_the_round_trip_before_its_code_runs(self):
        places = {"value": lambda v: [RECORD, v], "nested": lambda v: {"a": [Items([v])]},
                  "top": lambda v: v}
        for (value, reason), where in itertools.product(OVERRIDES, places):
            make = value if callable(value) else (lambda value=value: value)
            wrap = places[where]
            with self.subTest(value=shown(make()), where=where):
                got, route = self.assertLikeRoundTrip(lambda: wrap(make()))
                self.assertEqual(route, ("declined", reason))
                self.assertTrue(CALLS, "the round trip did not run the override")
        self.assertEqual(route_of([1, RECORD, Level.LOW]), DIRECT)

    def test_a_class_of_its_own_counts_at_the_top_level_only(self):
        """Only the top-level value meets isinstance(value, str), which reads
        its __class__."""
        got, route = self.assertLikeRoundTrip(lambda: ClassProperty(3))
        self.assertEqual(route, ("declined", "subclass_attributes"))
        self.assertTrue(CALLS)
        got, route = self.assertLikeRoundTrip(lambda: [ClassProperty(3)])
        self.assertEqual(route, DIRECT)
        self.assertEqual(got, ("result", [3]))

    def test_a_class_changed_during_the_pass(self):
        """A collection that the pass sets off gives a class of the document
        an __iter__ of its own: the round trip calls it."""
        class Growing(list):
            pass

        def change():
            Growing.__iter__ = lambda self: iter(["changed"])

        # From 3.12 a due collection runs at the pass's check for signals,
        # which a document of this size reaches.
        value = [Growing([pathlib.Path("p%d" % i)]) for i in range(2400)]
        result, ran = encode_with_a_collection(value, change)
        self.assertTrue(ran, "no collection ran")
        self.assertEqual(last_route(), ("declined", "class_changed"))
        self.assertEqual(result, [["changed"]] * 2400)


class RejectedValuesTest(KindsTestCase):
    """The round trip's TypeError, whether the scan of types meets the value
    first, or an override that the scan sees (a class's) or only the pass
    sees (an instance's) sends the call the long way before it."""

    def test_rejected_values_inside_the_kinds(self):
        # An instance's own items is for the pass to see: the scan of types
        # meets the rejected value first.
        firsts = [(Level.LOW, "value_type"), (OwnIter([1]), "subclass_iteration"),
                  (shadowed_items, "value_type")]
        for make, (first, reason) in itertools.product(REJECTED, firsts):
            first = first() if callable(first) else first
            with self.subTest(value=shown(make()), first=first):
                # A decline at a place that this document does not have: the
                # next call reads its types rather than going by that place.
                run(Json.encode, [[{1}]])
                got, route = self.assertLikeRoundTrip(lambda: [first, make()])
                self.assertEqual(got[0], "error")
                self.assertIs(got[1], TypeError)
                self.assertEqual(route, ("declined", reason))
                got, route = self.assertLikeRoundTrip(make)
                self.assertIs(got[1], TypeError)
                self.assertEqual(route, ("declined", "value_type"))

if __name__ == "__main__":
    unittest.main()
