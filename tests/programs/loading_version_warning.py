"""The import, recording its warnings (test_loading); run under a host that
reports another version text. Prints a dict literal of the warnings and
whether the module loaded.
"""
import sys, warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import Vornlex.helper._json as m
print(repr({"warnings": [(w.category.__name__, str(w.message)) for w in caught],
            "loaded": sys.modules["Vornlex.helper._json"] is m and hasattr(m, "Json")}))
