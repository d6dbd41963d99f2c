"""The failure report's frame takes the module dict as its globals; its lookup
of __builtins__ meets a colliding key that runs a new load. Prints a dict
literal of the outcomes.
"""
import sys
from decimal import Decimal
from reentrant_prelude import (ALONE, Reloading, failed_globals, free_what_the_next_load_releases,
                               keep_default, outcome)

kept = keep_default()
failed_dict = failed_globals()
real = failed_dict.pop("__builtins__")
failed_dict[Reloading("__builtins__")] = real
free_what_the_next_load_releases()
alone = sys.getrefcount(failed_dict) == ALONE
del failed_dict, real
during = outcome(lambda: kept(None, 5))
import Vornlex.helper._json as m
print(repr({"alone": alone, "reload": Reloading.ran, "during": during,
            "works": m.Json.encode([Decimal("2.5")])}))
