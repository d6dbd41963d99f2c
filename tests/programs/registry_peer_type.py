"""An import after the probe module has registered its own readied function
type: the module runs its functions on that peer type. Prints a dict literal
of what it found.
"""
import sys
from decimal import Decimal
import _function_probe
_function_probe.register_peer_type()
peer = sys.modules["_cython_0_29_28"].cython_function_or_method
import Vornlex.helper._json as m
default = m.MyJSONEncoder.__dict__["default"]
print(repr({"default": type(default) is peer,
            "encode": type(m.Json.__dict__["encode"].__func__) is peer,
            "still_registered": sys.modules["_cython_0_29_28"].cython_function_or_method is peer,
            "qualname": default.__qualname__,
            "calls": (m.MyJSONEncoder().default(Decimal("2")),
                      m.Json.encode({"d": Decimal("1.5")}))}))
