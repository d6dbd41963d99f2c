"""A load that stops where the builtins module is acquired leaves the earlier
one in place, so the kept function's fallback to builtins still has a module
to ask. Prints a dict literal of the outcomes.
"""
import sys
from decimal import Decimal
from reentrant_prelude import Boom, failed_import, keep_default, outcome

kept = keep_default()
class Refusing(str):
    armed = False
    def __eq__(self, other):
        if Refusing.armed:
            raise Boom("builtins lookup")
        return False
    __hash__ = str.__hash__
# The refusing key takes the first slot for the name in the module table.
hostile = Refusing("builtins")
real = sys.modules.pop("builtins")
sys.modules[hostile] = None
sys.modules["builtins"] = real
Refusing.armed = True
second = failed_import()[0]
Refusing.armed = False
del sys.modules[hostile]
during = outcome(lambda: kept(None, 5))
import Vornlex.helper._json as m
print(repr({"second": second, "during": during,
            "after": outcome(lambda: kept(None, Decimal("1.5"))),
            "works": m.Json.encode([Decimal("2.5")])}))
