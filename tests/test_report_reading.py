"""The test command's report reads the CTest logs right: each skipped case
with its reason, and counts that a crash or a failure cannot make look
like a pass; its summary groups the skips by reason and ends with the line
of counts that CI reads."""
import contextlib
import importlib.util
import io
import os
import tempfile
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
        # 3.12.1 counts no skipped case in "Ran" and exits 5, which CTest takes as a skip.
        ("3.12.1, every case skipped",
         "test_a (mod.T.test_a) ... skipped 'why'\ntest_b (mod.T.test_b) ... skipped 'why'\n"
         "\nRan 0 tests in 0.0s\n\nNO TESTS RAN (skipped=2)\n", "Passed",
         [("mod.T.test_a", "why"), ("mod.T.test_b", "why")], (0, 0, 2)),
        ("the other series, every case skipped",
         "test_a (mod.T) ... skipped 'why'\n\nRan 1 test in 0.0s\n\nOK (skipped=1)\n",
         "Passed", [("mod.T.test_a", "why")], (0, 0, 1)),
        ("a file with no case at all", "\nRan 0 tests in 0.0s\n\nNO TESTS RAN\n", "Passed",
         [], (0, 1, 0)),
    ]

    def test_cases(self):
        for what, output, result, skips, counts in self.CASES:
            with self.subTest(what):
                run = report.Run(block(1, "test_x", output, result))
                self.assertEqual([(case, reason) for _, case, reason in run.skips], skips)
                self.assertEqual((run.passed, run.failed, run.skipped), counts)
                self.assertEqual(bool(run.failures), counts[1] > 0)

    def test_runs_add_up_and_stay_apart(self):
        log = (block(1, "test_one", "test_a (one.T) ... skipped 'r1'\n\nRan 2 tests in 0s\n\n"
                                    "OK (skipped=1)\n")
               + block(2, "test_two", "Ran 4 tests in 0s\n\nOK\n"))
        run = report.Run(log)
        self.assertEqual(run.skips, [("test_one", "one.T.test_a", "r1")])
        self.assertEqual((run.passed, run.failed, run.skipped), (5, 0, 1))


class SummaryTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def log(self, name, *blocks):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as out:
            out.write("".join(blocks))
        return path

    def report(self, *arguments):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = report.main(list(arguments))
        return status, out.getvalue().splitlines()

    def test_skips_grouped_by_reason_then_the_counts(self):
        plain = self.log("plain", block(1, "test_a", "a (m.T) ... skipped 'slow'\n"
                                                     "b (m.T) ... skipped 'slow'\n"
                                                     "Ran 3 tests in 0s\n\nOK (skipped=2)\n"))
        asan = self.log("asan", block(1, "asan.test_a", "a (m.T) ... skipped 'slow'\n"
                                                        "c (m.U) ... skipped 'plain only'\n"
                                                        "Ran 2 tests in 0s\n\nOK (skipped=2)\n"))
        status, lines = self.report("py3.9=" + plain, "py3.9-asan=" + asan)
        self.assertEqual(status, 0)
        self.assertEqual(lines, ["skipped, by reason:",
                                 "    3  slow [py3.9, py3.9-asan]",
                                 "    1  plain only [py3.9-asan]",
                                 "1 passed, 0 failed, 4 skipped"])

    def test_a_failure_or_a_missing_log_fails_the_summary(self):
        failed = self.log("failed", block(1, "test_a", "Ran 2 tests in 0s\n\n"
                                                       "FAILED (failures=1)\n", "Failed"))
        for logs, last in (([failed], "1 passed, 1 failed, 0 skipped"),
                           ([os.path.join(self.tmp.name, "none")], "0 passed, 0 failed, 0 skipped")):
            with self.subTest(logs=logs):
                status, lines = self.report(*["py3.8=" + log for log in logs])
                self.assertEqual(status, 1)
                self.assertEqual(lines[-1], last)

    def test_a_run_line_shows_what_failed(self):
        output = "".join("line %d\n" % i for i in range(100)) + "Segmentation fault\n"
        log = self.log("crash", block(1, "test_a", "Ran 1 test in 0s\n\nOK\n"),
                       block(2, "test_b", output, "Failed"))
        status, lines = self.report("--run", "py3.13=" + log, "--note", "12 s")
        self.assertEqual(status, 1)
        self.assertEqual(lines[0], "py3.13: 1 passed, 1 failed, 0 skipped (12 s)")
        self.assertEqual(lines[1], "--- py3.13 test_b: no unittest result; its output "
                                   "(the last %d of 101 lines):" % report.FAILED_TAIL)
        self.assertEqual(lines[-2:], ["Segmentation fault", "--- end of py3.13 test_b"])


if __name__ == "__main__":
    unittest.main()
