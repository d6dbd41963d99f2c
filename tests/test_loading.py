"""Module definition and loading: the doc string, the module table entry, the
create and exec slots with their guards, the version warning, and imports
that fail and are tried again. Imports that run out of memory are swept in
test_fault_memory.py."""
import json
import os
import sys
import unittest

import Vornlex.helper._json as module

from support import program_facts, run_fresh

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

    def test_entry_added_for_the_same_object(self):
        self.assertEqual(program_facts(self, "loading_other_name", "free"), {
            "name": "elsewhere._json", "entry_is_loaded": True, "entry_is_placeholder": False,
            "import_gives_entry": True, "other_name_listed": False, "works": True})

    def test_existing_entry_not_replaced(self):
        self.assertEqual(program_facts(self, "loading_other_name", "taken"), {
            "name": "elsewhere._json", "entry_is_loaded": False, "entry_is_placeholder": True,
            "import_gives_entry": True, "other_name_listed": False, "works": True})


class CreateSlotTests(unittest.TestCase):
    def test_spec_attribute_copies(self):
        facts = program_facts(self, "loading_create_spec_copies",
                              json.dumps(DOC_BYTES.decode("utf-8")))
        self.assertEqual(facts, {
            "bare": {"__loader__": "None", "__package__": "'Vornlex.helper'"},
            "full_loader": True, "full_path": True,
            "full": ["__file__", "__loader__", "__package__", "__path__"],
            "full_file": None, "full_package": None,
            "names": ("Vornlex.helper._json", "other._json"),
            "distinct": True, "doc": True})

    def test_spec_attribute_error_passes_and_create_recovers(self):
        facts = program_facts(self, "loading_create_spec_error")
        self.assertEqual(facts, {"error": ("LookupError", "parent unavailable"),
                                 "then": "Vornlex.helper"})


class ExecSlotTests(unittest.TestCase):
    def test_guards_after_success(self):
        # Two module objects are created before either runs; the second exec
        # is refused, the first keeps everything, and create hands out the
        # first again. Exec again on the first does nothing.
        facts = program_facts(self, "loading_exec_guards")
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
        return program_facts(self, "loading_second_interpreter", interpreters,
                             *([config] if config else []))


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

    def test_warning_follows_host_version(self):
        two_digit_minor = len(SERIES) > 3
        cases = [(None, []), ("%s.0+ (fake)" % SERIES, [])]
        cases += [(text, [VERSION_MESSAGE % cited[two_digit_minor]])
                  for text, *cited in OTHER_HOSTS if not text.startswith(SERIES + ".")]
        for version, messages in cases:
            with self.subTest(version=version):
                facts = program_facts(self, "loading_version_warning", env=preload_env(version))
                self.assertEqual(facts, {
                    "warnings": [("RuntimeWarning", text) for text in messages],
                    "loaded": True})

    def test_warning_as_error_fails_the_import_then_retry_succeeds(self):
        facts = program_facts(self, "loading_warning_as_error", env=preload_env("2.8.1"))
        self.assertEqual(facts, {"failed": (VERSION_MESSAGE % "2.8", [], False),
                                 "retry": True})


class RetryTests(unittest.TestCase):
    def test_new_exec_releases_what_a_failed_one_held(self):
        # A failed import keeps its module dict alive (it is the globals of
        # the traceback frames); the next exec lets go of it.
        facts = program_facts(self, "loading_retry_releases")
        self.assertEqual(facts, {"kept": True, "released": True, "works": True})


if __name__ == "__main__":
    unittest.main()
