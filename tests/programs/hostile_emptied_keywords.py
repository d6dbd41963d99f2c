"""A call through the class that hands the caller's own keyword dict to the
function, with a value whose comparison empties that dict, so that the dict no
longer keeps either argument alive while the hook still uses them (test_hostile).
Prints the outcome as JSON.
"""
import json

from hostile_support import outcome

import Vornlex.helper._json as m
kwargs = {}
class Emptying:
    def __eq__(self, other):
        kwargs.clear()
        return False
kwargs["self"] = m.MyJSONEncoder()
kwargs["obj"] = Emptying()
print(json.dumps(outcome(lambda: m.MyJSONEncoder.default(**kwargs))))
