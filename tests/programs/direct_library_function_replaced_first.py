"""A function that the round trip runs, replaced before the process's first
call by a twin that is not the library's own: the same code and defaults
under a copy of its globals, or for a built-in function a plain function
that calls it (test_direct_conversion).

Argument: where the function is found, "owner.name" with owner one of
OWNERS; a property or classmethod there is replaced by one of the twin.
Prints [the first call's route ("differs" when its result is not the round
trip's), the route once the original is back].
"""
import abc, decimal, json, pathlib, posixpath, sys, types
from sealed_prelude import mod, route, round_trip

OWNERS = {"json": json, "JSONEncoder": json.JSONEncoder, "JSONDecoder": json.JSONDecoder,
          "PurePath": pathlib.PurePath, "posixpath": posixpath, "ABCMeta": abc.ABCMeta}


def twin(function):
    if isinstance(function, types.BuiltinFunctionType):
        return lambda *args: function(*args)
    copy = types.FunctionType(function.__code__, dict(function.__globals__), function.__name__,
                              function.__defaults__, function.__closure__)
    copy.__kwdefaults__ = function.__kwdefaults__
    return copy


owner_name, name = sys.argv[1].split(".")
owner = OWNERS[owner_name]
original = vars(owner)[name]
if isinstance(original, property):
    replacement = property(twin(original.fget), original.fset, original.fdel)
elif isinstance(original, classmethod):
    replacement = classmethod(twin(original.__func__))
else:
    replacement = twin(original)
setattr(owner, name, replacement)
value = [decimal.Decimal("1.10"), pathlib.Path("a", "b"), int, {"k": 1.5}]
facts = [route() if mod.Json.encode(value) == round_trip(value) else "differs"]
setattr(owner, name, original)
mod.Json.encode(value)
facts.append(route())
print(facts)
