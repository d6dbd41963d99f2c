"""The import with the version warning made an error, then with it ignored
(test_loading); run under a host that reports another version text. Prints a
dict literal of the failure and the retry.
"""
import sys
from loading_slots import own_entries


import warnings
warnings.simplefilter("error", RuntimeWarning)
try:
    import Vornlex.helper._json
except RuntimeWarning as e:
    failed = (str(e), own_entries(e), "Vornlex.helper._json" in sys.modules)
warnings.simplefilter("ignore", RuntimeWarning)
import Vornlex.helper._json as m
print(repr({"failed": failed, "retry": m.Json.encode({"k": 2}) == {"k": 2}}))
