"""The failure report reads the option from the options module's dict, whose
colliding key runs a new load that replaces the options module. Prints a dict
literal of the outcomes.
"""
import sys
from decimal import Decimal
from reentrant_prelude import (ALONE, Reloading, free_what_the_next_load_releases, keep_default,
                               outcome)

kept = keep_default()
runtime = sys.modules.pop("cython_runtime")
runtime.__dict__.pop("cline_in_traceback", None)
runtime.__dict__[Reloading("cline_in_traceback")] = True
free_what_the_next_load_releases()
alone = sys.getrefcount(runtime) == ALONE
del runtime
during = outcome(lambda: kept(None, object()))
import Vornlex.helper._json as m
print(repr({"alone": alone, "reload": Reloading.ran, "during": during,
            "works": m.Json.encode([Decimal("2.5")])}))
