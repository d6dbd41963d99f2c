"""What the traceback programs share (test_tracebacks): failed_import(), which
imports the module and gives the error it fails with, and report(e), the
error, what it was raised during, and the (name, line) of each traceback
entry that cites the module's file.
"""
import traceback
FILE = "Vornlex\\helper\\_json"

def failed_import():
    try:
        import Vornlex.helper._json
    except BaseException as e:
        return e
    raise AssertionError("the import succeeded")

def report(e):
    """The error, what it was raised during, and the (name, line) of each
    traceback entry that cites the module's file."""
    return {"error": (type(e).__name__, str(e)), "context": repr(e.__context__),
            "entries": [(f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__)
                        if f.filename == FILE]}
