"""Imports the module from the directory given, as a program of a user's kept
there would (test_install): that directory first on the path, then the
installed packages.

Argument: the directory. Prints [the module's file, Json.encode of
Decimal("1.10"), the application's Vornlex.app.NAME (None without one)] as
JSON.
"""
import sys

sys.path[0] = sys.argv[1]

import json
from decimal import Decimal
import Vornlex.helper._json as module
try:
    import Vornlex.app
    app = Vornlex.app.NAME
except ImportError:
    app = None
print(json.dumps([module.__file__, module.Json.encode(Decimal("1.10")), app]))
