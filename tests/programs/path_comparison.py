"""Changes to pathlib's comparison and to the names it reads, each made after
the hook has compared a path once. Prints, as JSON, what the hook did after
each change, beside what the pure twin of the hook does."""
import builtins
import json
import pathlib
import sys
import traceback

import Vornlex.helper._json as mod
from support import ReferenceEncoder

FILE = "Vornlex\\helper\\_json"
TYPES = (str, int, float, bool)
native, pure = mod.MyJSONEncoder(), ReferenceEncoder()
path = pathlib.Path("data", "item.json")
out = {}


def outcome(encoder, value=path):
    try:
        return ["ok", encoder.default(value)]
    except Exception as exc:
        entries = [[f.name, f.lineno] for f in traceback.extract_tb(exc.__traceback__)
                   if f.filename == FILE]
        return [type(exc).__name__, str(exc), entries]


def both(label, value=path):
    # A proof that failed while a change was in place is tried again only
    # after a few hundred calls: enough of them first, so that the next
    # change meets a proof that holds.
    for _ in range(300):
        outcome(native, value)
    out[label] = [outcome(native, value), outcome(pure, value)]


def type_names(values):
    return [value.__name__ for value in values if any(value is kind for kind in TYPES)]


PurePath = pathlib.PurePath
original_eq = PurePath.__eq__
module_globals = original_eq.__globals__
both("before")

seen = []


def recording_eq(self, other):
    seen.append(other)
    return original_eq(self, other)


PurePath.__eq__ = recording_eq
native.default(path)
out["replaced __eq__"] = type_names(seen)
PurePath.__eq__ = original_eq
both("restored __eq__")

code = original_eq.__code__


def raising(self, other):
    raise LookupError("swapped code")


original_eq.__code__ = raising.__code__
both("swapped code")
original_eq.__code__ = code
both("restored code")

module_globals["PurePath"] = type
both("rebound PurePath")
module_globals["PurePath"] = PurePath
both("restored PurePath")

checked = []
real_isinstance = builtins.isinstance


def recording_isinstance(obj, cls):
    checked.append(obj)
    return real_isinstance(obj, cls)


module_globals["isinstance"] = recording_isinstance
native.default(path)
del module_globals["isinstance"]
out["shadowed isinstance"] = type_names(checked)
both("unshadowed isinstance")
del checked[:]
builtins.isinstance = recording_isinstance
native.default(path)
builtins.isinstance = real_isinstance
out["replaced isinstance"] = type_names(checked)
both("restored isinstance")

calls = []


def profile(frame, event, arg):
    if event == "call" and frame.f_code.co_name == "__eq__":
        calls.append(frame.f_locals["other"])


sys.setprofile(profile)
native.default(path)
sys.setprofile(None)
out["profiled"] = type_names(calls)


class OwnEq(type(path)):
    def __eq__(self, other):
        calls.append(other)
        return NotImplemented

    __hash__ = type(path).__hash__


class Inherits(type(path)):
    pass


del calls[:]
native.default(OwnEq("own"))
out["own __eq__"] = type_names(calls)
both("inherited __eq__", Inherits("inherits"))

# The path's str(), which returns the text that the path cached.
original_str = PurePath.__str__
str_calls = []


def recording_str(self):
    str_calls.append(type(self).__name__)
    return original_str(self)


PurePath.__str__ = recording_str
out["replaced __str__"] = [outcome(native), str_calls[:]]
PurePath.__str__ = original_str
both("restored __str__")
str_code = original_str.__code__


def swapped_str(self):
    return "swapped str"


original_str.__code__ = swapped_str.__code__
both("swapped str code")
original_str.__code__ = str_code
both("restored str code")


class OwnStr(type(path)):
    def __str__(self):
        return "own str"


class ShadowedText(type(path)):
    @property
    def _str(self):
        return "shadowed text"


both("own __str__", OwnStr("own"))
both("shadowed _str", ShadowedText("shadowed"))
del str_calls[:]


def str_profile(frame, event, arg):
    if event == "call" and frame.f_code.co_name == "__str__":
        str_calls.append(event)


sys.setprofile(str_profile)
native.default(path)
sys.setprofile(None)
out["profiled __str__"] = str_calls[:]
if sys.version_info >= (3, 12):
    monitoring = sys.monitoring
    tool = monitoring.PROFILER_ID
    starts = []
    monitoring.use_tool_id(tool, "test")
    monitoring.register_callback(tool, monitoring.events.PY_START,
                                 lambda code, offset: starts.append(code.co_name))
    monitoring.set_local_events(tool, original_str.__code__, monitoring.events.PY_START)
    native.default(path)
    monitoring.set_local_events(tool, original_str.__code__, 0)
    monitoring.free_tool_id(tool)
    out["monitored __str__"] = starts
print(json.dumps(out))
