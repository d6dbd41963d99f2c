"""An attribute stored on the default decoder after the first call
(test_direct_sealed): on 3.13 such a store goes through the instance's
inline values.

Argument: "scan_once" (a scanner that parses floats as Decimal, by
setattr), "decode" (a decode that does so, by mock.patch.object) or
"raw_decode" (by attribute store). Prints [Json.encode's result, the round
trip's] as reprs.
"""
import decimal, json, sys
from unittest import mock
from sealed_prelude import mod, round_trip, warm

warm()
decimal_decoder = json.JSONDecoder(parse_float=decimal.Decimal)
name = sys.argv[1]
with mock.patch.object(json._default_decoder, name, getattr(decimal_decoder, name)):
    print([repr(mod.Json.encode([1.5])), repr(round_trip([1.5]))])
