"""The sorted code-object cache of traceback entries, driven through a cache
that the _runtime_probe module owns (apart from the one the module uses).
"""
import random
import sys
import unittest

import _runtime_probe as probe


def make_code(tag):
    return compile("", "<code %s>" % tag, "exec")


class CodeObjectCacheTest(unittest.TestCase):

    def setUp(self):
        probe.code_cache_reset()
        self.addCleanup(probe.code_cache_reset)

    def fill(self, keys):
        codes = {}
        for key in keys:
            codes[key] = make_code(key)
            probe.code_cache_insert(key, codes[key])
        return codes

    def test_empty_cache(self):
        self.assertIsNone(probe.code_cache_find(5))
        self.assertEqual(probe.code_cache_keys(), [])
        self.assertEqual(probe.code_cache_capacity(), 0)

    def test_repeated_key_reuses_and_replacing_swaps_references(self):
        first, second = make_code("first"), make_code("second")
        base_first, base_second = sys.getrefcount(first), sys.getrefcount(second)
        probe.code_cache_insert(-12, first)
        self.assertIs(probe.code_cache_find(-12), first)
        self.assertIs(probe.code_cache_find(-12), first)
        self.assertEqual(sys.getrefcount(first), base_first + 1)
        probe.code_cache_insert(-12, second)
        self.assertEqual(probe.code_cache_keys(), [-12])
        self.assertIs(probe.code_cache_find(-12), second)
        self.assertEqual(sys.getrefcount(first), base_first)
        self.assertEqual(sys.getrefcount(second), base_second + 1)
        probe.code_cache_insert(-12, second)
        self.assertEqual(sys.getrefcount(second), base_second + 1)

    def test_key_zero_is_never_cached(self):
        code = make_code("zero")
        base = sys.getrefcount(code)
        for keys in ([], [3]):
            with self.subTest(cached=keys):
                self.fill(keys)
                probe.code_cache_insert(0, code)
                self.assertEqual(probe.code_cache_keys(), keys)
                self.assertIsNone(probe.code_cache_find(0))
                self.assertEqual(sys.getrefcount(code), base)

    def test_capacity_grows_by_64(self):
        for key in range(1, 65):
            probe.code_cache_insert(key, make_code(key))
        self.assertEqual(probe.code_cache_capacity(), 64)
        probe.code_cache_insert(65, make_code(65))
        self.assertEqual(probe.code_cache_capacity(), 128)
        for key in range(66, 130):
            probe.code_cache_insert(key, make_code(key))
        self.assertEqual(probe.code_cache_capacity(), 192)
        self.assertEqual(probe.code_cache_keys(), list(range(1, 130)))

    def test_inserts_in_any_order_stay_sorted(self):
        keys = [key for key in range(-150, 151, 3) if key]
        for seed in range(3):
            with self.subTest(seed=seed):
                probe.code_cache_reset()
                order = list(keys)
                random.Random(seed).shuffle(order)
                codes = self.fill(order)
                self.assertEqual(probe.code_cache_keys(), sorted(keys))
                for key in keys:
                    self.assertIs(probe.code_cache_find(key), codes[key])
                for absent in (-151, -149, -1, 1, 2, 149, 152):
                    self.assertIsNone(probe.code_cache_find(absent))

    def test_descending_inserts_land_in_slot_0(self):
        for key in (40, 30, 20, -10, -2 ** 31):
            probe.code_cache_insert(key, make_code(key))
            self.assertEqual(probe.code_cache_keys()[0], key)
        self.assertEqual(probe.code_cache_keys(), [-2 ** 31, -10, 20, 30, 40])

    def test_locate_gives_the_first_slot_not_below_the_key(self):
        for keys in ([7], [7, 9], [-5, 3, 10, 11, 40], list(range(-63, 64, 2))):
            probe.code_cache_reset()
            self.fill(keys)
            for key in range(min(keys) - 2, max(keys) + 3):
                with self.subTest(keys=len(keys), key=key):
                    expected = sum(1 for cached in keys if cached < key)
                    self.assertEqual(probe.code_cache_locate(key), expected)

if __name__ == "__main__":
    unittest.main()
