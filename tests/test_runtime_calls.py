"""The runtime's call helpers, driven through the _runtime_probe module.

Each callee kind must get the calling convention that the helpers pick for
its exact type, under the recursion guard on every path but the fast
built-in one. Three observations tell the paths apart from Python:
- the probe's built-ins report the self and the arguments they received;
- with no recursion headroom left (no_headroom), a guarded path raises the
  guard's RecursionError and the unguarded fast built-in path still runs;
- a callee that returns null without an error gets the runtime's own
  SystemError, the host's, or no check at all, depending on the path.
"""
import builtins
import contextlib
import functools
import gc
import itertools
import sys
import types
import unittest

import _runtime_probe as probe
from support import SANITIZED, check_fresh, check_program, run_program

NULL = probe.NULL
SELF = object()
RECURSION = "maximum recursion depth exceeded while calling a Python object"
OUR_NULL_CHECK = "NULL result without error in PyObject_Call"
# Up to 3.10 simple Python functions run on a frame that the helpers fill
# themselves; from 3.11 every Python function is called through its own entry.
FRAME_SLOT_CALLS = hasattr(probe, "FastCallFrame")
NO_FRAME_SLOT_CALLS = "the host lets no caller fill and run a frame"


def identities(value):
    """The ids of a result's items, so that equal copies do not pass."""
    if isinstance(value, dict):
        return {name: identities(item) for name, item in value.items()}
    if isinstance(value, tuple):
        return tuple(identities(item) for item in value)
    return id(value)


def builtin(shape, self=SELF):
    return probe.make_builtin(shape, self)


@contextlib.contextmanager
def no_headroom():
    """Inside wrapped calls the next recursion-guard entry is over the limit."""
    probe.set_at_limit(True)
    try:
        yield
    finally:
        probe.set_at_limit(False)


class Thing:
    def method(self, *args):
        return (self, args)

    def fail(self, *args):
        raise ValueError("method failed")


def pair(a, b):
    return locals()


D1, D2, KD, CAPTURED, GLOBAL = (object() for _ in range(5))


def with_default(a, b=D2):
    return (a, b)


def all_defaults(a=D1, b=D2):
    return (a, b)


def keyword_only(a, *, k=KD):
    return (a, k)


def var_positional(a, *rest):
    return (a, rest)


def var_keywords(a, **kw):
    return (a, kw)


def generator(a):
    yield a


def cell_variable(a):
    return (lambda: a)()


def make_closure():
    captured = CAPTURED

    def closure(a):
        return (a, captured)
    return closure


# A function with globals of its own, not the probe's module dict.
foreign_globals = types.FunctionType(
    compile("def foreign(): return GLOBAL", "<foreign>", "exec").co_consts[0],
    {"GLOBAL": GLOBAL})


async def coroutine(a):
    return a


def raise_it(error):
    raise error


def raise_second(other, error):
    raise error


def raise_first(error, *rest):
    raise error


class PythonFunctionTest(unittest.TestCase):
    """FastCallFunction with every shape of Python function."""

    def test_shapes(self):
        x, y = object(), object()
        cases = [
            ("exact count", pair, (x, y), {"a": x, "b": y}),
            ("defaults with arguments", with_default, (x, y), (x, y)),
            ("a default filled in", with_default, (x,), (x, D2)),
            ("all defaults, no arguments", all_defaults, (), (D1, D2)),
            ("all defaults, one argument", all_defaults, (x,), (x, D2)),
            ("keyword-only default", keyword_only, (x,), (x, KD)),
            ("variable positional", var_positional, (x,), (x, ())),
            ("variable keywords", var_keywords, (x,), (x, {})),
            ("cell variable", cell_variable, (x,), x),
            ("closure", make_closure(), (x,), (x, CAPTURED)),
            ("own globals", foreign_globals, (), GLOBAL),
        ]
        for label, function, args, expected in cases:
            with self.subTest(label):
                result = probe.FastCallFunction(function, *args)
                self.assertEqual(result, expected)
                self.assertEqual(identities(result), identities(expected))

    def test_generator_and_coroutine_bodies_are_not_run_as_plain_frames(self):
        x = object()
        made = probe.FastCallFunction(generator, x)
        self.assertIsInstance(made, types.GeneratorType)
        self.assertEqual(list(made), [x])
        made = probe.FastCallFunction(coroutine, x)
        self.assertIsInstance(made, types.CoroutineType)
        with self.assertRaises(StopIteration) as done:
            made.send(None)
        self.assertIs(done.exception.value, x)

    def test_wrong_counts_get_the_host_messages(self):
        cases = [
            (pair, (1,), "pair() missing 1 required positional argument: 'b'"),
            (pair, (1, 2, 3), "pair() takes 2 positional arguments but 3 were given"),
            (with_default, (), "with_default() missing 1 required positional argument: 'a'"),
            (keyword_only, (), "keyword_only() missing 1 required positional argument: 'a'"),
        ]
        for function, args, message in cases:
            with self.subTest(function.__name__, count=len(args)):
                with self.assertRaises(TypeError) as raised:
                    probe.FastCallFunction(function, *args)
                self.assertEqual(str(raised.exception), message)

    @unittest.skipUnless(FRAME_SLOT_CALLS, NO_FRAME_SLOT_CALLS)
    def test_frame_locals_are_exactly_the_arguments(self):
        # Slots from the count onward stay unset.
        def three(a, b, c):
            return locals()
        x, y = object(), object()
        result = probe.FastCallFrame(three.__code__, (x, y), {"__builtins__": builtins})
        self.assertEqual(result, {"a": x, "b": y})
        self.assertIs(result["a"], x)
        self.assertIs(result["b"], y)

    @unittest.skipUnless(FRAME_SLOT_CALLS, NO_FRAME_SLOT_CALLS)
    def test_frame_runs_against_the_given_globals(self):
        code = compile("def reader(): return GLOBAL", "<reader>", "exec").co_consts[0]
        value = object()
        self.assertIs(probe.FastCallFrame(code, (), {"GLOBAL": value}), value)

    def test_every_helper_reaches_python_functions(self):
        x, y, z = object(), object(), object()
        self.assertEqual(probe.CallOneArg(var_positional, x), (x, ()))
        self.assertEqual(probe.CallTwoArgs(var_positional, x, y), (x, (y,)))
        self.assertEqual(probe.CallMethodOneArg(var_positional, x), (x, ()))
        self.assertEqual(probe.CallMethodArgs(var_positional, x, y, z), (x, (y, z)))
        self.assertEqual(probe.CallObject(var_keywords, (x,), {"k": z}), (x, {"k": z}))


def seen_by_callee():
    """What the calling callee sees of its own frame: its locals, read the
    way debuggers and profilers read them, whether those are its globals,
    and the frame it was called from."""
    frame = sys._getframe(1)
    seen = frame.f_locals
    return dict(seen), seen is frame.f_globals, frame.f_back


def simple_at_top(first, second):
    return seen_by_callee()


def callee_kinds():
    """Callees of each kind, each with calls that bind and calls that fail
    on the argument count. Up to 3.10 a simple function at module level
    called with its exact count runs on a frame that the helpers fill; the
    others are made inside this function, so that their qualified names
    differ from their names (and their code is flagged as nested)."""
    captured = CAPTURED

    def simple(first):
        return seen_by_callee()

    def with_default(first, second=D2):
        return seen_by_callee()

    def all_defaults(first=D1, second=D2):
        return seen_by_callee()

    def keyword_only(first, *, keyword=KD):
        return seen_by_callee()

    def keyword_required(first, *, keyword):
        return seen_by_callee()

    def closure(first):
        captured
        return seen_by_callee()

    def star(first, *rest):
        return seen_by_callee()

    x, y, z = object(), object(), object()
    return [
        (simple_at_top, [(x, y), (x,), (x, y, z)]),
        (simple, [(x,), (), (x, y)]),
        (with_default, [(x,), (x, y), (), (x, y, z)]),
        (all_defaults, [(), (x,), (x, y), (x, y, z)]),
        (keyword_only, [(x,), (), (x, y)]),
        (keyword_required, [(x,), ()]),
        (closure, [(x,), (x, y)]),
        (star, [(x,), (x, y, z), ()]),
    ]


def attempt(call, *args):
    """What call(*args) gives, and the frame that made the call."""
    try:
        return ("returned", call(*args)), sys._getframe()
    except TypeError as error:
        return ("raised", str(error)), sys._getframe()


class PlainCallTest(unittest.TestCase):
    """A Python function that a helper calls runs as a plain call runs it:
    its own locals (never its globals), the host's argument-count messages
    (with the qualified name where the series gives one), its frame linked to
    the frame that called the helper."""

    # The helpers that reach Python functions, with the argument count that
    # each takes (None for any).
    HELPERS = [("FastCallFunction", None), ("CallMethodArgs", None), ("CallOneArg", 1),
               ("CallMethodOneArg", 1), ("CallTwoArgs", 2)]

    def test_callee_kinds(self):
        names = set(globals())
        for function, calls in callee_kinds():
            for args in calls:
                for helper_name, count in self.HELPERS:
                    if count not in (None, len(args)):
                        continue
                    with self.subTest(function.__name__, count=len(args), helper=helper_name):
                        plain, plain_caller = attempt(function, *args)
                        helped, helped_caller = attempt(
                            getattr(probe, helper_name), function, *args)
                        self.assertEqual(helped[0], plain[0])
                        if plain[0] == "raised":
                            self.assertEqual(helped[1], plain[1])
                            continue
                        plain_locals, plain_globals, plain_back = plain[1]
                        helped_locals, helped_globals, helped_back = helped[1]
                        self.assertEqual(helped_locals, plain_locals)
                        self.assertEqual(identities(helped_locals), identities(plain_locals))
                        self.assertFalse(helped_globals)
                        self.assertIs(plain_back, plain_caller)
                        self.assertIs(helped_back, helped_caller)
        # Nothing of the callees' locals went into their globals.
        self.assertEqual(set(globals()), names)


class BuiltinCalleeTest(unittest.TestCase):
    """What self and which arguments the built-in callees receive."""

    def test_call_one_arg(self):
        x = object()
        cases = [
            ("o", (SELF, (x,), NULL)),
            ("o_static", (NULL, (x,), NULL)),
            ("fastcall", (SELF, (x,), NULL)),
            ("fastcall_static", (NULL, (x,), NULL)),
            ("fastcall_class", (SELF, (x,), NULL)),
            ("fastcall_coexist", (SELF, (x,), NULL)),
            ("fastcall_keywords", (SELF, (x,), NULL)),
            ("fastcall_keywords_static", (NULL, (x,), NULL)),
            ("varargs", (SELF, (x,), NULL)),
            ("varargs_keywords", (SELF, (x,), NULL)),
        ]
        for shape, expected in cases:
            with self.subTest(shape):
                self.assert_report(probe.CallOneArg(builtin(shape), x), expected)

    def test_call_two_args(self):
        x, y = object(), object()
        cases = [
            ("fastcall", (SELF, (x, y), NULL)),
            ("fastcall_static", (NULL, (x, y), NULL)),
            ("fastcall_keywords", (SELF, (x, y), NULL)),
            ("fastcall_keywords_static", (NULL, (x, y), NULL)),
            ("varargs", (SELF, (x, y), NULL)),
        ]
        for shape, expected in cases:
            with self.subTest(shape):
                self.assert_report(probe.CallTwoArgs(builtin(shape), x, y), expected)
        with self.assertRaises(TypeError) as raised:
            probe.CallTwoArgs(builtin("o"), x, y)
        # The host's own message; from 3.9 it names the function with its self's type.
        name = "object.o" if sys.version_info >= (3, 9) else "o"
        self.assertEqual(str(raised.exception), "%s() takes exactly one argument (2 given)" % name)

    def test_call_object_hands_on_the_tuple_and_dict_it_was_given(self):
        callee = probe.Callee()
        args, kwargs = (1, 2), {"k": 3}
        result = probe.CallObject(callee, args, kwargs)
        self.assertIs(result[0], callee)
        self.assertIs(result[1], args)
        self.assertIs(result[2], kwargs)
        self.assertIs(probe.CallObject(callee, args)[2], NULL)

    def test_not_callable(self):
        with self.assertRaises(TypeError) as raised:
            probe.CallObject(5, ())
        self.assertEqual(str(raised.exception), "'int' object is not callable")

    def assert_report(self, report, expected):
        self.assertEqual(len(report), 3)
        self.assertIs(report[0], expected[0])
        self.assertEqual(report[1], expected[1])
        for got, want in zip(report[1], expected[1]):
            self.assertIs(got, want)
        self.assertIs(report[2], expected[2])


class BoundMethodTest(unittest.TestCase):
    """CallMethodOneArg and CallMethodArgs split exact bound methods only."""

    def test_bound_self_goes_in_front(self):
        thing, x, y, z = Thing(), object(), object(), object()
        callee = probe.Callee()
        cases = [
            ("python method, one", probe.CallMethodOneArg, thing.method, (x,), (thing, (x,))),
            ("python method, none", probe.CallMethodArgs, thing.method, (), (thing, ())),
            ("python method, three", probe.CallMethodArgs, thing.method, (x, y, z),
             (thing, (x, y, z))),
            ("fast built-in, one", probe.CallMethodOneArg,
             types.MethodType(builtin("fastcall"), thing), (x,), (SELF, (thing, x), NULL)),
            ("static fast built-in, two", probe.CallMethodArgs,
             types.MethodType(builtin("fastcall_static"), thing), (x, y),
             (NULL, (thing, x, y), NULL)),
            ("call slot, two", probe.CallMethodArgs, types.MethodType(callee, thing), (x, y),
             (callee, (thing, x, y), NULL)),
            ("call slot, one", probe.CallMethodOneArg, types.MethodType(callee, thing), (x,),
             (callee, (thing, x), NULL)),
        ]
        for label, helper, method, args, expected in cases:
            with self.subTest(label):
                result = helper(method, *args)
                self.assertEqual(result, expected)
                self.assertIs(result[0], expected[0])

    def test_a_subclass_of_the_bound_method_type_is_called_whole(self):
        thing, x = Thing(), object()
        for helper in (probe.CallMethodOneArg, probe.CallMethodArgs):
            with self.subTest(helper.__name__):
                method = probe.MethodSubclass(builtin("fastcall"), thing)
                result = helper(method, x)
                self.assertIs(result[0], method)
                self.assertEqual(result[1], (x,))

    def test_a_look_alike_of_a_function_is_called_through_its_call_slot(self):
        class LooksLikeFunction:
            __code__ = pair.__code__
            __defaults__ = None
            __globals__ = globals()

            def __call__(self, *args):
                return ("called", args)
        x = object()
        impostor = LooksLikeFunction()
        self.assertEqual(probe.CallOneArg(impostor, x), ("called", (x,)))
        self.assertEqual(probe.CallTwoArgs(impostor, x, x), ("called", (x, x)))
        self.assertEqual(probe.CallMethodArgs(impostor, x), ("called", (x,)))


class NullResultTest(unittest.TestCase):
    """A null result without an error: checked where the helpers call a slot
    or a one-argument built-in themselves, passed on from the fast paths."""

    HOST_CHECK = ("<built-in function %s> returned NULL without setting an "
                  + ("exception" if sys.version_info >= (3, 10) else "error"))
    # A one-argument built-in called through its call slot: up to 3.8 the host
    # checks its result; from 3.9 that slot goes straight to the function and
    # the helpers' own check answers.
    METH_O_SLOT_CHECK = OUR_NULL_CHECK if sys.version_info >= (3, 9) else HOST_CHECK % "o"

    def test_paths(self):
        thing, marker = Thing(), probe.RETURN_NULL
        fast = builtin("fastcall", NULL)
        cases = [
            ("one-argument built-in", probe.CallOneArg, builtin("o", NULL), (marker,),
             OUR_NULL_CHECK),
            ("call slot", probe.CallOneArg, probe.Callee(), (marker,), OUR_NULL_CHECK),
            ("call slot, object call", lambda c, *a: probe.CallObject(c, a), probe.Callee(),
             (marker,), OUR_NULL_CHECK),
            ("call slot, two", probe.CallTwoArgs, probe.Callee(), (marker, thing),
             OUR_NULL_CHECK),
            ("method subclass", probe.CallMethodOneArg,
             probe.MethodSubclass(fast, thing), (marker,), OUR_NULL_CHECK),
            # No one-argument path: it goes through the call slot.
            ("one-argument built-in, method args", probe.CallMethodArgs,
             builtin("o", NULL), (marker,), self.METH_O_SLOT_CHECK),
            ("varargs built-in", probe.CallOneArg, builtin("varargs", NULL), (marker,),
             self.HOST_CHECK % "varargs"),
            ("fast built-in", probe.CallOneArg, fast, (marker,), None),
            ("fast built-in, two", probe.CallTwoArgs, fast, (marker, thing), None),
            ("fast built-in, method args", probe.CallMethodArgs, fast, (marker, thing), None),
            ("bound fast built-in", probe.CallMethodOneArg, types.MethodType(fast, thing),
             (marker,), None),
            ("bound fast built-in, method args", probe.CallMethodArgs,
             types.MethodType(fast, thing), (marker,), None),
        ]
        for label, helper, callee, args, message in cases:
            with self.subTest(label):
                if message is None:
                    self.assertIs(helper(callee, *args), NULL)
                else:
                    with self.assertRaises(SystemError) as raised:
                        helper(callee, *args)
                    self.assertEqual(str(raised.exception), message)


class RecursionGuardTest(unittest.TestCase):
    """Every path runs under the guard except the fast built-in path."""

    def test_guard_by_path(self):
        thing, x = Thing(), object()
        callee = probe.Callee()
        fast = builtin("fastcall")
        guarded = RECURSION
        # The last column is the guard's message, or the self that the fast
        # built-in path hands its callee.
        cases = [
            ("python function", probe.CallOneArg, (var_positional, x), guarded),
            ("python function, two", probe.CallTwoArgs, (var_positional, x, x), guarded),
            ("python function, direct", probe.FastCallFunction, (var_positional, x), guarded),
            ("python method", probe.CallMethodArgs, (thing.method, x, x), guarded),
            ("one-argument built-in", probe.CallOneArg, (builtin("o"), x), guarded),
            ("no-argument built-in", probe.CallOneArg, (builtin("noargs"), x), guarded),
            ("varargs built-in", probe.CallOneArg, (builtin("varargs"), x), guarded),
            ("varargs keywords built-in", probe.CallTwoArgs,
             (builtin("varargs_keywords"), x, x), guarded),
            ("one-argument built-in, two", probe.CallTwoArgs, (builtin("o"), x, x), guarded),
            ("call slot", probe.CallOneArg, (callee, x), guarded),
            ("call slot, two", probe.CallTwoArgs, (callee, x, x), guarded),
            ("object call", probe.CallObject, (fast, (x,)), guarded),
            ("method subclass", probe.CallMethodOneArg,
             (probe.MethodSubclass(fast, thing), x), guarded),
            ("fast built-in", probe.CallOneArg, (fast, x), SELF),
            ("fast built-in, two", probe.CallTwoArgs, (fast, x, x), SELF),
            ("fast built-in, method args", probe.CallMethodArgs, (fast, x, x, x), SELF),
            ("static fast built-in", probe.CallOneArg, (builtin("fastcall_static"), x), NULL),
            ("class fast built-in", probe.CallTwoArgs, (builtin("fastcall_class"), x, x), SELF),
            ("coexist fast built-in", probe.CallTwoArgs, (builtin("fastcall_coexist"), x, x),
             SELF),
            ("keywords fast built-in", probe.CallTwoArgs,
             (builtin("fastcall_keywords"), x, x), SELF),
            ("static keywords fast built-in", probe.CallOneArg,
             (builtin("fastcall_keywords_static"), x), NULL),
            ("bound fast built-in", probe.CallMethodOneArg,
             (types.MethodType(fast, thing), x), SELF),
            ("bound fast built-in, method args", probe.CallMethodArgs,
             (types.MethodType(fast, thing), x), SELF),
        ]
        for label, helper, args, expected in cases:
            with self.subTest(label):
                depth = probe.recursion_depth()
                with no_headroom():
                    try:
                        outcome = helper(*args)[0]
                    except RecursionError as error:
                        outcome = str(error)
                if expected is guarded:
                    self.assertEqual(outcome, RECURSION)
                else:
                    self.assertIs(outcome, expected)
                # A failed guard entry is not left again.
                self.assertEqual(probe.recursion_depth(), depth)

    def test_unbounded_recursion_ends_in_recursion_error_fresh(self):
        out = check_program(self, "calls_unbounded_recursion")
        lines = out.splitlines()
        self.assertEqual(len(lines), 5, out)
        for line in lines[:2]:
            self.assertIn(line, ("python maximum recursion depth exceeded",
                                 "python " + RECURSION))
        self.assertEqual(lines[2:], ["native " + RECURSION] * 2 + ["2"])


def exceeded(context=""):
    return "maximum recursion depth exceeded" + context


class CallCycleTest(unittest.TestCase):
    """A call cycle through the module or through a call helper ends in the
    host's RecursionError on the main thread and on threads with the default
    and with a 512 KiB stack, never in a crash, with the default recursion
    limit and with one that no stack holds. Each cycle runs in a fresh
    process (programs/call_cycles.py), twice on each thread."""

    CALLING = exceeded(" while calling a Python object")
    # Which guard of a cycle trips first depends on the series and on how
    # deep the thread starts; the cycle's own guards are what it may say.
    CASES = [
        ("encode", {CALLING}),
        ("hook", {CALLING, exceeded(" in comparison")}),
        # Comparing a Decimal with a type asks an abstract class, in Python.
        ("str", {CALLING, exceeded(" in comparison"), exceeded(" in __instancecheck__"),
                 exceeded(" while getting the str of an object"), exceeded()}),
        ("str, large frames", {CALLING, exceeded(" in comparison"),
                               exceeded(" in __instancecheck__"), exceeded()}),
        ("CallObject", {CALLING}),
        ("CallOneArg", {CALLING}),
        ("CallOneArg, large frames", {CALLING}),
        ("CallOneArg, one-argument built-in", {CALLING}),
        ("CallTwoArgs", {CALLING}),
        ("FastCallFunction", {CALLING, exceeded()}),
        ("CallMethodOneArg", {CALLING}),
        ("CallMethodArgs", {CALLING}),
    ]
    THREADS = ["main"] * 2 + ["thread"] * 2 + ["small thread"] * 2

    def test_cycles_fresh(self):
        for (cycle, messages), limit in itertools.product(self.CASES, ([], ["1000000"])):
            with self.subTest(cycle, recursion_limit=limit):
                done = run_program("call_cycles", cycle, *limit)
                report = "--- stdout\n%s\n--- stderr\n%s" % (done.stdout, done.stderr[-3000:])
                self.assertEqual(done.returncode, 0, report)
                lines = done.stdout.splitlines()
                self.assertEqual(lines[-1:], ["after <class 'int'>"], report)
                runs = [line.partition(" RecursionError: ") for line in lines[:-1]]
                self.assertEqual([thread for thread, _, _ in runs], self.THREADS, report)
                for _, _, message in runs:
                    self.assertIn(message, messages, report)
                if cycle.endswith("large frames"):
                    # 32 KiB a level: on the small thread the stack runs out
                    # long before any count, and the module's guard says so.
                    self.assertEqual([message for thread, _, message in runs
                                      if thread == "small thread"], [self.CALLING] * 2)


class StackPerLevelTest(unittest.TestCase):
    """The native stack that one level of a call cycle through the module
    takes, read by the probe's recorder in each level: the module's frames
    and the host's (the recorder, a partial, a bound method) stay under
    1 KiB, so that the host's recursion limits (10,000 native levels from
    3.13) fit into a main thread's stack."""

    LIMIT = 1024

    def levels(self, record):
        self.assertEqual(len(record), 30)
        sizes = {above - below for above, below in zip(record, record[1:])}
        self.assertEqual(len(sizes), 1, record)  # every level takes the same
        return sizes.pop()

    def test_encode_and_hook_levels(self):
        import json
        import Vornlex.helper._json as module
        record = []
        # json.loads(json.dumps(...)), where dumps makes a dict and loads
        # records and encodes it.
        module.json = types.SimpleNamespace(dumps=dict, loads=functools.partial(
            probe.record_stack, record, 30, module.Json.encode))
        try:
            self.assertIsNone(module.Json.encode({"k": 1}))
        finally:
            module.json = json
        encode = self.levels(record)
        # The base hook that a rejected value goes to records and runs the
        # module's hook again.
        del record[:]
        base_hook = json.JSONEncoder.default
        json.JSONEncoder.default = functools.partial(
            probe.record_stack, record, 30, module.MyJSONEncoder.default)
        try:
            self.assertIsNone(module.MyJSONEncoder().default({1, 2}))
        finally:
            json.JSONEncoder.default = base_hook
        hook = self.levels(record)
        if not SANITIZED:  # the sanitizer's guard zones make every frame larger
            self.assertLess(encode, self.LIMIT)
            self.assertLess(hook, self.LIMIT)


class IsTrueTest(unittest.TestCase):

    def test_truth_values(self):
        class Empty:
            def __len__(self):
                return 0
        cases = [(True, 1), (False, 0), (None, 0), (0, 0), (7, 1), ([], 0), ([0], 1),
                 (Empty(), 0), (object(), 1)]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(probe.IsTrue(value), expected)

    def test_raising_truth_test_keeps_its_error(self):
        error = ArithmeticError("no truth")

        class Unsure:
            def __bool__(self):
                raise error
        with self.assertRaises(ArithmeticError) as raised:
            probe.IsTrue(Unsure())
        self.assertIs(raised.exception, error)


class FailureTest(unittest.TestCase):
    """Errors pass through unchanged, and nothing is leaked or released twice."""

    def setUp(self):
        self.thing = Thing()
        self.callee = probe.Callee()
        self.fast = builtin("fastcall", self.thing)
        self.one = builtin("o", self.thing)

    def test_callee_errors_pass_unchanged(self):
        for label, call in self.failing_calls():
            with self.subTest(label):
                error = KeyError("callee failed")
                with self.assertRaises(KeyError) as raised:
                    call(error)
                self.assertIs(raised.exception, error)

    def test_reference_counts_stay_flat(self):
        watched = [self.thing, self.callee, self.fast, self.one, raise_it, raise_first,
                   raise_second, Thing.method, Thing.fail, var_positional, pair, D1, D2]
        for label, call in self.failing_calls() + self.other_calls():
            with self.subTest(label):
                # A raised error and the frames of its traceback form a cycle.
                gc.collect()
                before = [sys.getrefcount(item) for item in watched]
                for _ in range(1000):
                    try:
                        call(ValueError("failed"))
                    except (ValueError, RecursionError, SystemError):
                        pass
                gc.collect()
                after = [sys.getrefcount(item) for item in watched]
                self.assertEqual(after, before)

    def failing_calls(self):
        """Calls whose callee raises the exception they are given."""
        thing, callee, fast = self.thing, self.callee, self.fast
        return [
            ("python function, plain frame", lambda e: probe.CallOneArg(raise_it, e)),
            ("python function, plain frame, two", lambda e: probe.CallTwoArgs(
                raise_second, thing, e)),
            ("python function", lambda e: probe.CallTwoArgs(raise_first, e, thing)),
            ("one-argument built-in", lambda e: probe.CallOneArg(self.one, e)),
            ("fast built-in", lambda e: probe.CallOneArg(fast, e)),
            ("fast built-in, two", lambda e: probe.CallTwoArgs(fast, thing, e)),
            ("call slot", lambda e: probe.CallOneArg(callee, e)),
            ("object call", lambda e: probe.CallObject(callee, (thing, e), {"k": thing})),
            ("bound python function", lambda e: probe.CallMethodOneArg(
                types.MethodType(raise_first, e), thing)),
            ("bound fast built-in", lambda e: probe.CallMethodArgs(
                types.MethodType(fast, thing), thing, e)),
            ("bound call slot", lambda e: probe.CallMethodArgs(
                types.MethodType(callee, thing), e, thing)),
            ("method subclass", lambda e: probe.CallMethodOneArg(
                probe.MethodSubclass(fast, thing), e)),
        ]

    def other_calls(self):
        """Calls that fail for other reasons, or succeed."""
        thing, callee = self.thing, self.callee

        def at_limit(call):
            def run(error):
                with no_headroom():
                    call()
            return run
        return [
            ("guard trips", at_limit(lambda: probe.CallOneArg(var_positional, thing))),
            ("guard trips, method", at_limit(lambda: probe.CallMethodArgs(thing.method, thing))),
            ("null result", lambda e: probe.CallOneArg(callee, probe.RETURN_NULL)),
            ("python method raises", lambda e: probe.CallMethodArgs(thing.fail, thing)),
            ("python method", lambda e: probe.CallMethodArgs(thing.method, thing, callee)),
            ("python method, one", lambda e: probe.CallMethodOneArg(thing.method, callee)),
            ("python function", lambda e: probe.CallTwoArgs(var_positional, thing, callee)),
            ("plain frame", lambda e: probe.CallTwoArgs(pair, thing, callee)),
            ("plain frame on defaults", lambda e: probe.CallMethodArgs(all_defaults)),
        ]


if __name__ == "__main__":
    unittest.main()
