"""Json.encode of lists nested very deep, with the recursion limit raised so
far that only the thread's stack bounds the nesting (test_direct_conversion).

Arguments: the nesting depth, and "round trip" to rule the direct conversion
out (the module's global json is then a twin of the package, with the same
functions) or "direct". Runs the call in a thread with an 8 MiB stack and
prints "result DEPTH" with the depth of what came back, or "RecursionError".
A crash (the stack overrun) shows as the exit status.
"""
import json, sys, threading, types
import Vornlex.helper._json as mod

depth, mode = int(sys.argv[1]), sys.argv[2]
sys.setrecursionlimit(10 ** 6)
threading.stack_size(8 << 20)
value = 1
for _ in range(depth):
    value = [value]
if mode == "round trip":
    twin = types.ModuleType("json")
    twin.__dict__.update(json.__dict__)
    mod.json = twin
out = []


def encode():
    try:
        result = mod.Json.encode(value)
    except RecursionError:
        out.append("RecursionError")
        return
    levels = 0
    while isinstance(result, list):
        result, levels = result[0], levels + 1
    out.append("result %d" % levels)


thread = threading.Thread(target=encode)
thread.start()
thread.join()
print(out[0])
