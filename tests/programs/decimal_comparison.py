"""Changes to what a Decimal's comparisons with the type objects run, each
made after the hook has compared Decimals a while (the stand-in in place).
Prints, as JSON, per change [what the module's hook did, what the pure twin
of the hook did]: its outcome (the text, or the exception's type, message
and the module's traceback entries) and the calls that the change recorded.
"""
import abc
import contextvars
import decimal
import json
import numbers
import pathlib
import sys
import threading
import traceback

import Vornlex.helper._json as mod
from support import ReferenceEncoder

FILE = "Vornlex\\helper\\_json"
native, pure = mod.MyJSONEncoder(), ReferenceEncoder()
value = decimal.Decimal("1.10")
seen = []
out = {}


def name(thing):
    return getattr(thing, "__name__", type(thing).__name__)


def outcome(encoder, obj):
    try:
        return ["ok", encoder.default(obj)]
    except Exception as exc:
        entries = [[f.name, f.lineno] for f in traceback.extract_tb(exc.__traceback__)
                   if f.filename == FILE]
        return [type(exc).__name__, str(exc), entries]


def both(label, obj=value, before=None):
    """Warms the stand-in up, then runs each hook once, each after before()
    (which sets the change up anew), recording what the change saw."""
    for _ in range(50):
        outcome(native, value)
    out[label] = []
    for encoder in (native, pure):
        if before:
            before()
        del seen[:]
        result = outcome(encoder, obj)
        out[label].append([result, list(seen)])


both("before")

# A subclass with a comparison of its own, and values whose comparison
# records, answers True for int, or raises at float.
class OwnEq(decimal.Decimal):
    def __eq__(self, other):
        seen.append(name(other))
        return NotImplemented

    __hash__ = decimal.Decimal.__hash__


class Recording:
    def __init__(self, answer):
        self.answer = answer

    def __eq__(self, other):
        seen.append(name(other))
        if self.answer == "raise" and other is float:
            raise LookupError("compared with float")
        return self.answer == "int" and other is int

    def __str__(self):
        return "recording"


both("own __eq__", OwnEq("2.5"))
for answer in ("never", "int", "raise"):
    both("recording " + answer, Recording(answer))


# ABCMeta.__instancecheck__ replaced, then restored.
original_check = abc.ABCMeta.__instancecheck__


def recording_check(cls, instance):
    seen.append(name(instance))
    return original_check(cls, instance)


abc.ABCMeta.__instancecheck__ = recording_check
both("replaced __instancecheck__")
abc.ABCMeta.__instancecheck__ = original_check
both("restored __instancecheck__")

# pathlib.Path replaced by a class whose instance check records, then
# restored: the hook's isinstance test runs it as the pure hook's does.
original_path = pathlib.Path


class RecordingMeta(type):
    def __instancecheck__(cls, instance):
        seen.append(name(type(instance)))
        return isinstance(instance, original_path)


pathlib.Path = RecordingMeta("Path", (), {})
both("replaced Path")
pathlib.Path = original_path
both("restored Path")

# A class registered under numbers.Rational: the caches are cold again, and
# the comparisons ask the __subclasshook__ of every class under Rational.
hook_mode = []


class Spy(numbers.Rational):
    @classmethod
    def __subclasshook__(cls, other):
        seen.append(name(other))
        if hook_mode and other is type:
            raise LookupError("subclass hook")
        return NotImplemented


def register():
    numbers.Rational.register(type("Registered", (), {}))


both("registered", before=register)
hook_mode.append("raise")
both("hook raises", before=register)
del hook_mode[:]
both("after registering")


# A profile function sees abc's code run.
def profile(frame, event, arg):
    if event == "call" and frame.f_code.co_name == "__instancecheck__":
        seen.append(name(frame.f_locals["instance"]))


def profiled(encoder):
    sys.setprofile(profile)
    try:
        return outcome(encoder, value)
    finally:
        sys.setprofile(None)


out["profiled"] = []
for encoder in (native, pure):
    del seen[:]
    out["profiled"].append([profiled(encoder), list(seen)])

# A sys.monitoring tool with PY_START events on abc's code (from 3.12).
if hasattr(sys, "monitoring"):
    monitoring = sys.monitoring
    tool = monitoring.PROFILER_ID
    monitoring.use_tool_id(tool, "decimal comparison test")
    monitoring.register_callback(tool, monitoring.events.PY_START,
                                 lambda code, offset: seen.append(code.co_name))
    for scope in ("global", "local"):
        both("warm " + scope)
        if scope == "global":
            monitoring.set_events(tool, monitoring.events.PY_START)
        else:
            monitoring.set_local_events(tool, original_check.__code__, monitoring.events.PY_START)
        out["monitored " + scope] = []
        for encoder in (native, pure):
            del seen[:]
            result = outcome(encoder, value)
            out["monitored " + scope].append(
                [result, [code for code in seen if code == "__instancecheck__"]])
        monitoring.set_events(tool, 0)
        monitoring.set_local_events(tool, original_check.__code__, 0)
    monitoring.free_tool_id(tool)


# The decimal context that the comparisons (and str()) make where there is
# none yet: in a fresh contextvars context, and in a fresh thread.
def context_names(encoder):
    context = contextvars.Context()
    result = context.run(outcome, encoder, value)
    return [result, sorted(var.name for var in context)]


def thread_names(encoder):
    found = []

    def run():
        result = outcome(encoder, value)
        found.append([result, sorted(var.name for var in contextvars.copy_context())])

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return found[0]


both("before contexts")
out["fresh context"] = [context_names(native), context_names(pure)]
out["fresh thread"] = [thread_names(native), thread_names(pure)]
print(json.dumps(out))
