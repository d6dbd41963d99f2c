"""What the reentrant-load programs share (test_reentrant_state): outcome(),
failed_import(), keep_default() (an import failed in the body once the function
object for default exists, which it hands out), failed_globals() (the failed
module's dict, which the module state then holds alone), ALONE, the registry
that frees what the next load releases, and the key that runs a new load when
compared.
"""
import gc, importlib.util, json, sys, traceback, types, weakref
from decimal import Decimal

FILE = "Vornlex\\helper\\_json"

class Boom(Exception):
    pass

def outcome(call):
    try:
        return ["ok", call()]
    except Exception as e:
        return [type(e).__name__, str(e),
                [[f.name, f.lineno] for f in traceback.extract_tb(e.__traceback__)
                 if f.filename == FILE]]

class Keeping(type):
    """Keeps the module's default function and refuses to build MyJSONEncoder."""
    kept = None
    def __new__(meta, name, bases, namespace):
        if name == "MyJSONEncoder":
            Keeping.kept = namespace["default"]
            raise Boom("no class")
        return super().__new__(meta, name, bases, namespace)

class KeptBase(json.JSONEncoder, metaclass=Keeping):
    pass

def failed_import(**entries):
    """Imports the module with module table entries replaced, then puts them
    back. Returns the error's text and the failed module's dict, taken from
    the module's traceback entries; the error itself is let go."""
    saved = {name: sys.modules.get(name) for name in entries}
    sys.modules.update(entries)
    try:
        import Vornlex.helper._json
    except Exception as e:
        text = "%s: %s" % (type(e).__name__, e)
        frames = [f for f, _ in traceback.walk_tb(e.__traceback__)
                  if f.f_code.co_filename == FILE]
        failed_dict = frames[0].f_globals if frames else None
        del frames, e
    else:
        raise AssertionError("the import did not fail")
    finally:
        sys.modules.update(saved)
    gc.collect()
    return text, failed_dict

def keep_default():
    stand_in = types.ModuleType("json")
    stand_in.JSONEncoder = KeptBase
    failed_import(json=stand_in)
    return Keeping.kept

def failed_globals():
    text, failed_dict = failed_import(json=None)
    assert "import of json halted" in text, text
    return failed_dict

# A module-level name x is held by the module state alone when
# sys.getrefcount(x) == ALONE: the state, the name, and the call's argument.
ALONE = 3

class FreeingRegistry(types.ModuleType):
    """A registry whose shared type is fetched by a load before it replaces
    its state: the fetch fills the host's store of released dicts for reuse,
    so that a dict released next is really freed (and a read of it is seen)."""
    def __getattribute__(self, name):
        if name == "cython_function_or_method":
            junk = [{} for _ in range(200)]
            del junk
        return super().__getattribute__(name)

def free_what_the_next_load_releases():
    registry = FreeingRegistry("_cython_0_29_28")
    registry.cython_function_or_method = sys.modules["_cython_0_29_28"].cython_function_or_method
    sys.modules["_cython_0_29_28"] = registry

class Reloading(str):
    """A key that collides with the name it is spelled as; comparing it runs
    a new load of the module once, and it never equals the name."""
    ran = []
    def __eq__(self, other):
        if not Reloading.ran:
            Reloading.ran.append(outcome(lambda: __import__("Vornlex.helper._json") and "loaded"))
        return False
    __hash__ = str.__hash__
