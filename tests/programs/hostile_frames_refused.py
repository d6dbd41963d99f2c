"""A module dict whose key for the builtins raises on comparison, so that no
traceback frame can be made: the failure comes out without the module's
entries but otherwise untouched (test_hostile). Prints the outcomes of a
failing and a working encode as JSON.
"""
import json

from hostile_support import Boom, outcome

import Vornlex.helper._json as m
class Key(str):
    def __eq__(self, other):
        raise Boom("builtins key")
    __hash__ = str.__hash__
builtins_module = m.__builtins__
del m.__builtins__
m.__dict__[Key("__builtins__")] = builtins_module
print(json.dumps([outcome(lambda: m.Json.encode({1, 2})), outcome(lambda: m.Json.encode(5))]))
