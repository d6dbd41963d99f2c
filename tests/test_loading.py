"""Module definition and loading: the doc string, the module table entry, the
create and exec slots with their guards, the version warning, and imports
that fail and are tried again. Imports that run out of memory are swept in
test_fault_memory.py."""
import ast
import os
import sys
import unittest

import Vornlex.helper._json as module

from support import check_fresh, run_fresh

MODULE = "Vornlex.helper._json"
FILE = "Vornlex\\helper\\_json"
DOC_BYTES = (b"\n"
             b"@Project \xef\xbc\x9aQuillmarsh \n"
             b"@File    \xef\xbc\x9a_json\n"
             b"@IDE     \xef\xbc\x9aPyCharm \n"
             b"@Author  \xef\xbc\x9aMorv\n"
             b"@Date    \xef\xbc\x9a2022/4/12 11:31 \n")
SERIES = "%d.%d" % sys.version_info[:2]
VERSION_MESSAGE = ("compiletime version " + SERIES + " of module 'Vornlex.helper._json' "
                   "does not match runtime version %s")
# Host version texts of other series, with the runtime version the warning
# cites for a build of a one-digit minor series (3.8) and of a two-digit one
# (3.13): the host's text is cut to the width of the compiled series.
OTHER_HOSTS = [
    ("3.9.7 (fake)", "3.9", "3.9"),
    ("3.10.2 (fake)", "3.1", "3.10"),
    ("3.12.1 (fake)", "3.1", "3.12"),
    ("3.1.4 (fake)", "3.1", "3.1"),
    ("2.8.1 (fake)", "2.8", "2.8"),
]
REINIT_MESSAGE = ("Module '_json' has already been imported. "
                  "Re-initialisation is not supported.")
INTERPRETER_MESSAGE = ("Interpreter change detected - this module can only be "
                       "loaded into one interpreter per process.")

# Child-side: the module's definition reached through the host's own API, so
# that the create and exec slots can be handed specs and module objects that
# the import system would not pass.
SLOTS = r'''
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
'''


def child_facts(testcase, code, env=None):
    """Runs code in a fresh interpreter; its last output line is a literal."""
    out = check_fresh(testcase, code, env=env)
    return ast.literal_eval(out.strip().splitlines()[-1])


def preload_env(version):
    """Environment under which the host reports the version text given (its
    own text for None), through the preload library beside the probes.

    The loader splits a preload list on spaces as well as colons, so the
    library is named bare and found through the library path, which splits
    on colons only: a checkout path with a space in it works."""
    name = "libfake_version.so"
    for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep):
        if entry and os.path.isfile(os.path.join(entry, name)):
            break
    else:
        raise AssertionError("%s is on no PYTHONPATH entry" % name)
    preload = os.environ.get("LD_PRELOAD")
    library_path = os.environ.get("LD_LIBRARY_PATH")
    env = {"LD_PRELOAD": preload + ":" + name if preload else name,
           "LD_LIBRARY_PATH": entry + ":" + library_path if library_path else entry}
    if version is not None:
        env["VORNLEX_FAKE_VERSION"] = version
    return env


class DefinitionTests(unittest.TestCase):
    def test_doc_string_byte_for_byte(self):
        self.assertEqual(module.__doc__.encode("utf-8"), DOC_BYTES)

    def test_module_table_entry(self):
        self.assertIs(sys.modules[MODULE], module)
        self.assertEqual(module.__name__, MODULE)


class OtherNameTests(unittest.TestCase):
    """Loaded under another name, the module still registers itself under its
    qualified name, unless that entry is taken."""

    LOAD = r'''
import importlib.util, sys, types
origin = importlib.util.find_spec("Vornlex.helper._json").origin
taken = %r
if taken:
    placeholder = types.ModuleType("placeholder")
    sys.modules["Vornlex.helper._json"] = placeholder
spec = importlib.util.spec_from_file_location("elsewhere._json", origin)
m = importlib.util.module_from_spec(spec)
spec.loader.exec_module(m)
entry = sys.modules["Vornlex.helper._json"]
import Vornlex.helper._json as imported
print(repr({"name": m.__name__, "entry_is_loaded": entry is m,
            "entry_is_placeholder": taken and entry is placeholder,
            "import_gives_entry": imported is entry,
            "other_name_listed": "elsewhere._json" in sys.modules,
            "works": m.Json.encode([1]) == [1]}))
'''

    def test_entry_added_for_the_same_object(self):
        self.assertEqual(child_facts(self, self.LOAD % False), {
            "name": "elsewhere._json", "entry_is_loaded": True, "entry_is_placeholder": False,
            "import_gives_entry": True, "other_name_listed": False, "works": True})

    def test_existing_entry_not_replaced(self):
        self.assertEqual(child_facts(self, self.LOAD % True), {
            "name": "elsewhere._json", "entry_is_loaded": False, "entry_is_placeholder": True,
            "import_gives_entry": True, "other_name_listed": False, "works": True})


class CreateSlotTests(unittest.TestCase):
    def test_spec_attribute_copies(self):
        facts = child_facts(self, SLOTS + r'''
class Spec:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)

loader, search = object(), ["somewhere"]
bare = create(Spec(name="Vornlex.helper._json", loader=None,
                   parent="Vornlex.helper", submodule_search_locations=None))
full = create(Spec(name="other._json", loader=loader, origin=None,
                   parent=None, submodule_search_locations=search))
keys = ("__loader__", "__file__", "__package__", "__path__")
print(repr({
    "bare": {k: repr(bare.__dict__[k]) for k in keys if k in bare.__dict__},
    "full_loader": full.__loader__ is loader, "full_path": full.__path__ is search,
    "full": sorted(k for k in keys if k in full.__dict__),
    "full_file": full.__file__, "full_package": full.__package__,
    "names": (bare.__name__, full.__name__),
    "distinct": bare is not full,
    "doc": bare.__doc__ == full.__doc__ == %r}))
''' % DOC_BYTES.decode("utf-8"))
        self.assertEqual(facts, {
            "bare": {"__loader__": "None", "__package__": "'Vornlex.helper'"},
            "full_loader": True, "full_path": True,
            "full": ["__file__", "__loader__", "__package__", "__path__"],
            "full_file": None, "full_package": None,
            "names": ("Vornlex.helper._json", "other._json"),
            "distinct": True, "doc": True})

    def test_spec_attribute_error_passes_and_create_recovers(self):
        facts = child_facts(self, SLOTS + r'''
class Spec:
    name = "Vornlex.helper._json"
    loader = origin = submodule_search_locations = None
    @property
    def parent(self):
        raise LookupError("parent unavailable")

try:
    create(Spec())
except Exception as e:
    error = (type(e).__name__, str(e))
Spec.parent = "Vornlex.helper"
print(repr({"error": error, "then": create(Spec()).__package__}))
''')
        self.assertEqual(facts, {"error": ("LookupError", "parent unavailable"),
                                 "then": "Vornlex.helper"})


class ExecSlotTests(unittest.TestCase):
    def test_guards_after_success(self):
        # Two module objects are created before either runs; the second exec
        # is refused, the first keeps everything, and create hands out the
        # first again. Exec again on the first does nothing.
        facts = child_facts(self, SLOTS + r'''
spec = importlib.util.find_spec("Vornlex.helper._json")
first = importlib.util.module_from_spec(spec)
second = importlib.util.module_from_spec(spec)
distinct = first is not second
spec.loader.exec_module(first)
before = dict(first.__dict__)
try:
    spec.loader.exec_module(second)
except RuntimeError as e:
    refused = (str(e), own_entries(e))
again = execute(first)
after = dict(first.__dict__)
print(repr({
    "distinct": distinct, "refused": refused, "again": again,
    "first_unchanged": before.keys() == after.keys()
                       and all(before[k] is after[k] for k in before),
    "second_has_body": "MyJSONEncoder" in second.__dict__,
    "entry": sys.modules["Vornlex.helper._json"] is first,
    "create_again": importlib.util.module_from_spec(spec) is first,
    "works": first.Json.encode({"a": (1,)}) == {"a": [1]}}))
''')
        self.assertEqual(facts, {
            "distinct": True, "refused": (REINIT_MESSAGE, []), "again": 0,
            "first_unchanged": True, "second_has_body": False, "entry": True,
            "create_again": True, "works": True})

    def test_second_interpreter_refused(self):
        # From 3.12 a new interpreter is isolated by default, and the host
        # refuses any module that does not declare support for that before
        # the module is reached; a legacy one still reaches the module's guard.
        host_refusal = ("ImportError: module Vornlex.helper._json does not support "
                        "loading in subinterpreters")
        if sys.version_info >= (3, 13):
            configs = [("_interpreters", "'legacy'", "ImportError: " + INTERPRETER_MESSAGE),
                       ("_interpreters", "'isolated'", host_refusal)]
        elif sys.version_info >= (3, 12):
            configs = [("_xxsubinterpreters", "isolated=False", "ImportError: " + INTERPRETER_MESSAGE),
                       ("_xxsubinterpreters", "isolated=True", host_refusal)]
        else:
            configs = [("_xxsubinterpreters", "", "ImportError: " + INTERPRETER_MESSAGE)]
        for interpreters, config, expected in configs:
            with self.subTest(config=config):
                self.assertEqual(self.import_in_second_interpreter(interpreters, config),
                                 {"sub": expected, "same": True, "works": True})

    def import_in_second_interpreter(self, interpreters, config):
        return child_facts(self, r'''
import os, sys, %s as interpreters
import Vornlex.helper._json as m
read_end, write_end = os.pipe()
interp = interpreters.create(%s)
interpreters.run_string(interp, """
import os
try:
    import Vornlex.helper._json
except ImportError as e:
    text = type(e).__name__ + ": " + str(e)
else:
    text = "imported"
os.write(%%d, text.encode())
""" %% write_end)
interpreters.destroy(interp)
os.close(write_end)
text = os.read(read_end, 4096).decode()
import Vornlex.helper._json as again
from decimal import Decimal
print(repr({"sub": text, "same": again is m and sys.modules["Vornlex.helper._json"] is m,
            "works": m.Json.encode([Decimal("1.5")]) == ["1.5"]}))
''' % (interpreters, config))


class VersionCheckTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # An interpreter that carries the host in its own executable (not in
        # a shared library) resolves the version call there first, so no
        # preload can replace the text that the module reads.
        done = run_fresh(r'''
import ctypes
call = ctypes.CDLL(None).Py_GetVersion
call.restype = ctypes.c_char_p
print(call().decode())
''', env=preload_env("9.9.9 (probe)"))
        if done.returncode != 0 or done.stdout.strip() != "9.9.9 (probe)":
            raise unittest.SkipTest("this interpreter links the host into its executable: its "
                                    "version text cannot be replaced")

    IMPORT = r'''
import sys, warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import Vornlex.helper._json as m
print(repr({"warnings": [(w.category.__name__, str(w.message)) for w in caught],
            "loaded": sys.modules["Vornlex.helper._json"] is m and hasattr(m, "Json")}))
'''

    def test_warning_follows_host_version(self):
        two_digit_minor = len(SERIES) > 3
        cases = [(None, []), ("%s.0+ (fake)" % SERIES, [])]
        cases += [(text, [VERSION_MESSAGE % cited[two_digit_minor]])
                  for text, *cited in OTHER_HOSTS if not text.startswith(SERIES + ".")]
        for version, messages in cases:
            with self.subTest(version=version):
                facts = child_facts(self, self.IMPORT, env=preload_env(version))
                self.assertEqual(facts, {
                    "warnings": [("RuntimeWarning", text) for text in messages],
                    "loaded": True})

    def test_warning_as_error_fails_the_import_then_retry_succeeds(self):
        facts = child_facts(self, SLOTS + r'''
import warnings
warnings.simplefilter("error", RuntimeWarning)
try:
    import Vornlex.helper._json
except RuntimeWarning as e:
    failed = (str(e), own_entries(e), "Vornlex.helper._json" in sys.modules)
warnings.simplefilter("ignore", RuntimeWarning)
import Vornlex.helper._json as m
print(repr({"failed": failed, "retry": m.Json.encode({"k": 2}) == {"k": 2}}))
''', env=preload_env("2.8.1"))
        self.assertEqual(facts, {"failed": (VERSION_MESSAGE % "2.8", [], False),
                                 "retry": True})


class RetryTests(unittest.TestCase):
    def test_new_exec_releases_what_a_failed_one_held(self):
        # A failed import keeps its module dict alive (it is the globals of
        # the traceback frames); the next exec lets go of it.
        facts = child_facts(self, SLOTS + r'''
import gc, weakref
class Marker:
    pass

def failed_import():
    try:
        import Vornlex.helper._json
    except ImportError as e:
        return e

sys.modules["json"] = None
error = failed_import()
tb = error.__traceback__
while tb.tb_frame.f_code.co_filename != FILE:
    tb = tb.tb_next
marker = Marker()
tb.tb_frame.f_globals["marker"] = marker
alive = weakref.ref(marker)
del marker, tb, error
gc.collect()
kept = alive() is not None
del sys.modules["json"]
import json
sys.modules["pathlib"] = None
failed_import()
gc.collect()
released = alive() is None
del sys.modules["pathlib"]
import Vornlex.helper._json as m
print(repr({"kept": kept, "released": released, "works": m.Json.encode([1]) == [1]}))
''')
        self.assertEqual(facts, {"kept": True, "released": True, "works": True})


if __name__ == "__main__":
    unittest.main()
