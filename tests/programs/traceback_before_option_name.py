"""An exec that fails before the option's name is made, then an import that
fails after it (test_tracebacks). Prints a dict literal of the reports.
"""
import sys, types
from traceback_prelude import failed_import, report


import ctypes, importlib.util
runtime = types.ModuleType("cython_runtime")
runtime.cline_in_traceback = False
sys.modules["cython_runtime"] = runtime
origin = importlib.util.find_spec("Vornlex.helper._json").origin
init = ctypes.PyDLL(origin).PyInit__json
init.restype = ctypes.c_void_p
exec_def = ctypes.pythonapi.PyModule_ExecDef
exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
exec_def.restype = ctypes.c_int

class Guarded(types.ModuleType):
    def __setattr__(self, name, value):
        if name == "__builtins__":
            raise PermissionError("no builtins here")
        super().__setattr__(name, value)

try:
    exec_def(Guarded("Vornlex.helper._json"), init())
except PermissionError as e:
    early = report(e)
sys.modules["json"] = None
later = report(failed_import())
del sys.modules["json"]
import Vornlex.helper._json as m
print(repr({"early": early, "later": later, "option": runtime.cline_in_traceback,
            "retry": hasattr(m, "Json")}))
