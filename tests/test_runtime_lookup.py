"""Module globals through the per-site lookup caches, builtins, and imports,
driven through the _runtime_probe module.

The probe's own dict serves as the module dict, so a test rebinds or deletes
a global by setting or deleting an attribute of the probe module. Sites are
numbered 1 to 7; sites 3, 4, 5 and 7 read "json", site 1 "pathlib", site 2
"Decimal" and site 6 "MyJSONEncoder".
"""
import builtins
import gc
import os
import shutil
import sys
import tempfile
import types
import unittest

import _runtime_probe as probe
from support import check_program

SITE_NAMES = {1: "pathlib", 2: "Decimal", 3: "json", 4: "json", 5: "json",
              6: "MyJSONEncoder", 7: "json"}
JSON_SITES = (3, 4, 5, 7)


def not_defined(name):
    return "name '%s' is not defined" % name


class LookupCase(unittest.TestCase):
    """Leaves the site names bound neither in the probe nor in builtins."""

    def setUp(self):
        self.addCleanup(self.unbind_all)
        self.unbind_all()

    @staticmethod
    def unbind_all():
        for name in set(SITE_NAMES.values()):
            for namespace in (probe, builtins):
                if name in vars(namespace):
                    delattr(namespace, name)

    def assert_not_defined(self, site):
        with self.assertRaises(NameError) as raised:
            probe.GetModuleGlobal(site)
        self.assertEqual(str(raised.exception), not_defined(SITE_NAMES[site]))


class ModuleGlobalTest(LookupCase):

    def test_first_use_refreshes_every_site_fresh(self):
        out = check_program(self, "lookup_first_use")
        before, after = out.splitlines()
        self.assertEqual(before, repr([(0, True)] * 7))
        # Site 6 found its name only in builtins: recorded as absent.
        self.assertEqual(after, repr([(True, False)] * 5 + [(True, True), (True, False)]))

    def test_unchanged_dict_gives_the_identical_object(self):
        values = {"pathlib": object(), "Decimal": object(), "json": object(),
                  "MyJSONEncoder": object()}
        for name, value in values.items():
            setattr(probe, name, value)
        for _ in range(3):
            for site, name in SITE_NAMES.items():
                self.assertIs(probe.GetModuleGlobal(site), values[name])

    def test_rebinding_is_seen_at_the_next_use_of_each_site(self):
        first, second = object(), object()
        probe.json = first
        for site in JSON_SITES:
            self.assertIs(probe.GetModuleGlobal(site), first)
        probe.json = second
        self.assertIs(probe.GetModuleGlobal(4), second)
        # Site 5 reads the same name but keeps its own record.
        self.assertNotEqual(probe.lookup_cache(5)[0], probe.module_dict_version())
        for site in JSON_SITES:
            self.assertIs(probe.GetModuleGlobal(site), second)

    def test_deleted_global_falls_back_to_builtins(self):
        probe.json = object()
        for site in JSON_SITES:
            probe.GetModuleGlobal(site)
        del probe.json
        for site in JSON_SITES:
            with self.subTest(site=site):
                self.assert_not_defined(site)
        stand_in = object()
        builtins.json = stand_in
        for site in JSON_SITES:
            self.assertIs(probe.GetModuleGlobal(site), stand_in)

    def test_builtins_only_name_is_asked_again_at_every_use(self):
        probe.unrelated = None  # a change: the first use below refreshes
        del probe.unrelated
        version = probe.module_dict_version()
        for value in (object(), object()):
            builtins.MyJSONEncoder = value
            self.assertIs(probe.GetModuleGlobal(6), value)
        del builtins.MyJSONEncoder
        self.assert_not_defined(6)
        self.assertEqual(probe.lookup_cache(6), (version, True))
        # The module dict shadows builtins once it has the name.
        builtins.MyJSONEncoder = object()
        own = probe.MyJSONEncoder = object()
        self.assertIs(probe.GetModuleGlobal(6), own)

    def test_raising_dict_lookup_propagates_and_is_asked_again(self):
        error = LookupError("collider compared")

        class Collider:
            """A key of the same hash as "json" met before it when probing."""
            armed = False

            def __hash__(self):
                return hash("json")

            def __eq__(self, other):
                if Collider.armed:
                    raise error
                return False
        namespace = vars(probe)
        collider = Collider()
        namespace[collider] = None
        self.addCleanup(namespace.pop, collider)
        value = probe.json = object()
        builtins.json = object()
        version = probe.module_dict_version()

        Collider.armed = True
        for site in JSON_SITES:
            with self.subTest(site=site):
                with self.assertRaises(LookupError) as raised:
                    probe.GetModuleGlobal(site)
                self.assertIs(raised.exception, error)
        Collider.armed = False
        self.assertEqual(probe.module_dict_version(), version)
        for site in JSON_SITES:
            self.assertIs(probe.GetModuleGlobal(site), value)

    def test_results_are_new_references(self):
        value = probe.json = object()
        builtin_value = builtins.MyJSONEncoder = object()
        before = sys.getrefcount(value), sys.getrefcount(builtin_value)
        for round_ in range(1000):
            probe.GetModuleGlobal(4)       # the cached path
            probe.unrelated = round_       # a change: the next use refreshes
            probe.GetModuleGlobal(5)
            probe.GetModuleGlobal(6)       # the builtins path
        del probe.unrelated
        self.assertEqual((sys.getrefcount(value), sys.getrefcount(builtin_value)), before)


class BuiltinNameTest(unittest.TestCase):
    """GetBuiltinName asks the builtins module object, through a module-level
    __getattr__ too, and turns only an AttributeError into the NameError."""

    def test_found_and_missing(self):
        self.assertIs(probe.GetBuiltinName("len"), len)
        with self.assertRaises(NameError) as raised:
            probe.GetBuiltinName("no_such_builtin")
        self.assertEqual(str(raised.exception), not_defined("no_such_builtin"))
        self.assertIsNone(raised.exception.__context__)

    def test_module_getattr_hook(self):
        other = KeyError("hook failed")

        class Missing(AttributeError):
            pass
        provided = object()

        def hook(name):
            if name == "provided":
                return provided
            if name == "other":
                raise other
            raise Missing(name)
        builtins.__getattr__ = hook
        self.addCleanup(delattr, builtins, "__getattr__")
        self.assertIs(probe.GetBuiltinName("provided"), provided)
        with self.assertRaises(NameError) as raised:
            probe.GetBuiltinName("missing")
        self.assertEqual(str(raised.exception), not_defined("missing"))
        with self.assertRaises(KeyError) as raised:
            probe.GetBuiltinName("other")
        self.assertIs(raised.exception, other)

    def test_site_passes_a_hook_error_unchanged(self):
        other = KeyError("hook failed")

        def hook(name):
            raise other
        builtins.__getattr__ = hook
        self.addCleanup(delattr, builtins, "__getattr__")
        LookupCase.unbind_all()
        with self.assertRaises(KeyError) as raised:
            probe.GetModuleGlobal(6)
        self.assertIs(raised.exception, other)


class ImportTest(unittest.TestCase):
    """ImportModule: an absolute import with the given from-list, or an empty
    one; ImportFrom: a missing name is an ImportError."""

    PACKAGE = "runtime_probe_package"

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp()
        package = os.path.join(cls.directory, cls.PACKAGE)
        os.mkdir(package)
        files = {"__init__.py": "", "sub.py": "", "listed.py": "",
                 "broken.py": "raise ZeroDivisionError('broken on import')"}
        for name, text in files.items():
            with open(os.path.join(package, name), "w") as file:
                file.write(text)
        sys.path.insert(0, cls.directory)

    @classmethod
    def tearDownClass(cls):
        sys.path.remove(cls.directory)
        for name in list(sys.modules):
            if name.split(".")[0] == cls.PACKAGE:
                del sys.modules[name]
        shutil.rmtree(cls.directory)

    def test_import_module(self):
        import json
        self.assertIs(probe.ImportModule("json"), json)
        package = probe.ImportModule(self.PACKAGE + ".sub")
        self.assertIs(package, sys.modules[self.PACKAGE])
        self.assertIn(self.PACKAGE + ".sub", sys.modules)
        self.assertIs(probe.ImportModule(self.PACKAGE + ".sub", []), package)
        # A from-list reaches the host, which imports the names it lists.
        self.assertNotIn(self.PACKAGE + ".listed", sys.modules)
        self.assertIs(probe.ImportModule(self.PACKAGE, ["listed"]), package)
        self.assertIn(self.PACKAGE + ".listed", sys.modules)
        self.assertIs(probe.ImportModule(self.PACKAGE + ".sub", ["anything"]),
                      sys.modules[self.PACKAGE + ".sub"])

    def test_import_errors_are_the_hosts(self):
        with self.assertRaises(ModuleNotFoundError) as raised:
            probe.ImportModule("runtime_probe_missing")
        self.assertEqual(str(raised.exception), "No module named 'runtime_probe_missing'")
        with self.assertRaises(ZeroDivisionError) as raised:
            probe.ImportModule(self.PACKAGE + ".broken")
        self.assertEqual(str(raised.exception), "broken on import")

    def test_nothing_is_leaked_or_released_twice(self):
        from_list = ["sub"]
        before = sys.getrefcount(from_list)
        for _ in range(1000):
            probe.ImportModule(self.PACKAGE, from_list)
        self.assertEqual(sys.getrefcount(from_list), before)
        self.assertEqual(from_list, ["sub"])
        # The stand-in from-list and the locals dict are released each time.
        gc.collect()
        before = len(gc.get_objects())
        for _ in range(1000):
            probe.ImportModule(self.PACKAGE)
        gc.collect()
        self.assertLess(len(gc.get_objects()) - before, 100)

    def test_import_from(self):
        import decimal
        self.assertIs(probe.ImportFrom(decimal, "Decimal"), decimal.Decimal)

        class Missing(AttributeError):
            pass
        other = KeyError("attribute hook failed")

        class Hooked:
            def __getattr__(self, name):
                if name == "other":
                    raise other
                raise Missing(name)
        for label, source in (("module", types.ModuleType("empty")),
                              ("attribute error subclass", Hooked())):
            with self.subTest(label):
                with self.assertRaises(ImportError) as raised:
                    probe.ImportFrom(source, "Decimal")
                self.assertIs(type(raised.exception), ImportError)
                self.assertEqual(str(raised.exception), "cannot import name Decimal")
                self.assertIsNone(raised.exception.__context__)
                self.assertIsNone(raised.exception.__cause__)
        with self.assertRaises(KeyError) as raised:
            probe.ImportFrom(Hooked(), "other")
        self.assertIs(raised.exception, other)

    def test_import_from_failures_leak_nothing(self):
        source = types.ModuleType("empty")
        name = "".join(["Deci", "mal"])

        def attempt():
            try:
                probe.ImportFrom(source, name)
            except ImportError:
                pass
        attempt()  # the host's type attribute cache keeps the last name looked up
        before = sys.getrefcount(source), sys.getrefcount(name)
        for _ in range(1000):
            attempt()
        self.assertEqual((sys.getrefcount(source), sys.getrefcount(name)), before)


if __name__ == "__main__":
    unittest.main()
