"""The C encoder type's __call__ replaced before the module is imported
(test_direct_conversion; only where that type's attributes can be assigned).

No arguments. Prints how often the replacement ran.
"""
import json.encoder
encoder_type = json.encoder.c_make_encoder
original = encoder_type.__call__


def call(self, *args):
    call.calls += 1
    return original(self, *args)


call.calls = 0
encoder_type.__call__ = call
from Vornlex.helper._json import Json
assert Json.encode([1, {"a": 2.5}]) == [1, {"a": 2.5}]
print(call.calls)
