"""Runs one call cycle without end, on the main thread and on two threads
(the host's default stack size for threads, then 512 KiB), twice on each,
and prints one line per run: the thread, then the RecursionError's message,
or what else the cycle ended in. A crash ends the process instead.

    call_cycles.py CYCLE [RECURSION_LIMIT]

The cycles are built from host objects (no Python frame repeats in them,
except in "FastCallFunction"), so that native recursion guards alone can stop
them. The module cycles rebind the module's globals or patch the standard
library; the helper cycles run a call helper of the runtime probe in every
level. In the "large frames" cycles each level also holds a native frame of
32 KiB, so the stack runs out long before any recursion count does. A
recursion limit, when given, is set first: one far above what a stack holds
leaves the count no say up to 3.11. After the runs the program checks that a
plain call of the module still works.
"""
import functools
import sys
import threading
import types
from decimal import Decimal

import _runtime_probe as probe
import Vornlex.helper._json as module
from Vornlex.helper._json import Json, MyJSONEncoder

X = object()


def calling(helper, *more):
    """An object whose call runs helper(the object, *more, its arguments)
    through a static method of its class."""
    kind = type("Cycle", (), {})
    made = kind()
    kind.__call__ = staticmethod(functools.partial(helper, made, *more))
    return made


def hogging(helper):
    """An object whose call runs helper(the object, its arguments) from the
    probe's large frame."""
    kind = type("HogCycle", (), {})
    made = kind()
    kind.__call__ = staticmethod(functools.partial(probe.stack_hog, helper, made))
    return made


def bound_cycle(helper):
    """helper(method, X), where method's function calls the helper on
    method's self, whose call runs helper(method, X) again: a cycle through
    the unpacking of a bound method."""
    holder = type("Holder", (), {})()
    method = types.MethodType(functools.partial(helper), holder)
    type(holder).__call__ = staticmethod(functools.partial(helper, method))
    return lambda: helper(method, X)


def encode_cycle():
    # json.loads(json.dumps(...)), where dumps makes a dict and loads encodes it.
    module.json = types.SimpleNamespace(dumps=dict, loads=functools.partial(Json.encode))
    return lambda: Json.encode({"k": 1})


def hook_cycle():
    # The base hook that a rejected value goes to runs the module's hook again.
    import json
    json.JSONEncoder.default = functools.partial(MyJSONEncoder.default)
    encoder = MyJSONEncoder()
    return lambda: encoder.default({1, 2})


def str_cycle(*front):
    # The str() of a Decimal runs the hook on the same Decimal.
    encoder = MyJSONEncoder()
    kind = type("LoopDecimal", (Decimal,), {})
    number = kind("1.5")
    kind.__str__ = staticmethod(functools.partial(*front, encoder.default, number))
    return lambda: encoder.default(number)


def python_function(value):
    return probe.FastCallFunction(python_function, value)


CYCLES = {
    "encode": encode_cycle,
    "hook": hook_cycle,
    "str": str_cycle,
    "str, large frames": lambda: str_cycle(probe.stack_hog),
    "CallObject": lambda: calling(probe.CallObject, ()),
    "CallOneArg": lambda: functools.partial(calling(probe.CallOneArg), X),
    "CallOneArg, large frames": lambda: functools.partial(hogging(probe.CallOneArg), X),
    "CallOneArg, one-argument built-in": lambda: functools.partial(
        probe.CallOneArg, probe.recurse, probe.recurse),
    "CallTwoArgs": lambda: functools.partial(calling(probe.CallTwoArgs), X, X),
    "FastCallFunction": lambda: functools.partial(python_function, X),
    "CallMethodOneArg": lambda: bound_cycle(probe.CallMethodOneArg),
    "CallMethodArgs": lambda: bound_cycle(probe.CallMethodArgs),
}


def run(label, start):
    for _ in range(2):
        try:
            start()
        except RecursionError as error:
            print(label, "RecursionError:", error)
        except BaseException as error:  # reported, so that the test shows it
            print(label, "%s: %s" % (type(error).__name__, error))
        else:
            print(label, "returned")
        sys.stdout.flush()


def main():
    if len(sys.argv) > 2:
        sys.setrecursionlimit(int(sys.argv[2]))
    start = CYCLES[sys.argv[1]]()
    run("main", start)
    for label, size in (("thread", 0), ("small thread", 512 * 1024)):
        threading.stack_size(size)
        worker = threading.Thread(target=run, args=(label, start))
        worker.start()
        worker.join()
    print("after", MyJSONEncoder().default(int))


main()
