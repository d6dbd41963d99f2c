"""The main paths under valgrind's memcheck.

A child program imports the module (a failed import first, then a good one)
and drives its main paths: round trips, the hook, failing calls with their
traceback entries (location numbers hidden and shown), binding errors, the
function objects' attributes, collection and finally the release of a
function object. It runs with the interpreter's
allocator set to plain malloc, so that memcheck sees every block. No invalid
read or write, no use of uninitialised memory and no bad free may have a
frame in the module's code; the interpreter's own reports do not count.
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support import PYTHON, SANITIZED, program

VALGRIND = shutil.which("valgrind")
ERROR_EXIT = 97

REPORT_KINDS = re.compile(r"Invalid (read|write|free)|uninitialised|Mismatched free"
                          r"|Source and destination overlap")
# A frame of the module: its library, or any of its C++ sources.
MODULE_FRAME = re.compile(r"Vornlex/helper/_json|\.cpp:\d+\)|vornlex::")


def module_reports(log):
    """The memcheck reports of the kinds above that have a frame in the
    module's code. A report is a header line and its indented frame lines."""
    reports, current = [], None
    for line in log.splitlines():
        body = re.sub(r"^==\d+== ?", "", line)
        if not body.strip():
            current = None
            continue
        if current is None:
            current = [body]
            reports.append(current)
        else:
            current.append(body)
    return ["\n".join(r) for r in reports
            if REPORT_KINDS.search(r[0]) and any(MODULE_FRAME.search(f) for f in r[1:])]


def require_valgrind(testcase):
    """The memcheck tests are part of every plain run: a machine without
    valgrind fails them rather than passing without them (scripts/test.sh
    installs it)."""
    testcase.assertIsNotNone(VALGRIND, "valgrind is not installed: apt-get install valgrind")


def run_memcheck(arguments):
    """Runs a fresh interpreter with arguments (a program and its own) under
    memcheck, with the interpreter's allocator set to plain malloc; returns
    the CompletedProcess and the log."""
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "memcheck.log")
        done = subprocess.run(
            [VALGRIND, "--tool=memcheck", "--error-exitcode=%d" % ERROR_EXIT,
             "--leak-check=no", "--num-callers=40", "--log-file=" + log,
             PYTHON, *arguments],
            env=dict(os.environ, PYTHONMALLOC="malloc"), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, universal_newlines=True, timeout=900)
        with open(log) as stream:
            return done, stream.read()


@unittest.skipIf(SANITIZED, "valgrind cannot run with the sanitizer runtimes preloaded")
class MemcheckTest(unittest.TestCase):

    def test_main_paths(self):
        require_valgrind(self)
        done, text = run_memcheck([program("memcheck_main_paths")])
        self.assertIn(done.returncode, (0, ERROR_EXIT), done.stderr[-3000:])
        self.assertIn("paths done", done.stdout, done.stderr[-3000:])
        self.assertIn("ERROR SUMMARY", text)
        found = module_reports(text)
        self.assertEqual(found, [], "\n\n".join(found[:5]))


if __name__ == "__main__":
    unittest.main()
