"""The test command's report reads the CTest logs right: each skipped case
with its reason, and counts that a crash or a failure cannot make look
like a pass."""
import importlib.util
import os
import unittest

from support import REPO

_spec = importlib.util.spec_from_file_location(
    "test_report", os.path.join(REPO, "scripts", "test_report.py"))
report = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(report)


def block(index, name, output, result="Passed"):
    """One test's entry of a LastTest.log, as CTest writes it."""
    return ("%d/9 Testing: %s\n%d/9 Test: %s\nCommand: \"python\" \"-m\" \"unittest\"\n"
            "Directory: somewhere\n\"%s\" start time: now\nOutput:\n"
            "----------------------------------------------------------\n%s"
            "<end of output>\nTest time =   0.10 sec\n"
            "----------------------------------------------------------\nTest %s.\n"
            "\"%s\" end time: now\n" % (index, name, index, name, name, output, result, name))


class ReadRunTest(unittest.TestCase):
    CASES = [
        # (what, output, ctest result, skips, (passed, failed, skipped))
        ("skip on the header line and after a doc string line",
         "test_a (mod.Plain) ... ok\n"
         "test_b (mod.Plain) ... skipped 'plain build'\n"
         "test_c (mod.Doc)\nWhat it checks ... skipped 'no valgrind'\n"
         "\nRan 3 tests in 0.1s\n\nOK (skipped=2)\n", "Passed",
         [("mod.Plain.test_b", "plain build"), ("mod.Doc.test_c", "no valgrind")], (1, 0, 2)),
        ("3.11 spelling of the name",
         "test_b (mod.Plain.test_b) ... skipped 'why'\n\nRan 1 test in 0.1s\n\nOK (skipped=1)\n",
         "Passed", [("mod.Plain.test_b", "why")], (0, 0, 1)),
        ("failures and errors",
         "Ran 5 tests in 0.1s\n\nFAILED (failures=1, errors=2, skipped=1)\n", "Failed",
         [], (1, 3, 1)),
        ("a crash before any result", "Segmentation fault\n", "Failed", [], (0, 1, 0)),
        ("a failure after the cases passed", "Ran 2 tests in 0.1s\n\nOK\nleak found\n",
         "Failed", [], (1, 1, 0)),
    ]

    def test_cases(self):
        for what, output, result, skips, counts in self.CASES:
            with self.subTest(what):
                found = report.read_run(block(1, "test_x", output, result))
                self.assertEqual([(case, reason) for _, case, reason in found[0]], skips)
                self.assertEqual(found[1:], counts)

    def test_runs_add_up_and_stay_apart(self):
        log = (block(1, "test_one", "test_a (one.T) ... skipped 'r1'\n\nRan 2 tests in 0s\n\n"
                                    "OK (skipped=1)\n")
               + block(2, "test_two", "Ran 4 tests in 0s\n\nOK\n"))
        skips, passed, failed, skipped = report.read_run(log)
        self.assertEqual(skips, [("test_one", "one.T.test_a", "r1")])
        self.assertEqual((passed, failed, skipped), (5, 0, 1))


if __name__ == "__main__":
    unittest.main()
