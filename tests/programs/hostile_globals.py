"""The module's calls before, while and after one of its globals is replaced or
deleted (test_hostile).

Arguments: the global (json, pathlib, Decimal or MyJSONEncoder) and what it
becomes: None, int (7), raiser (an object whose attribute reads raise) or
deleted. Prints {"before": outcomes, "during": outcomes, "after": outcomes}
as JSON, each {call label: outcome}.
"""
import json, sys
from decimal import Decimal
from pathlib import Path

from hostile_support import Raiser, outcome

import Vornlex.helper._json as m
enc = m.MyJSONEncoder()
CALLS = [
    ("encode Decimal", lambda: m.Json.encode(Decimal("1.5"))),
    ("encode 5", lambda: m.Json.encode(5)),
    ("hook int", lambda: enc.default(int)),
    ("hook Path", lambda: enc.default(Path("a/b"))),
    ("hook Decimal", lambda: enc.default(Decimal("1.5"))),
    ("hook 5", lambda: enc.default(5)),
]
def run_all():
    return {label: outcome(call) for label, call in CALLS}
name, variant = sys.argv[1:3]
original = getattr(m, name)
before = run_all()
if variant == "deleted":
    delattr(m, name)
else:
    setattr(m, name, {"None": None, "int": 7, "raiser": Raiser()}[variant])
during = run_all()
setattr(m, name, original)
print(json.dumps({"before": before, "during": during, "after": run_all()}))
