"""The module imported in a second interpreter of the process, then again in
the first (test_loading).

Arguments: the host's interpreters module (_interpreters or
_xxsubinterpreters), then the arguments of its create(), each a Python
literal or name=literal. Prints a dict literal of what the second interpreter's
import gave and whether the first's module is untouched.
"""
import ast, importlib, os, re, sys
interpreters = importlib.import_module(sys.argv[1])
import Vornlex.helper._json as m
read_end, write_end = os.pipe()
positional = [ast.literal_eval(a) for a in sys.argv[2:] if not re.match(r"\w+=", a)]
keywords = {a.split("=", 1)[0]: ast.literal_eval(a.split("=", 1)[1])
            for a in sys.argv[2:] if re.match(r"\w+=", a)}
interp = interpreters.create(*positional, **keywords)
interpreters.run_string(interp, """
import os
try:
    import Vornlex.helper._json
except ImportError as e:
    text = type(e).__name__ + ": " + str(e)
else:
    text = "imported"
os.write(%d, text.encode())
""" % write_end)
interpreters.destroy(interp)
os.close(write_end)
text = os.read(read_end, 4096).decode()
import Vornlex.helper._json as again
from decimal import Decimal
print(repr({"sub": text, "same": again is m and sys.modules["Vornlex.helper._json"] is m,
            "works": m.Json.encode([Decimal("1.5")]) == ["1.5"]}))
