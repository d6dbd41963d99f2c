"""Json.encode and MyJSONEncoder against a few lines of Python that do the
same job, over values drawn from a seeded generator."""
import decimal
import json
import os
import pathlib
import random
import unittest

from Vornlex.helper._json import Json, MyJSONEncoder

from support import AlwaysEqual, NestedValues, ReferenceEncoder, reference_encode, same


class Prickly:
    __hash__ = object.__hash__

    def __eq__(self, other):
        raise ValueError("no comparing")


DECIMALS = ["0", "1.10", "-0", "-0.00", "NaN", "-NaN", "sNaN", "Infinity", "-Infinity",
            "1E+3", "1.23E-7", "-4.5e10", "123456789012345678901234567890.5", "0E-10"]
FLOATS = [0.0, -0.0, 1.5, -2.25, 1e300, 5e-324, float("nan"), float("inf"), float("-inf")]
INTS = [0, 1, -1, 2 ** 63, -(2 ** 70), 10 ** 40, True, False]
TEXT = ["", "plain", "snø", "日本語", "emoji 😀", "tab\tand\nnewline", "quote \" back \\",
        "\u2028", "\ud800"]
TYPES = [str, int, float, bool]
# Values that both encoders must refuse in the same way.
REFUSED = [list, bytes, b"raw", {1, 2}, frozenset(), 1j, object, pathlib.PurePosixPath("pure")]


class Generator(NestedValues):
    def __init__(self, seed):
        self.random = random.Random(seed)

    def scalar(self):
        pick = self.random.random()
        if pick < 0.2:
            return decimal.Decimal(self.random.choice(DECIMALS))
        if pick < 0.3:
            return pathlib.Path(*self.random.choice([["a"], ["/srv", "x.csv"], ["é", "ü"]]))
        if pick < 0.4:
            return self.random.choice(TYPES)
        if pick < 0.5:
            return self.random.choice(FLOATS)
        if pick < 0.6:
            return self.random.choice(INTS + [self.random.randint(-10 ** 30, 10 ** 30)])
        if pick < 0.75:
            return self.random.choice(TEXT)
        if pick < 0.8:
            return None
        if pick < 0.83:
            return AlwaysEqual()
        if pick < 0.85:
            return self.random.choice(REFUSED)
        if pick < 0.86:
            return Prickly()
        return self.random.choice([3, "x", 2.5])

    def key(self):
        pick = self.random.random()
        if pick < 0.45:
            return self.random.randint(-5, 10 ** 12)
        if pick < 0.9:
            return self.random.choice(TEXT + ["k%d" % self.random.randint(0, 99)])
        if pick < 0.97:
            return self.random.choice([1.5, float("inf"), None, False])
        return self.random.choice([(1, 2), decimal.Decimal("1")])


def outcome(call):
    try:
        return "result", call()
    except Exception as exc:
        return "error", (type(exc), str(exc))


COUNT = 200 if os.environ.get("VORNLEX_SANITIZED") else 500


class DifferentialTest(unittest.TestCase):
    def assertSameOutcome(self, ours, reference):
        self.assertEqual(ours[0], reference[0], (ours, reference))
        if ours[0] == "error":
            self.assertEqual(ours[1], reference[1])
        else:
            self.assertTrue(same(ours[1], reference[1]), (ours[1], reference[1]))

    def test_encode_matches_reference(self):
        generator = Generator(20220412)
        kinds = []
        for index in range(COUNT):
            value = generator.value()
            reference = outcome(lambda: reference_encode(value))
            kinds.append(reference[0])
            with self.subTest(index=index, value=value):
                self.assertSameOutcome(outcome(lambda: Json.encode(value)), reference)
        # The draw must hold plenty of both, or the comparison says little.
        self.assertGreater(kinds.count("result"), COUNT // 2)
        self.assertGreater(kinds.count("error"), COUNT // 20)

    def test_dumps_with_encoder_matches_reference(self):
        generator = Generator(1131)
        for index in range(COUNT):
            value = generator.value()
            options = generator.random.choice([{}, {"indent": 2}, {"sort_keys": True},
                                               {"ensure_ascii": False}, {"allow_nan": False},
                                               {"separators": (",", ":")}])
            with self.subTest(index=index, value=value, options=options):
                self.assertSameOutcome(
                    outcome(lambda: json.dumps(value, cls=MyJSONEncoder, **options)),
                    outcome(lambda: json.dumps(value, cls=ReferenceEncoder, **options)))

    def test_fixed_values(self):
        circular = [1]
        circular.append(circular)
        values = [decimal.Decimal("1.10"), pathlib.Path("p"), int, (), {}, circular,
                  {1: {2: (3, [decimal.Decimal("-0E+2")])}}, [float("nan"), -0.0],
                  AlwaysEqual(), Prickly(), {(1,): 1}]
        for value in values:
            with self.subTest(value=value):
                self.assertSameOutcome(outcome(lambda: Json.encode(value)),
                                       outcome(lambda: reference_encode(value)))


if __name__ == "__main__":
    unittest.main()
