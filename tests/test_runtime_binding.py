"""Binding of the two-parameter entry functions, driven through the
_runtime_probe module for both shapes: "default" (self, obj) and "encode"
(cls, obj).

probe.BindTwoParameters(shape, args, kwargs) gives ("none", (first, obj)) or
(failure point, exception), where the failure point is "count" (the
positional count, also a missing first parameter), "missing" (a later
parameter) or "keywords" (a leftover keyword was rejected).
"""
import sys
import unittest

import _runtime_probe as probe

SHAPES = (("default", "self"), ("encode", "cls"))
A, B, C = object(), object(), object()


def built(text):
    """An equal str that is not the interned literal."""
    made = "".join(list(text))
    assert made is not text
    return made


class Key(str):
    """A str subclass key."""


class RaisingEq(str):
    """A str subclass whose comparison raises: a dict lookup calls it, a
    comparison of the string contents does not."""

    def __eq__(self, other):
        raise ArithmeticError("compared")

    __hash__ = str.__hash__


def count_error(function, given):
    return "%s() takes exactly 2 positional arguments (%d given)" % (function, given)


def cases(function, first):
    """(label, args, kwargs, expected): expected is the bound pair or
    (failure point, message)."""
    twice = "%s() got multiple values for keyword argument '%%s'" % function
    unexpected = "%s() got an unexpected keyword argument '%%s'" % function
    strings = "%s() keywords must be strings" % function
    return [
        ("two positional", (A, B), None, (A, B)),
        ("none", (), None, ("count", count_error(function, 0))),
        ("one", (A,), None, ("count", count_error(function, 1))),
        ("three", (A, B, C), None, ("count", count_error(function, 3))),
        ("three with a keyword", (A, B, C), {first: A}, ("count", count_error(function, 3))),
        ("keywords only", (), {first: A, "obj": B}, (A, B)),
        ("keywords only, reversed", (), {"obj": B, first: A}, (A, B)),
        ("one and obj", (A,), {"obj": B}, (A, B)),
        ("one and first", (A,), {first: B}, ("missing", count_error(function, 1))),
        ("first only", (), {first: A}, ("missing", count_error(function, 1))),
        ("obj only", (), {"obj": B}, ("count", count_error(function, 0))),
        ("two and obj", (A, B), {"obj": C}, ("keywords", twice % "obj")),
        ("two and first", (A, B), {first: C}, ("keywords", twice % first)),
        ("one, first and obj", (A,), {first: C, "obj": B}, ("keywords", twice % first)),
        ("two and x", (A, B), {"x": C}, ("keywords", unexpected % "x")),
        ("one, obj and x", (A,), {"obj": B, "x": C}, ("keywords", unexpected % "x")),
        ("built obj", (A,), {built("obj"): B}, (A, B)),
        ("built names", (), {built(first): A, built("obj"): B}, (A, B)),
        ("two and built obj", (A, B), {built("obj"): C}, ("keywords", twice % "obj")),
        ("two and built x", (A, B), {built("xy"): C}, ("keywords", unexpected % "xy")),
        ("subclass obj", (A,), {Key("obj"): B}, (A, B)),
        ("subclass names", (), {Key(first): A, Key("obj"): B}, (A, B)),
        ("two and subclass obj", (A, B), {Key("obj"): C}, ("keywords", twice % "obj")),
        ("two and subclass x", (A, B), {Key("x"): C}, ("keywords", unexpected % "x")),
        ("two and a non-str key", (A, B), {1: C}, ("keywords", strings)),
        ("one, obj and a non-str key", (A,), {"obj": B, 1: C}, ("keywords", strings)),
        ("non-str key first", (A, B), {1: C, "x": C}, ("keywords", strings)),
        ("non-str key later", (A, B), {"x": C, 1: C}, ("keywords", unexpected % "x")),
        ("a lookup that raises counts as missing", (A,), {RaisingEq("obj"): B},
         ("missing", count_error(function, 1))),
        ("two and a raising-comparison obj", (A, B), {RaisingEq("obj"): C},
         ("keywords", twice % "obj")),
        ("two and an empty dict", (A, B), {}, (A, B)),
        ("none and an empty dict", (), {}, ("count", count_error(function, 0))),
        ("one and an empty dict", (A,), {}, ("missing", count_error(function, 1))),
        ("three and an empty dict", (A, B, C), {}, ("count", count_error(function, 3))),
    ]


class BindTwoParametersTest(unittest.TestCase):

    def test_binding_table(self):
        for function, first in SHAPES:
            for label, args, kwargs, expected in cases(function, first):
                with self.subTest(function=function, case=label):
                    point, outcome = probe.BindTwoParameters(function, args, kwargs)
                    if isinstance(expected[0], str):
                        self.assertEqual(point, expected[0])
                        self.assertIs(type(outcome), TypeError)
                        self.assertEqual(str(outcome), expected[1])
                    else:
                        self.assertEqual(point, "none")
                        self.assertIs(outcome[0], expected[0])
                        self.assertIs(outcome[1], expected[1])

    def test_empty_dict_fails_like_no_dict(self):
        for function, _ in SHAPES:
            for args in ((), (A,), (A, B, C), (A, B, C, A)):
                with self.subTest(function=function, count=len(args)):
                    _, without = probe.BindTwoParameters(function, args, None)
                    _, empty = probe.BindTwoParameters(function, args, {})
                    self.assertIs(type(empty), type(without))
                    self.assertEqual(str(empty), str(without))

    def test_the_callers_dict_is_left_as_it_was(self):
        kwargs = {"x": C, "obj": B}
        probe.BindTwoParameters("default", (A,), kwargs)
        self.assertEqual(list(kwargs.items()), [("x", C), ("obj", B)])

    def test_reference_counts_stay_flat(self):
        kwargs = {"obj": B, "x": C}
        watched = (A, B, C, kwargs)
        before = [sys.getrefcount(item) for item in watched]
        for _ in range(1000):
            probe.BindTwoParameters("default", (A,), kwargs)
            probe.BindTwoParameters("encode", (A, B), None)
            probe.BindTwoParameters("encode", (), {"obj": B})
        self.assertEqual([sys.getrefcount(item) for item in watched], before)


if __name__ == "__main__":
    unittest.main()
