"""Reads of a probe function's attributes that create their value, each first
with every allocation failing, then again (test_function_type). Prints, per
attribute, whether the first read failed or read, the value, and whether the
next read gives the same object.
"""
import _testcapi
import _function_probe as probe
f = probe.make_function("documented", "Probe.documented")
drained = [{} for _ in range(200)]  # new dicts must be allocated
for attribute in ("__qualname__", "__doc__", "__name__", "__dict__",
                  "__annotations__"):
    _testcapi.set_nomemory(0, 0)
    try:
        getattr(f, attribute)
    except MemoryError:
        _testcapi.remove_mem_hooks()
        outcome = "failed"
    else:
        _testcapi.remove_mem_hooks()
        outcome = "read"
    first = getattr(f, attribute)
    print(attribute, outcome, ascii(first), getattr(f, attribute) is first)
