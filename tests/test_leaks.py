"""Repeated calls leave nothing behind.

Each path runs many times after a warm-up, in a fresh interpreter. Across the
measured runs the reference counts of the objects handed in and of the
globals that each call fetches stay the same (neither grow nor drop),
and so do the number of objects the collector tracks, the number of blocks
the object allocator holds (under the plain allocator that count is not
kept), the memory traced after a collection and the peak of traced memory.
A leak of one small object per call shows up as a growth of many times the
slack allowed here.
"""
import json
import unittest

from support import SANITIZED, check_program

ROUNDS = 1500 if SANITIZED else 4000
WARM = 200

# Fixed allowances for the host's own bookkeeping; a leak of one reference
# or one small block per run exceeds each of them many times over.
REF_SLACK = 0
OBJECT_SLACK = 10
BLOCK_SLACK = 60
TRACED_SLACK = 16 * 1024
PEAK_SLACK = 24 * 1024

class RepeatedPathsStayFlat(unittest.TestCase):

    def run_child(self, name, rounds, warm):
        return json.loads(check_program(self, name, rounds, warm).strip().splitlines()[-1])

    def assert_flat(self, label, growth):
        with self.subTest(path=label):
            self.assertEqual({k: v for k, v in growth["refs"].items() if abs(v) > REF_SLACK},
                             {}, "reference counts changed")
            self.assertLessEqual(growth["objects"], OBJECT_SLACK, "tracked objects grew")
            self.assertLessEqual(growth["blocks"], BLOCK_SLACK, "allocated blocks grew")
            self.assertLessEqual(growth["traced"], TRACED_SLACK, "traced memory grew")
            self.assertLessEqual(growth["peak"], PEAK_SLACK, "peak memory grew")

    def test_calls(self):
        results = self.run_child("leak_calls", ROUNDS, WARM)
        self.assertEqual(len(results), 5)
        for label, growth in results.items():
            self.assert_flat(label, growth)

    def test_direct_and_declined_encode(self):
        # 100,000 calls each way (two declined calls per round).
        rounds = 20000 if SANITIZED else 100000
        results = self.run_child("leak_encode_routes", rounds, WARM)
        self.assertEqual(sorted(results), ["declined", "direct"])
        for label, growth in results.items():
            self.assert_flat(label, growth)

    def test_failed_imports_then_a_successful_one(self):
        # A round of four imports is much heavier than a call: fewer rounds
        # show the same.
        growth = self.run_child("leak_failed_imports", ROUNDS // 40, 300)
        self.assert_flat("failed import", growth)


if __name__ == "__main__":
    unittest.main()
