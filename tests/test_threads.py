"""Several threads share the module while its globals are rebound.

Worker threads call Json.encode and the hook on shared values, succeeding and
failing calls alike, while another thread keeps rebinding the module globals
to fresh objects that behave the same (the old ones are released at once)
and switches the traceback option on and off. The interpreter is told to
switch threads as often as it can. Every result must be right and nothing may
crash. The run is bounded by iteration counts and ends early at a deadline on
slow builds; only the results are checked.
"""
import json
import unittest

from support import SANITIZED, check_program


class SharedUseTest(unittest.TestCase):

    def test_calls_while_globals_are_rebound(self):
        bounds = [300 if SANITIZED else 1500, 10 ** 6, 5]  # iterations, rebinds, seconds
        out = check_program(self, "threads_rebinding", *bounds)
        report = json.loads(out.strip().splitlines()[-1])
        self.assertEqual((report["error count"], report["errors"]), (0, []))
        counts = report["counts"]
        self.assertEqual(sorted(counts), ["0", "1", "2", "3", "rebinder"])
        self.assertTrue(all(n > 0 for n in counts.values()), counts)


if __name__ == "__main__":
    unittest.main()
