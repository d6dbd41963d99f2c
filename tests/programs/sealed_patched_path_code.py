"""A function that str() of a path reaches, patched as unittest.mock.patch
patches it (test_direct_sealed): Json.encode against the round trip, on
twin documents with fresh paths.

Arguments: the target ("flavour.join" up to 3.11: the flavour's join;
from 3.12 "os.path.join", "posixpath.splitroot", "posixpath.splitdrive",
"sys.intern") and the patch's behaviour: "raise" (it raises LookupError)
or "change" (on its first call it changes the document, then does what the
original does); and "first" (the patch is in place at the process's first
call) or "later" (after a first call). Prints [Json.encode's outcome, the round trip's]: each the
result (or the exception's type name and message) and the calls the patch
saw.
"""
import pathlib, sys
from unittest import mock
from sealed_prelude import mod, round_trip, warm

target, behaviour, when = sys.argv[1:]
if when == "later":
    warm()


def document():
    # Relative paths of several segments: str() joins, splits and interns.
    return {"p": pathlib.Path("a", "b"), "q": "original", "r": pathlib.Path("c/d")}


def outcome(convert):
    doc = document()
    calls = []

    def patched(original):
        def function(*args, **kwargs):
            calls.append(1)
            if behaviour == "raise":
                raise LookupError("patched")
            if len(calls) == 1:
                doc["q"] = "changed"
            return original(*args, **kwargs)
        return function

    if target == "flavour.join":
        flavour = pathlib._posix_flavour
        patcher = mock.patch.object(flavour, "join", patched(flavour.join))
    else:
        module, name = target.rsplit(".", 1)
        owner = {"os.path": __import__("os").path, "posixpath": __import__("posixpath"),
                 "sys": sys}[module]
        patcher = mock.patch.object(owner, name, patched(getattr(owner, name)))
    with patcher:
        try:
            result = convert(doc)
        except Exception as exc:
            result = [type(exc).__name__, str(exc)]
    return [result, len(calls)]


print([outcome(mod.Json.encode), outcome(round_trip)])
