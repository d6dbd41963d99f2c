"""Allocation-failure sweeps over the module's own work.

For each operation the allocator refuses requests from position N on, for
every N across the operation's window: every request after N-1 successful
ones (_testcapi.set_nomemory(N, 0)), and, as a second sweep, only request N
(set_nomemory(N, N + 1)), so that the failure paths also run with memory
available again. Each position runs in a process of its own: a server
interpreter does the set-up once and forks one child per position, so every
child starts from the same state.

A position must end in the right result or a proper exception: no crash, a
MemoryError or the exception that the operation raises by itself, and no
SystemError anywhere in its chain (the host's complaint about a null result
or a result with an error set). Once the limit is lifted the same operation
must work again in that child, and a failed import must be retryable and give
a working module.
"""
import concurrent.futures
import json
import os
import sys
import unittest

from support import SANITIZED, run_program


# Positions swept per sweep at most; the sanitizer build is much slower.
BUDGET = 400 if SANITIZED else 3000
# Positions past the window end that are swept as well.
MARGIN = 16
WORKERS = max(2, min(6, (os.cpu_count() or 2) // 2))
# Hash randomisation off, so every server counts the same allocations.
CHILD_ENV = {"PYTHONHASHSEED": "0"}


def serve(request):
    done = run_program("allocation_failure_server", json.dumps(request), env=CHILD_ENV,
                       timeout=900)
    if done.returncode != 0 or not done.stdout.strip():
        raise AssertionError("server failed (%d):\n%s\n%s"
                             % (done.returncode, done.stdout, done.stderr[-4000:]))
    return json.loads(done.stdout.strip().splitlines()[-1]), done.stderr


class AllocationFailureSweep(unittest.TestCase):

    def sweep(self, scenario):
        # The window is the number of requests the operation makes: the first
        # start from which refusing every later request changes nothing.
        window, _ = serve({"scenario": scenario, "single": False, "mode": "window"})
        end = window["window"]
        self.assertGreater(end, 0)
        for single in (False, True):
            with self.subTest(only_one_request_fails=single):
                base = {"scenario": scenario, "single": single}
                stride = max(1, -(-end // BUDGET))
                positions = list(range(0, end + MARGIN, stride))
                chunks = [positions[i::WORKERS] for i in range(WORKERS)]
                with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
                    outcomes = list(pool.map(
                        lambda chunk: serve(dict(base, mode="sweep", positions=chunk)),
                        chunks))
                problems = sorted(p for result, _ in outcomes for p in result["problems"])
                stderr = "".join(err for _, err in outcomes)
                self.assertEqual(problems, [], "%d of %d positions failed; the first:\n%s\n%s"
                                 % (len(problems), len(positions),
                                    json.dumps(problems[:3], indent=1), stderr[-3000:]))

    # Each operation, by what it does: the scenario names of the server.
    SCENARIOS = {
        "import": "import",
        "import after a failed one": "import_again",
        "encode of a mixed value": "encode_mixed",
        "encode of a mixed value, converted directly": "encode_mixed_warm",
        "default of a Decimal": "default_decimal",
        "failing encode, building its traceback": "encode_set",
        "failing encode, traceback code cached": "encode_set_warm",
        "failing encode, location numbers shown": "encode_set_locations",
        "binding, count error": "bind_count",
        "binding, keyword error": "bind_keyword",
        "function attributes made on first read": "function_attributes",
    }

    # Operations that run the json package's Python code under the limit.
    # From 3.12 that code itself can crash with the host's small-object
    # allocator when requests fail (seen with a plain JSONEncoder subclass,
    # this module not even imported); the sanitizer build, on the system
    # allocator, sweeps them on every series.
    ROUND_TRIPS = {"encode_mixed", "encode_set", "encode_set_warm", "encode_set_locations"}

    # The import under the limit runs the import system's Python code, which
    # from 3.11 can loop without end when every later request fails; and
    # 3.13.0's type set-up crashes when one request fails (its dict
    # set-default reports success after a failed insert). The same native
    # steps are swept on 3.8 to 3.10.
    IMPORTS = {"import", "import_again"}

    def host_skip(self, scenario):
        """Why the host keeps a scenario from being swept here, or None."""
        if sys.version_info >= (3, 11) and scenario in self.IMPORTS:
            return "the host's import system fails on its own under the limit from 3.11"
        if sys.version_info >= (3, 12) and not SANITIZED and scenario in self.ROUND_TRIPS:
            return ("the host's json round trip can crash under allocation failure from "
                    "3.12; swept by the sanitizer build")
        return None

    def test_every_operation(self):
        for label, scenario in self.SCENARIOS.items():
            with self.subTest(label):
                reason = self.host_skip(scenario)
                if reason:
                    self.skipTest(reason)
                self.sweep(scenario)


if __name__ == "__main__":
    unittest.main()
