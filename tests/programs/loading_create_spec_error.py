"""The create slot handed a spec whose parent attribute raises (test_loading):
the error passes, and create works once the attribute reads. Prints a dict
literal of the outcome.
"""
from loading_slots import create


class Spec:
    name = "Vornlex.helper._json"
    loader = origin = submodule_search_locations = None
    @property
    def parent(self):
        raise LookupError("parent unavailable")

try:
    create(Spec())
except Exception as e:
    error = (type(e).__name__, str(e))
Spec.parent = "Vornlex.helper"
print(repr({"error": error, "then": create(Spec()).__package__}))
