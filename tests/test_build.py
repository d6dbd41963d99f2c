"""The test run exercises the build it claims to: under the sanitizer
configuration the imported module is the instrumented one, with the
sanitizer runtimes loaded into the interpreter."""
import os
import unittest

import support


class BuildUnderTest(unittest.TestCase):
    def test_module_comes_from_the_package_root_on_the_path(self):
        import Vornlex.helper._json as mod
        roots = [os.path.realpath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
        here = os.path.realpath(mod.__file__)
        self.assertTrue(any(here.startswith(root + os.sep) for root in roots[:1]),
                        "%s is not under %s" % (here, roots[:1]))

    @unittest.skipUnless(support.SANITIZED, "plain build")
    def test_sanitizer_runtimes_are_loaded(self):
        import Vornlex.helper._json  # noqa: F401
        with open("/proc/self/maps") as maps:
            mapped = maps.read()
        self.assertIn("libasan", mapped)
        self.assertIn("libubsan", mapped)
        self.assertEqual(os.environ.get("PYTHONMALLOC"), "malloc")


if __name__ == "__main__":
    unittest.main()
