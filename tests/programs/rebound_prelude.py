"""What the rebound-globals programs share (test_helpers): importing it
imports the module and fills every lookup site once; it gives the module as
mod, an encoder, and failure(call), which gives "no failure" or [exception
type name, message, [[entry name, line], ...]] for the module's own traceback
entries.
"""
import decimal, pathlib, traceback
import Vornlex.helper._json as mod

def failure(call):
    try:
        call()
    except BaseException as exc:
        return [type(exc).__name__, str(exc),
                [[f.name, f.lineno] for f in traceback.extract_tb(exc.__traceback__)
                 if f.filename == "Vornlex\\helper\\_json"]]
    return "no failure"

encoder = mod.MyJSONEncoder()
mod.Json.encode([decimal.Decimal("1"), pathlib.Path("p"), int])
failure(lambda: mod.Json.encode({1}))
