"""A sys.monitoring tool with PY_START events (test_direct_sealed; 3.12 and
later): global events, or local events on json.dumps's code.

Argument: "global" or "local". Prints the names of the code objects the
tool saw start during Json.encode, sorted, and the route.
"""
import decimal, json, pathlib, sys
from sealed_prelude import mod, route, warm

warm()
monitoring = sys.monitoring
tool = monitoring.PROFILER_ID
seen = set()
monitoring.use_tool_id(tool, "spy")
monitoring.register_callback(tool, monitoring.events.PY_START,
                             lambda code, offset: seen.add(code.co_name))
if sys.argv[1] == "global":
    monitoring.set_events(tool, monitoring.events.PY_START)
else:
    monitoring.set_local_events(tool, json.dumps.__code__, monitoring.events.PY_START)
mod.Json.encode([decimal.Decimal("1.10"), pathlib.Path("a", "b"), [1, 2.5]])
monitoring.set_events(tool, 0)
monitoring.set_local_events(tool, json.dumps.__code__, 0)
print([sorted(seen), route()])
