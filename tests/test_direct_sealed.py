"""Json.encode's direct pass runs no code but the host's own native code:
what the round trip would run (a signal handler, a patched library function,
a hook of the ABC machinery, a monitoring tool's callbacks) runs as the
round trip runs it, and what it would see (a store on the default decoder)
is seen. Each case runs in a fresh interpreter, since the module's check of
the library and the ABC caches are process-wide."""
import sys
import unittest

from support import program_facts

ENCODE_ENTRY = [["Vornlex.helper._json.Json.encode", 31]]
# The functions that str() of a path without cached text reaches, by series.
if sys.version_info >= (3, 12):
    PATH_TARGETS = ["os.path.join", "posixpath.splitroot", "posixpath.splitdrive", "sys.intern"]
else:
    PATH_TARGETS = ["flavour.join"]


class SignalTest(unittest.TestCase):
    def test_a_handlers_exception_is_raised_from_the_call_at_once(self):
        """A handler raising TimeoutError fires while the pass converts
        200,000 fresh paths, or millions of values that are their own
        conversions (in a list, in a dict); an interrupt is pending at the call (the
        process's first call, or a later one): the exception comes out of
        Json.encode with its entry, and no round trip runs after it."""
        for case, name in [("timer", "TimeoutError"), ("timer-list", "TimeoutError"),
                           ("timer-dict", "TimeoutError"), ("pending", "KeyboardInterrupt"),
                           ("pending-first", "KeyboardInterrupt")]:
            with self.subTest(case=case):
                self.assertEqual(program_facts(self, "sealed_signal", case),
                                 ["call", name, ENCODE_ENTRY, ["failed", "interrupted"]])

    def test_an_asynchronous_exception_is_delivered(self):
        """An exception sent to the main thread right before the call
        arrives when the host next checks for it: the pass converts, and
        the exception comes at the first step after the call."""
        where, name, entries, route = program_facts(self, "sealed_signal", "async")
        self.assertEqual(name, "TimeoutError")
        self.assertNotEqual(where, "lost")
        self.assertEqual((entries, route), ([], ["converted", "none"]))


class LibraryCodeTest(unittest.TestCase):
    def test_patched_functions_of_a_paths_str_run_as_in_the_round_trip(self):
        """A patched function that str() of a fresh path reaches runs once
        per call of the round trip's, never in the pass as well: one that
        raises raises once, one that changes the document changes it as the
        round trip sees it; whether the patch came before the process's
        first call or after it."""
        for target in PATH_TARGETS:
            for behaviour in ["raise", "change"]:
                for when in ["first", "later"]:
                    with self.subTest(target=target, behaviour=behaviour, when=when):
                        module, round_trip = program_facts(
                            self, "sealed_patched_path_code", target, behaviour, when)
                        self.assertEqual(module, round_trip)

    def test_a_decimals_comparisons_run_an_abc_hook_as_the_round_trip_does(self):
        """A __subclasshook__ under numbers.Rational runs while the ABC
        caches are cold (the first call, and after a register()), and not
        while they hold the answer; one that raises makes the call raise."""
        for behaviour in ["record", "raise"]:
            with self.subTest(behaviour=behaviour):
                steps = program_facts(self, "sealed_rational_hook", behaviour)
                for number, (module, round_trip) in enumerate(steps):
                    self.assertEqual(module[0], round_trip[0], number)
                self.assertEqual([module[1] for module, _ in steps],
                                 [["type"], [], ["type"]] if behaviour == "record"
                                 else [["type"]] * 3)


class ChangesSeenTest(unittest.TestCase):
    def test_stores_on_the_default_decoder_are_seen(self):
        """After the first call, the default decoder's scan_once, decode or
        raw_decode is replaced by one that parses floats as Decimal (on 3.13
        through the instance's inline values): Json.encode gives what the
        round trip gives."""
        for name in ["scan_once", "decode", "raw_decode"]:
            with self.subTest(name=name):
                module, round_trip = program_facts(self, "sealed_decoder_store", name)
                self.assertEqual(module, "[Decimal('1.5')]")
                self.assertEqual(round_trip, module)

    @unittest.skipIf(sys.version_info < (3, 12), "sys.monitoring comes with 3.12")
    def test_a_monitoring_tool_sees_the_round_trip(self):
        """A tool with PY_START events, global or local to json.dumps's code,
        sees the round trip's functions start."""
        expected = {"global": {"dumps", "encode", "iterencode", "loads", "decode",
                               "raw_decode", "__eq__", "__instancecheck__", "__str__"},
                    "local": {"dumps"}}
        for scope, names in expected.items():
            with self.subTest(scope=scope):
                seen, route = program_facts(self, "sealed_monitoring", scope)
                self.assertEqual(route, ["declined", "monitoring"])
                self.assertLessEqual(names, set(seen))


if __name__ == "__main__":
    unittest.main()
