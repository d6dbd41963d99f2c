"""Unbounded recursion through the probe's one-argument call, from Python and
from native code, twice each, under a recursion limit of 200
(test_runtime_calls): prints each RecursionError with where it started, then
the result of a call afterwards.
"""
import sys
import _runtime_probe as probe
sys.setrecursionlimit(200)

def again(x):
    return probe.CallOneArg(again, x)

for label, start in (("python", lambda: again(1)),
                     ("native", lambda: probe.CallOneArg(probe.recurse, probe.recurse))):
    for attempt in range(2):
        try:
            start()
        except RecursionError as error:
            print(label, error)
print(probe.CallOneArg(lambda x: x + 1, 1))
