"""The kept function's lookup probes the module dict, whose colliding key runs
a new load that replaces (and lets go of) that dict. Prints a dict literal of
the outcomes.
"""
import sys
from decimal import Decimal
from reentrant_prelude import (ALONE, Reloading, failed_globals, free_what_the_next_load_releases,
                               keep_default, outcome)

kept = keep_default()
failed_dict = failed_globals()
failed_dict[Reloading("pathlib")] = None
free_what_the_next_load_releases()
alone = sys.getrefcount(failed_dict) == ALONE
del failed_dict
during = outcome(lambda: kept(None, 5))
import Vornlex.helper._json as m
print(repr({"alone": alone, "reload": Reloading.ran, "during": during,
            "after": outcome(lambda: kept(None, Decimal("1.5"))),
            "works": m.Json.encode([Decimal("2.5")])}))
