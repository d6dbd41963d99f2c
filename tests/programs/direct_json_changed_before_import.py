"""json.dumps replaced before the module is imported, then restored
(test_direct_conversion).

No arguments. The first encode runs the replacement (the world is not the
standard one); once restored, the direct conversion stands on the world as
it is then. Prints how often the replacement ran.
"""
import json
original = json.dumps


def dumps(*args, **kwargs):
    dumps.calls += 1
    return original(*args, **kwargs)


dumps.calls = 0
json.dumps = dumps
from Vornlex.helper._json import Json
assert Json.encode([1, {"a": 2.5}]) == [1, {"a": 2.5}]
json.dumps = original
# Restored: the world as it is now is the standard one.
assert Json.encode([1]) == [1]
print(dumps.calls)
