"""A module dict whose json entry is keyed by a str subclass whose equality
raises while armed: the lookup itself raises, is not taken for an absent name,
and once disarmed the same dict gives json again (test_hostile). Prints the
outcomes as JSON.
"""
import json
from decimal import Decimal

from hostile_support import Boom, outcome

import Vornlex.helper._json as m
class Key(str):
    armed = False
    def __eq__(self, other):
        if Key.armed:
            raise Boom("lookup")
        return str.__eq__(self, other)
    __hash__ = str.__hash__
real = m.json
del m.json
m.__dict__[Key("json")] = real
Key.armed = True
failed = outcome(lambda: m.Json.encode(5))
Key.armed = False
print(json.dumps([failed, outcome(lambda: m.Json.encode(Decimal("1.5"))),
                  outcome(lambda: m.MyJSONEncoder().default(5))]))
