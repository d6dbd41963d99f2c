"""Json.encode by its direct conversion and by the round trip after the
conversion declined, at the start and after converting most of the value,
run many times (test_leaks).

Arguments: the measured rounds and the warm-up rounds. Prints
{"direct": growth, "declined": growth} as JSON.
"""
import json, sys

from leak_measure import measure
import enum
from decimal import Decimal
from pathlib import Path
import Vornlex.helper._json as m

ROUNDS, WARM = int(sys.argv[1]), int(sys.argv[2])

class Colour(enum.IntEnum):
    RED = 1

d, p, key = Decimal("1.10"), Path("a/b"), "k\u00e9"
body = {"d": d, "p": p, "types": [int, str], "n": [1, 2.5, None, float("nan")], key: (d, p),
        7: -0.0, None: True}
expected = {"d": "1.10", "p": "a/b", "types": ["<class 'int'>", "<class 'str'>"],
            "n": [1, 2.5, None, float("nan")], key: ["1.10", "a/b"], "7": -0.0, "null": True}
direct, at_start, at_end = [body], Colour.RED, [body, [Colour.RED]]

from support import same

def encode_direct():
    assert same(m.Json.encode(direct), [expected])

def encode_declined():
    assert same(m.Json.encode(at_start), 1)
    assert same(m.Json.encode(at_end), [expected, [1]])

probes = {"body": body, "decimal": d, "path": p, "key": key, "colour": at_start,
          "Json": m.Json, "MyJSONEncoder": m.MyJSONEncoder}
results = {"direct": measure(encode_direct, probes, ROUNDS, WARM),
           "declined": measure(encode_declined, probes, ROUNDS // 2, WARM)}
print(json.dumps(results))
