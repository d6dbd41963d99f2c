"""An option whose truth test makes the module report another failure, which
would consult the option again: the nested report hides its location numbers
(test_hostile). Prints the reported failure, the nested ones and a working
encode as JSON.
"""
import json, sys
from decimal import Decimal

from hostile_support import outcome

import signal
signal.alarm(120)  # a bound on a run that would otherwise not end
import Vornlex.helper._json as m
nested = []
class Reentering:
    def __bool__(self):
        nested.append(outcome(lambda: m.Json.encode({1, 2})))
        return True
sys.modules["cython_runtime"].cline_in_traceback = Reentering()
reported = outcome(lambda: m.Json.encode({3}))
print(json.dumps([reported, nested, m.Json.encode(Decimal("1.5"))]))
