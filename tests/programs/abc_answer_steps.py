"""Runs a scenario of ABC cache changes in a fresh process and reports, per
step, the native answer and what a Decimal's comparisons with the four type
objects then did: which recorded code ran, and their results.

    python abc_answer_steps.py SCENARIO
"""
import _abc
import abc
import decimal
import json
import numbers
import sys
from fractions import Fraction

import _blocks_probe as probe

calls = []
steps = []


class Recorded(numbers.Rational):
    """Registered under Rational: its hook runs while the caches are cold."""

    @classmethod
    def __subclasshook__(cls, other):
        calls.append("hook:" + other.__name__)
        return NotImplemented


class SameHash(type):
    """A metaclass whose classes hash like type and record comparisons."""

    def __hash__(cls):
        return hash(type)

    def __eq__(cls, other):
        calls.append("eq")
        return cls is other


def step(label):
    certain = probe.abc_certain()
    del calls[:]
    results = []
    for t in (str, int, float, bool):
        try:
            results.append(decimal.Decimal("1.10") == t)
        except LookupError as error:
            results.append(str(error))
    steps.append({"label": label, "certain": certain, "calls": list(calls),
                  "results": results, "after": probe.abc_certain()})


def cold_then_warm():
    step("cold")
    step("warm")
    isinstance(1, numbers.Rational)
    isinstance(Fraction(1, 2), numbers.Rational)
    step("positive cache filled")
    numbers.Rational.register(type("Virtual", (), {}))
    step("after register")
    step("warm again")
    numbers.Rational._abc_caches_clear()
    step("after caches cleared")
    abc.ABCMeta.register(numbers.Integral, type("Other", (), {}))
    step("after another ABC's register")


def raising_hook():
    step("warm")

    class Raising(numbers.Rational):
        @classmethod
        def __subclasshook__(cls, other):
            calls.append("raise:" + other.__name__)
            raise LookupError("hook")

    step("raising subclass defined")
    numbers.Integral.register(type("Virtual", (), {}))  # a new cache token
    step("raising hook")
    step("raising hook again")


def colliding_first():
    # A class of type's hash reaches the negative cache before type does.
    issubclass(SameHash("Colliding", (), {}), numbers.Rational)
    step("collision before type")
    step("collision before type, warm")


def colliding_after():
    step("warm")
    issubclass(SameHash("Colliding", (), {}), numbers.Rational)
    step("collision after type")


def many_classes():
    step("warm")
    kept = [type("C%d" % i, (), {}) for i in range(300)]
    for cls in kept:
        issubclass(cls, numbers.Rational)
    step("negative cache grown")
    del kept[:]
    step("classes gone")


SCENARIOS = {name: function for name, function in globals().items()
             if name in ("cold_then_warm", "raising_hook", "colliding_first", "colliding_after",
                         "many_classes")}

if __name__ == "__main__":
    setup = probe.abc_setup(numbers.Rational, _abc)
    SCENARIOS[sys.argv[1]]()
    print(json.dumps({"setup": setup, "steps": steps}))
