"""A value's str form, StrOf: the host's PyObject_Str plus whatever else
calling the str type does when the result is not exactly a str.

Every case is run four ways and must come out the same each time: the str
type called from Python, the str type called through the runtime's call
helper (the long way round), StrOf through the probe, and the encoder hook,
which returns StrOf's result for a value equal to a type object. An outcome
is the result's exact type and text and the init calls seen, or the error's
type, text, cause and context.
"""
import sys
import unittest

import _runtime_probe as probe
from Vornlex.helper._json import MyJSONEncoder

INIT_CALLS = []


class Recording(str):
    """A str subclass whose init step records how it was run."""

    def __init__(self, *args, **kwargs):
        INIT_CALLS.append((type(self).__name__, len(args), kwargs,
                           args[0] is CURRENT[0] if args else None))


class Plain(str):
    pass


class InitRaises(str):
    def __init__(self, value):
        raise ValueError("init refused %s" % type(value).__name__)


class InitReturnsValue(str):
    def __init__(self, value):
        return 1


class InitTakesNothing(str):
    def __init__(self):
        pass


CURRENT = [None]  # the value being converted, for the identity check of Recording


def giving(result_factory):
    """A class whose __str__ returns what result_factory makes."""
    class Value:
        def __str__(self):
            return result_factory()
    return Value


def raising():
    raise LookupError("no str for you")


class OnlyRepr:
    def __repr__(self):
        return "repr stands in"


# name, class of the value, arguments that make it.
CASES = [
    ("exact str", giving(lambda: "text"), ()),
    ("subclass with a recording init", giving(lambda: Recording("made")), ()),
    ("subclass without an init", giving(lambda: Plain("plain")), ()),
    ("subclass whose init raises", giving(lambda: InitRaises("x")), ()),
    ("subclass whose init returns a value", giving(lambda: InitReturnsValue("x")), ()),
    ("subclass whose init takes no argument",
     giving(lambda: InitTakesNothing.__new__(InitTakesNothing, "x")), ()),
    ("__str__ returning an int", giving(lambda: 42), ()),
    ("__str__ returning None", giving(lambda: None), ()),
    ("__str__ raising", giving(raising), ()),
    ("no __str__, a __repr__", OnlyRepr, ()),
    # Native str slots that misbehave in ways Python code cannot.
    ("native slot: null without an error", probe.StrTakes, (probe.RETURN_NULL,)),
    ("native slot: a str with an error set", probe.StrTakes, (KeyError("pending"),)),
    ("native slot: a recording subclass", probe.StrTakes, (Recording("native"),)),
    ("native slot: a bytes object", probe.StrTakes, (b"bytes",)),
]


def describe_error(error):
    if error is None:
        return None
    return (type(error), str(error))


def outcome(convert, value):
    INIT_CALLS.clear()
    CURRENT[0] = value
    try:
        result = convert(value)
    except Exception as error:
        return ("raised", type(error), str(error), describe_error(error.__cause__),
                describe_error(error.__context__), list(INIT_CALLS))
    finally:
        CURRENT[0] = None
    return ("returned", type(result), str.__str__(result), list(INIT_CALLS))


def hook(value):
    """The hook's str step, reached through a value that equals str."""
    return MyJSONEncoder().default(value)


def equal_to_str(cls):
    """A subclass of cls that the hook takes for the str type: its equality
    always holds and its str slot is cls's."""
    return type("Equal" + cls.__name__, (cls,), {
        "__eq__": lambda self, other: True,
        "__hash__": object.__hash__,
    })


class StrFormTest(unittest.TestCase):
    def test_every_way_of_taking_the_str_form_agrees(self):
        converters = [
            ("the str type through the call helper", lambda v: probe.CallOneArg(str, v)),
            ("StrOf", probe.StrOf),
            ("the hook", hook),
        ]
        for name, cls, args in CASES:
            with self.subTest(name):
                expected = outcome(str, cls(*args))
                for how, convert in converters:
                    value = (equal_to_str(cls) if convert is hook else cls)(*args)
                    self.assertEqual(outcome(convert, value), expected, how)

    def test_init_step_runs_once_with_the_converted_value(self):
        # The first init is the subclass's own construction inside __str__;
        # from 3.13 calling str runs no init step on what it converted.
        _, cls, args = CASES[1]
        converted = [("Recording", 1, {}, True)] if sys.version_info < (3, 13) else []
        self.assertEqual(outcome(probe.StrOf, cls(*args)),
                         ("returned", Recording, "made",
                          [("Recording", 1, {}, False)] + converted))
        self.assertEqual(outcome(probe.StrOf, giving(lambda: "text")()),
                         ("returned", str, "text", []))

    def test_recursion_guard_trips_as_for_the_type_call(self):
        probe.set_at_limit(True)
        try:
            for name, cls, args in CASES[:3]:
                with self.subTest(name):
                    via_call = outcome(lambda v: probe.CallOneArg(str, v), cls(*args))
                    # From 3.13 the str type's own entry leaves the guard to
                    # the str conversion.
                    context = ("while calling a Python object" if sys.version_info < (3, 13)
                               else "while getting the str of an object")
                    self.assertEqual(via_call[:3], (
                        "raised", RecursionError,
                        "maximum recursion depth exceeded " + context))
                    self.assertEqual(outcome(probe.StrOf, cls(*args)), via_call)
        finally:
            probe.set_at_limit(False)


if __name__ == "__main__":
    unittest.main()
