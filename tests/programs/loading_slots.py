"""What the slot programs share (test_loading): the module's definition reached
through the host's own API, so that the create and exec slots can be handed
specs and module objects that the import system would not pass: create(spec),
execute(module), and own_entries(exc), the (name, line) of the module's
traceback entries.
"""
import ctypes, importlib.util, sys, traceback
FILE = "Vornlex\\helper\\_json"
ORIGIN = importlib.util.find_spec("Vornlex.helper._json").origin
_init = ctypes.PyDLL(ORIGIN).PyInit__json
_init.restype = ctypes.c_void_p
DEFINITION = _init()
_from_spec = ctypes.pythonapi.PyModule_FromDefAndSpec2
_from_spec.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_int]
_from_spec.restype = ctypes.py_object
_exec_def = ctypes.pythonapi.PyModule_ExecDef
_exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
_exec_def.restype = ctypes.c_int

def create(spec):
    return _from_spec(DEFINITION, spec, sys.api_version)

def execute(module):
    return _exec_def(module, DEFINITION)

def own_entries(exc):
    return [(f.name, f.lineno) for f in traceback.extract_tb(exc.__traceback__)
            if f.filename == FILE]
