"""Shows the freshly built module: its doc string, its module table entry and
the shared function type, then both helpers at work on an order record."""
import json
import pprint
import sys
import traceback
from decimal import Decimal
from pathlib import Path

import Vornlex.helper._json as mod
from Vornlex.helper._json import Json, MyJSONEncoder

print("module:", mod.__name__)
print("doc:", repr(mod.__doc__))
print("module table entry is the module:", sys.modules["Vornlex.helper._json"] is mod)
registry = sys.modules["_cython_0_29_28"]
print("shared function type:", registry.cython_function_or_method)

order = {
    "order": 1042,
    "customer": "Åsa Lindqvist",
    "lines": [
        {"sku": "QM-7", "price": Decimal("19.90"), "quantity": 2},
        {"sku": "QM-12", "price": Decimal("4.50"), "quantity": 10},
    ],
    "discounts": {1: Decimal("0"), 10: Decimal("0.05"), 100: Decimal("0.10")},
    "quantity_type": int,
    "box_cm": (30, 20, 4.5),
    "tags": [["gift", "express"], []],
    "invoice": Path("invoices") / "2022" / "1042.pdf",
}

print("\ninput:")
pprint.pprint(order, sort_dicts=False)
print("\nJson.encode(order):")
pprint.pprint(Json.encode(order), sort_dicts=False)

print("\njson.dumps with MyJSONEncoder:")
print(json.dumps({"total": Decimal("84.80"), "invoice": order["invoice"]}, cls=MyJSONEncoder))

print("\na set is not JSON data, so Json.encode fails:")
try:
    Json.encode({"tags": {"gift", "express"}})
except TypeError:
    traceback.print_exc(file=sys.stdout)
