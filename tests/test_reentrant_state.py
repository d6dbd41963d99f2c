"""Process-wide state that running code can trust.

A function object kept from a failed import stays callable, and Python code
that a lookup, an option read, a traceback entry or the loader runs (a key's
__eq__, a registry's attribute hooks) can start another load in the middle.
Each case sets that up in a fresh interpreter and checks that the function
then works against the current state or fails with a proper exception, that
a nested execution is refused, and that nothing is read after its release.
The same cases run under valgrind's memcheck, which sees what the plain build
would not show as a crash.
"""
import ast
import concurrent.futures
import unittest

import test_registry
from support import SANITIZED, run_fresh
from test_valgrind import ERROR_EXIT, module_reports, require_valgrind, run_memcheck

REINIT_MESSAGE = ("Module '_json' has already been imported. "
                  "Re-initialisation is not supported.")
DEFAULT = "Vornlex.helper._json.MyJSONEncoder.default"

# Child-side helpers. keep_default() makes an import fail in the body once the
# function object for default exists, and hands that function out.
# failed_globals() makes an import fail in the body and hands out the failed
# module's dict, which the module state then holds alone.
PRELUDE = r'''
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
'''

NESTED = "second execution while the shared type is fetched"
CASES = {
    # A load that stops where the builtins module is acquired leaves the
    # earlier one in place, so the kept function's fallback to builtins still
    # has a module to ask.
    "builtins acquisition fails": r'''
kept = keep_default()
class Refusing(str):
    armed = False
    def __eq__(self, other):
        if Refusing.armed:
            raise Boom("builtins lookup")
        return False
    __hash__ = str.__hash__
# The refusing key takes the first slot for the name in the module table.
hostile = Refusing("builtins")
real = sys.modules.pop("builtins")
sys.modules[hostile] = None
sys.modules["builtins"] = real
Refusing.armed = True
second = failed_import()[0]
Refusing.armed = False
del sys.modules[hostile]
during = outcome(lambda: kept(None, 5))
import Vornlex.helper._json as m
print(repr({"second": second, "during": during,
            "after": outcome(lambda: kept(None, Decimal("1.5"))),
            "works": m.Json.encode([Decimal("2.5")])}))
''',
    # The kept function's lookup probes the module dict, whose colliding key
    # runs a new load that replaces (and lets go of) that dict.
    "module dict replaced during a global lookup": r'''
kept = keep_default()
failed_dict = failed_globals()
failed_dict[Reloading("pathlib")] = None
free_what_the_next_load_releases()
alone = sys.getrefcount(failed_dict) == ALONE
del failed_dict
during = outcome(lambda: kept(None, 5))
import Vornlex.helper._json as m
print(repr({"alone": alone, "reload": Reloading.ran, "during": during,
            "after": outcome(lambda: kept(None, Decimal("1.5"))),
            "works": m.Json.encode([Decimal("2.5")])}))
''',
    # The failure report reads the option from the options module's dict,
    # whose colliding key runs a new load that replaces the options module.
    "options module replaced while the option is read": r'''
kept = keep_default()
runtime = sys.modules.pop("cython_runtime")
runtime.__dict__.pop("cline_in_traceback", None)
runtime.__dict__[Reloading("cline_in_traceback")] = True
free_what_the_next_load_releases()
alone = sys.getrefcount(runtime) == ALONE
del runtime
during = outcome(lambda: kept(None, object()))
import Vornlex.helper._json as m
print(repr({"alone": alone, "reload": Reloading.ran, "during": during,
            "works": m.Json.encode([Decimal("2.5")])}))
''',
    # The failure report's frame takes the module dict as its globals; its
    # lookup of __builtins__ meets a colliding key that runs a new load.
    "module dict replaced while a traceback frame is made": r'''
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
''',
    # Python code run while the shared type is fetched executes a second
    # module object: that execution is refused, and the second object is
    # released with nothing of it kept.
    # HOOK names the registry's hook that runs the nested execution.
    NESTED: r'''
class Registry(types.ModuleType):
    nested = None
    def run_nested(self):
        if Registry.nested is None:
            Registry.nested = "running"
            spec = importlib.util.find_spec("Vornlex.helper._json")
            second = importlib.util.module_from_spec(spec)
            Registry.nested = [outcome(lambda: spec.loader.exec_module(second)),
                               "MyJSONEncoder" in second.__dict__]
            Registry.second = weakref.ref(second)
    def __getattribute__(self, name):
        if HOOK == "get" and name == "cython_function_or_method":
            Registry.run_nested(self)
        return super().__getattribute__(name)
    def __setattr__(self, name, value):
        if HOOK == "set":
            Registry.run_nested(self)
        super().__setattr__(name, value)
sys.modules["_cython_0_29_28"] = Registry("_cython_0_29_28")
import Vornlex.helper._json as m
gc.collect()
print(repr({"nested": Registry.nested, "second released": Registry.second() is None,
            "works": m.Json.encode([Decimal("2.5")])}))
''',
}

NAME_ERROR = ["NameError", "name 'pathlib' is not defined", [[DEFAULT, 19]]]
SERIALIZE_ERROR = ["TypeError", "Object of type object is not JSON serializable",
                   [[DEFAULT, 24]]]
RELOADED = [["ok", "loaded"]]


def run_cases(cases, run):
    """Runs (key, code) pairs in parallel through run; returns {key: result}."""
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        return dict(pool.map(lambda case: (case[0], run(case[1])), cases))


HOOKS = ("get", "set")
ALL_CASES = [(label, PRELUDE + code) for label, code in CASES.items() if label != NESTED] + [
    ((NESTED, hook), PRELUDE + "HOOK = %r\n" % hook + CASES[NESTED]) for hook in HOOKS]


class ReentrantLoadTests(unittest.TestCase):
    """Each case in a fresh interpreter: the kept function and the nested load
    both behave, and a clean load afterwards works."""

    @classmethod
    def setUpClass(cls):
        def run(code):
            done = run_fresh(code)
            if done.returncode != 0:
                return {"child failed": done.returncode, "stderr": done.stderr[-3000:]}
            return ast.literal_eval(done.stdout.strip().splitlines()[-1])
        cls.results = run_cases(ALL_CASES, run)

    def result(self, key):
        got = self.results[key]
        self.assertNotIn("child failed", got, got.get("stderr"))
        return got

    def test_failed_builtins_acquisition_keeps_the_earlier_module(self):
        self.assertEqual(self.result("builtins acquisition fails"), {
            "second": "Boom: builtins lookup", "during": NAME_ERROR,
            "after": ["ok", "1.5"], "works": ["2.5"]})

    def test_module_dict_held_through_a_global_lookup(self):
        self.assertEqual(self.result("module dict replaced during a global lookup"), {
            "alone": True, "reload": RELOADED, "during": NAME_ERROR,
            "after": ["ok", "1.5"], "works": ["2.5"]})

    def test_options_module_held_through_the_option_read(self):
        self.assertEqual(self.result("options module replaced while the option is read"), {
            "alone": True, "reload": RELOADED, "during": SERIALIZE_ERROR, "works": ["2.5"]})

    def test_frame_globals_held_while_the_frame_is_made(self):
        self.assertEqual(self.result("module dict replaced while a traceback frame is made"), {
            "alone": True, "reload": RELOADED, "during": NAME_ERROR, "works": ["2.5"]})

    def test_nested_execution_refused(self):
        for hook in HOOKS:
            with self.subTest(hook=hook):
                self.assertEqual(self.result((NESTED, hook)), {
                    "nested": [["RuntimeError", REINIT_MESSAGE, []], False],
                    "second released": True, "works": ["2.5"]})


@unittest.skipIf(SANITIZED, "valgrind cannot run with the sanitizer runtimes preloaded")
class ReentrantLoadMemcheckTests(unittest.TestCase):
    """The same cases under memcheck: no invalid access in the module's code."""

    def test_cases_clean(self):
        require_valgrind(self)
        # With them, the registry case of a class laid out like the record.
        record_like = "class statement laid out like the record"
        cases = ALL_CASES + [(record_like, test_registry.RegistryTests.REFUSE % record_like)]
        results = run_cases(cases, run_memcheck)
        for key, (done, log) in results.items():
            with self.subTest(case=key):
                self.assertIn(done.returncode, (0, ERROR_EXIT), done.stderr[-3000:])
                # The child ran to its end: its last line is the literal it prints.
                self.assertIsInstance(ast.literal_eval(done.stdout.strip().splitlines()[-1]),
                                      dict, done.stderr[-3000:])
                self.assertIn("ERROR SUMMARY", log)
                reports = module_reports(log)
                self.assertEqual(reports, [], "\n\n".join(reports[:3]))

if __name__ == "__main__":
    unittest.main()
