"""The ABC machinery's cached answer that the type objects are not instances
of numbers.Rational, driven through the _blocks_probe module in fresh
processes: whenever the native answer is "certain", a Decimal's comparisons
with str, int, float and bool then run no recorded code and give False; it is
"certain" again once the round trip has warmed the caches."""
import json
import unittest

from support import check_program

# Per scenario, the native answer before each step, then after it.
EXPECTED = {
    "cold_then_warm": [
        ("cold", False, True), ("warm", True, True), ("positive cache filled", True, True),
        ("after register", False, True), ("warm again", True, True),
        ("after caches cleared", False, True), ("after another ABC's register", False, True)],
    "raising_hook": [
        ("warm", False, True), ("raising subclass defined", True, True),
        ("raising hook", False, False), ("raising hook again", False, False)],
    # A class hashing like type ahead of it on the lookup's path: comparing
    # it runs its metaclass's __eq__, so the answer is never certain.
    "colliding_first": [("collision before type", False, False),
                        ("collision before type, warm", False, False)],
    "colliding_after": [("warm", False, True), ("collision after type", True, True)],
    "many_classes": [("warm", False, True), ("negative cache grown", True, True),
                     ("classes gone", True, True)],
}


class AbcAnswer(unittest.TestCase):
    def run_scenario(self, name):
        report = json.loads(check_program(self, "abc_answer_steps", name))
        self.assertTrue(report["setup"], "the layout check failed")
        return report["steps"]

    def test_scenarios(self):
        for name, expected in EXPECTED.items():
            with self.subTest(name):
                steps = self.run_scenario(name)
                self.assertEqual([(s["label"], s["certain"], s["after"]) for s in steps],
                                 expected)
                for s in steps:
                    if s["certain"]:
                        self.assertEqual(s["calls"], [], s["label"])
                        self.assertEqual(s["results"], [False] * 4, s["label"])
        # The cold steps did run code: the hooks, or a colliding comparison.
        steps = {s["label"]: s for s in self.run_scenario("cold_then_warm")}
        for label in ("cold", "after register", "after another ABC's register"):
            self.assertEqual(steps[label]["calls"], ["hook:type"], label)
        raised = self.run_scenario("raising_hook")[2]
        self.assertEqual(raised["results"], ["hook"] * 4)
        self.assertEqual(raised["calls"], ["hook:type"] + ["raise:type"] * 4)
        colliding = self.run_scenario("colliding_first")[1]
        self.assertIn("eq", colliding["calls"])


if __name__ == "__main__":
    unittest.main()
