"""Computes fresh paths' text natively with the allocator refusing requests
from position N on (or only request N), for every N up to the first that
succeeds; prints, per position, whether the text came out right or a
MemoryError left the path unchanged (JSON lines)."""
import json
import pathlib
import sys

import _testcapi

import _blocks_probe as probe

SLOTS = ("_str", "_drv", "_root", "_tail_cached", "_parts")
MISSING = object()


def make():
    # Two segments, parts to parse, intern and join: every allocation kind.
    return pathlib.PurePosixPath("//srv\udcff/./data", "r%d/x.json/" % len(sys.argv))


def state(path):
    return [repr(getattr(path, name, MISSING)) for name in SLOTS]


probe.path_text(make())  # reads the class's slots
requests = 0
for single in (False, True):
    # Requests after the first start of them are refused (after none: all).
    for start in range(0, 200):
        if single and start > requests:
            break
        path, twin = make(), make()
        before = state(path)
        _testcapi.set_nomemory(start, start + 1 if single else 0)
        try:
            text = probe.path_text(path)
            error = None
        except MemoryError:
            error = "MemoryError"
        finally:
            _testcapi.remove_mem_hooks()
        expected = str(twin)
        if error:
            ok = state(path) == before
        else:
            ok = text == expected and state(path) == state(twin)
        print(json.dumps({"start": start, "single": single, "error": error, "ok": ok}))
        if not error and not single:
            requests = start
            break
