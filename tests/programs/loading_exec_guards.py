"""Two module objects created before either runs (test_loading): the second
exec is refused, the first keeps everything, create hands out the first again,
and exec again on the first does nothing. Prints a dict literal of what it
found.
"""
import importlib.util, sys
from loading_slots import execute, own_entries


spec = importlib.util.find_spec("Vornlex.helper._json")
first = importlib.util.module_from_spec(spec)
second = importlib.util.module_from_spec(spec)
distinct = first is not second
spec.loader.exec_module(first)
before = dict(first.__dict__)
try:
    spec.loader.exec_module(second)
except RuntimeError as e:
    refused = (str(e), own_entries(e))
again = execute(first)
after = dict(first.__dict__)
print(repr({
    "distinct": distinct, "refused": refused, "again": again,
    "first_unchanged": before.keys() == after.keys()
                       and all(before[k] is after[k] for k in before),
    "second_has_body": "MyJSONEncoder" in second.__dict__,
    "entry": sys.modules["Vornlex.helper._json"] is first,
    "create_again": importlib.util.module_from_spec(spec) is first,
    "works": first.Json.encode({"a": (1,)}) == {"a": [1]}}))
