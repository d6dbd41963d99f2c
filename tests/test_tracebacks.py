"""Traceback entries of failed imports and calls: where they point, the frame and code
object behind them, and how cython_runtime.cline_in_traceback decides
whether the failure site's location number shows in the entry's name."""
import re
import unittest

from support import program_facts

FILE = "Vornlex\\helper\\_json"
INIT = "init Vornlex.helper._json"
SHOWN = re.compile(r"init Vornlex\.helper\._json \(build\\Vornlex\\helper\\_json:([0-9]+)\)\Z")
JSON_HALTED = ("ModuleNotFoundError", "import of json halted; None in sys.modules")

class BodyFailureTests(unittest.TestCase):
    def test_entry_frame_and_retry(self):
        # json cannot be imported: the failure is at line 10, after the module
        # was adopted. cython_runtime has no option yet, so the number is
        # hidden and the option is then set to False. The same failure again
        # reuses its code object; with json back, the import succeeds.
        facts = program_facts(self, "traceback_body_failure")
        failure = {"error": JSON_HALTED, "context": "None", "entries": [(INIT, 10)]}
        self.assertEqual(facts, {
            "first": failure, "second": failure, "last": (INIT, FILE, 10),
            "code": (INIT, 10, 10), "globals": "Vornlex.helper._json", "reused": True,
            "option": "False", "listed": False, "retry": True})


class LocationNumberTests(unittest.TestCase):
    def test_option_decides_by_truth_value(self):
        # One process: each case sets the option (or removes it) and imports
        # with json blocked, so every change of the option must be noticed.
        facts = program_facts(self, "traceback_option_truth")
        shown = {"True", "1", "True again", "'x'", "truthy object"}
        numbers = set()
        for label, result in facts.items():
            with self.subTest(option=label):
                self.assertEqual((result["error"], result["context"], result["option kept"]),
                                 (JSON_HALTED, "None", True))
                (name, line), = result["entries"]
                self.assertEqual(line, 10)
                if label in shown:
                    match = SHOWN.match(name)
                    self.assertIsNotNone(match, name)
                    self.assertGreater(int(match.group(1)), 0)
                    numbers.add(int(match.group(1)))
                else:
                    self.assertEqual(name, INIT)
        self.assertEqual(len(numbers), 1, "one failure site, one location number")

    def test_distinct_sites_have_distinct_numbers(self):
        facts = program_facts(self, "traceback_distinct_sites")
        self.assertTrue(facts["retry"])
        errors, sites = [], {}
        for result in facts["results"]:
            errors.append(result["error"])
            (name, line), = result["entries"]
            match = SHOWN.match(name)
            self.assertIsNotNone(match, name)
            sites[line] = int(match.group(1))
        self.assertEqual(errors, [
            JSON_HALTED, ("ModuleNotFoundError", "import of pathlib halted; None in sys.modules"),
            ("ImportError", "cannot import name Decimal")])
        self.assertEqual(sorted(sites), [10, 11, 12])
        self.assertTrue(all(number > 0 for number in sites.values()), sites)
        self.assertEqual(len(set(sites.values())), 3, sites)

    def test_failure_before_the_option_name_exists_shows_the_number(self):
        # Setting __builtins__ is refused: the failure comes after the module
        # and cython_runtime are acquired but before the option's name is
        # made, so the number shows even though the option is False. A later
        # failure, with the name made, follows the option again.
        facts = program_facts(self, "traceback_before_option_name")
        self.assertEqual(facts["early"]["error"], ("PermissionError", "no builtins here"))
        (name, line), = facts["early"]["entries"]
        self.assertEqual(line, 1)
        match = SHOWN.match(name)
        self.assertIsNotNone(match, name)
        self.assertGreater(int(match.group(1)), 0)
        self.assertEqual(facts["later"], {"error": JSON_HALTED, "context": "None",
                                          "entries": [(INIT, 10)]})
        self.assertEqual((facts["option"], facts["retry"]), (False, True))


class SharedLineTests(unittest.TestCase):
    def test_entries_name_their_own_function_when_sites_share_a_line(self):
        # The body cites line 15 while it stores default in the class
        # namespace, and default's argument binding cites it too. After an
        # import that failed there, every entry still names the function
        # that failed, and each name's code object is made once and reused.
        facts = program_facts(self, "traceback_shared_line")
        default = "Vornlex.helper._json.MyJSONEncoder.default"
        encode = "Vornlex.helper._json.Json.encode"
        self.assertEqual(facts, {
            "reports": [
                {"error": ("Refused", "no default here"), "context": "None",
                 "entries": [(INIT, 15)]},
                {"error": ("TypeError", "default() got an unexpected keyword argument 'bogus'"),
                 "context": "None", "entries": [(default, 15)]},
                {"error": ("TypeError", "default() takes exactly 2 positional arguments "
                                        "(1 given)"),
                 "context": "None", "entries": [(default, 15)]},
                {"error": ("TypeError", "encode() takes exactly 2 positional arguments "
                                        "(3 given)"),
                 "context": "None", "entries": [(encode, 30)]}],
            "default code reused": True, "init code kept apart": True})


class RepeatedFailureTests(unittest.TestCase):
    def test_each_failure_reports_its_own_site_whatever_was_done_with_earlier_ones(self):
        # The earlier tracebacks' frames cleared, traced and given locals;
        # then sites whose lines fall together (15 and 31) fail in turn; two
        # tracebacks alive at once have frames of their own.
        facts = program_facts(self, "traceback_repeated_failures")
        default = "Vornlex.helper._json.MyJSONEncoder.default"
        encode = "Vornlex.helper._json.Json.encode"
        rejected = ("TypeError", "Object of type set is not JSON serializable")
        unbound = ("TypeError", "default() takes exactly 2 positional arguments (1 given)")

        def expected(error, *entries):
            return {"report": {"error": error, "context": "None", "entries": list(entries)},
                    "frames": [entry + (True,) for entry in entries]}
        rejection = expected(rejected, (default, 24))
        binding = expected(unbound, (default, 15))
        self.assertEqual(facts, {
            "held apart": True, "first": rejection, "after clear": rejection, "binding": binding,
            "encode": expected(rejected, (encode, 31), (default, 24)),
            "binding again": binding, "again": rejection})


if __name__ == "__main__":
    unittest.main()
