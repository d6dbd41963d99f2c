"""The module's two helpers as plain Python, the benchmark's pure side.

Each statement stands at the line that the native module cites for it in its
traceback entries (imports at 10 to 12, the hook at 14 to 24, the round trip
at 27 to 31). It does the same host work in the same order; globals and
builtins are looked up by name at each use, as Python does, so the native
module's per-site caches and fast calls are what the comparison measures.
"""

import json
import pathlib
from decimal import Decimal

class MyJSONEncoder(json.JSONEncoder):
    def default(self, obj):
        # The value itself is compared with each type object, in this order.
        if obj == str or obj == int or obj == float or obj == bool:
            return str(obj)
        if isinstance(obj, pathlib.Path):
            return str(obj)
        if isinstance(obj, Decimal):
            return str(obj)

        return json.JSONEncoder.default(self, obj)


class Json:

    @classmethod
    def encode(cls, obj):
        return json.loads(json.dumps(obj, cls=MyJSONEncoder))
