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

from support import SANITIZED, program, run_program
from test_valgrind import ERROR_EXIT, module_reports, require_valgrind, run_memcheck

REINIT_MESSAGE = ("Module '_json' has already been imported. "
                  "Re-initialisation is not supported.")
DEFAULT = "Vornlex.helper._json.MyJSONEncoder.default"

NESTED = "second execution while the shared type is fetched"
# Each case's program; the cases' set-ups are described in the programs.
CASES = {
    "builtins acquisition fails": "reentrant_builtins_acquisition",
    "module dict replaced during a global lookup": "reentrant_global_lookup",
    "options module replaced while the option is read": "reentrant_option_read",
    "module dict replaced while a traceback frame is made": "reentrant_traceback_frame",
    NESTED: "reentrant_nested_execution",
}

NAME_ERROR = ["NameError", "name 'pathlib' is not defined", [[DEFAULT, 19]]]
SERIALIZE_ERROR = ["TypeError", "Object of type object is not JSON serializable",
                   [[DEFAULT, 24]]]
RELOADED = [["ok", "loaded"]]


def run_cases(cases, run):
    """Runs (key, [program, *arguments]) pairs in parallel through run;
    returns {key: result}."""
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        return dict(pool.map(lambda case: (case[0], run(case[1])), cases))


HOOKS = ("get", "set")
ALL_CASES = [(label, [name]) for label, name in CASES.items() if label != NESTED] + [
    ((NESTED, hook), [CASES[NESTED], hook]) for hook in HOOKS]


class ReentrantLoadTests(unittest.TestCase):
    """Each case in a fresh interpreter: the kept function and the nested load
    both behave, and a clean load afterwards works."""

    @classmethod
    def setUpClass(cls):
        def run(arguments):
            done = run_program(*arguments)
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
        cases = ALL_CASES + [(record_like, ["registry_refused_entry", record_like])]
        results = run_cases(cases, lambda arguments: run_memcheck(
            [program(arguments[0]), *arguments[1:]]))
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
