"""Module globals replaced by stand-ins that are held by the module dict alone
and put the real object back from inside their own use, so that each is
released while the module's step that fetched it is still running
(test_hostile). Prints {case: [outcome, all globals real again]} as JSON.
"""
import json
from decimal import Decimal
from pathlib import Path

from hostile_support import outcome

import Vornlex.helper._json as m
enc = m.MyJSONEncoder()
real = {n: getattr(m, n) for n in ("json", "pathlib", "Decimal", "MyJSONEncoder")}

class ModuleStandIn:
    def __init__(self, name):
        object.__setattr__(self, "name", name)
    def __getattr__(self, attribute):
        name = object.__getattribute__(self, "name")
        setattr(m, name, real[name])
        return getattr(real[name], attribute)

class DecimalMeta(type):
    def __instancecheck__(cls, obj):
        m.Decimal = real["Decimal"]
        return isinstance(obj, real["Decimal"])

class EncoderMeta(type):
    def __call__(cls, *args, **kwargs):
        m.MyJSONEncoder = real["MyJSONEncoder"]
        return real["MyJSONEncoder"](*args, **kwargs)

cases = [
    ("json", lambda: ModuleStandIn("json"), lambda: m.Json.encode(Decimal("1.5"))),
    ("json in the hook", lambda: ModuleStandIn("json"), lambda: enc.default(5)),
    ("pathlib", lambda: ModuleStandIn("pathlib"), lambda: enc.default(Path("a/b"))),
    ("Decimal", lambda: DecimalMeta("D", (), {}), lambda: enc.default(Decimal("1.5"))),
    ("MyJSONEncoder", lambda: EncoderMeta("E", (), {}), lambda: m.Json.encode(Decimal("1.5"))),
]
report = {}
for label, make, call in cases:
    name = label.split()[0]
    setattr(m, name, make())
    report[label] = [outcome(call), all(getattr(m, n) is v for n, v in real.items())]
print(json.dumps(report))
