"""pip installs the module from the sources, and builds a wheel of it.

Both run in fresh venvs of the interpreter under test, with no package index,
on a copy of the working tree in a directory whose name has a space (so that
nothing is written into the tree), which also holds a stale, unloadable module
file: what is installed must be built from the sources. `pip install
--no-index <tree>` is then imported from outside the tree, alone and beside an
application's own Vornlex package; `pip wheel --no-index <tree>` must give a
correct wheel for this interpreter, which installs into another fresh venv.
"""
import base64
import csv
import hashlib
import io
import json
import os
import re
import shutil
import struct
import sys
import sysconfig
import tempfile
import textwrap
import unittest
import zipfile

from support import PYTHON, REPO, SANITIZED, copy_ignore, program, run_clean

EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
# How an application's regular package lets other portions of it be found.
EXTEND_PATH = '__path__ = __import__("pkgutil").extend_path(__path__, __name__)\n'


def elf_sections(path):
    """The section names of an ELF file (32- or 64-bit, either byte order)."""
    with open(path, "rb") as handle:
        data = handle.read()
    if data[:4] != b"\x7fELF":
        raise AssertionError("%s is not an ELF file" % path)
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x3A)
        header = order + "I20xQQ"   # name, then offset and size after type, flags, address
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x2E)
        header = order + "I12xII"
    sections = [struct.unpack_from(header, data, shoff + index * shentsize)
                for index in range(shnum)]
    _, names_offset, names_size = sections[shstrndx]
    names = data[names_offset:names_offset + names_size]
    return {names[name:names.index(b"\0", name)].decode() for name, _, _ in sections}


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


TAG_ABI = "cp" + sysconfig.get_config_var("SOABI").split("-")[1]
WHEEL_TAG = "cp%d%d-%s-%s" % (sys.version_info[0], sys.version_info[1], TAG_ABI,
                              sysconfig.get_platform().replace("-", "_").replace(".", "_"))
PACKAGE_FILES = {"Vornlex/helper/" + name for name in ("_json" + EXT_SUFFIX, "_json.pyi", "py.typed")}


@unittest.skipIf(SANITIZED, "the plain run covers installing; the build is the same")
class PipInstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vornlex-install-")
        cls.source = os.path.join(cls.tmp, "source tree")
        shutil.copytree(REPO, cls.source, ignore=copy_ignore)
        # A leftover module file in the package directory, as an in-tree build
        # leaves one; this one cannot even be loaded.
        stale = os.path.join(cls.source, "Vornlex", "helper", "_json" + EXT_SUFFIX)
        with open(stale, "wb") as handle:
            handle.write(b"stale build output, not a library\n")
        cls.venv_python, cls.venv_output = cls.make_venv("venv")
        cls.pip = None
        if cls.venv_output is None:
            cls.pip = run_clean([cls.venv_python, "-m", "pip", "install", "--no-index", cls.source],
                          cwd=cls.tmp)

    @classmethod
    def make_venv(cls, name):
        """A fresh venv: its interpreter, and the output of a failed creation."""
        venv = os.path.join(cls.tmp, name)
        made = run_clean([PYTHON, "-m", "venv", venv], cwd=cls.tmp, timeout=300)
        return os.path.join(venv, "bin", "python"), made.stdout if made.returncode else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def require_installed(self):
        self.assertIsNone(self.venv_output, "venv creation failed:\n%s" % self.venv_output)
        self.assertEqual(self.pip.returncode, 0, "pip failed:\n%s" % self.pip.stdout)

    def venv_run(self, code, cwd, python=None):
        done = run_clean([python or self.venv_python, "-c", textwrap.dedent(code)], cwd=cwd, timeout=300)
        self.assertEqual(done.returncode, 0, "child failed:\n%s" % done.stdout)
        return done.stdout

    def site_packages(self, python=None):
        out = self.venv_run("import sysconfig; print(sysconfig.get_paths()['platlib'])",
                            self.tmp, python)
        return os.path.realpath(out.strip())

    def installed_files(self, site_packages):
        return {os.path.relpath(os.path.join(directory, name), site_packages)
                for directory, _, names in os.walk(os.path.join(site_packages, "Vornlex"))
                for name in names}

    def imports_from(self, directory, python=None):
        """Imports the module in a child started in directory; returns the
        module's file, Json.encode(Decimal("1.10")) and the application's
        Vornlex.app.NAME (None without one)."""
        done = run_clean([python or self.venv_python, program("install_imports_from"), directory],
                         cwd=directory, timeout=300)
        self.assertEqual(done.returncode, 0, "child failed:\n%s" % done.stdout)
        return json.loads(done.stdout)

    def test_pip_installs_without_an_index(self):
        self.require_installed()
        self.assertIsNone(re.search(r"^\s*(Collecting|Downloading)\b", self.pip.stdout, re.M),
                          self.pip.stdout)
        self.assertIn("Successfully installed Vornlex-helper-json", self.pip.stdout)

    def test_pip_show_gives_the_metadata(self):
        self.require_installed()
        done = run_clean([self.venv_python, "-m", "pip", "show", "Vornlex-helper-json"],
                         cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stdout)
        shown = dict(line.split(": ", 1) for line in done.stdout.splitlines() if ": " in line)
        self.assertEqual({key: shown.get(key) for key in ("Name", "Summary", "Author")},
                         {"Name": "Vornlex-helper-json", "Author": "Morv",
                          "Summary": "JSON helpers for Vornlex: a compiled CPython extension module"})
        metadata = json.loads(self.venv_run("""\
            import json
            from importlib.metadata import metadata
            fields = metadata("Vornlex-helper-json")
            print(json.dumps([fields["Requires-Python"], fields.get_payload()]))
            """, self.tmp))
        with open(os.path.join(REPO, "README.md"), encoding="utf-8") as readme:
            self.assertEqual(metadata, [">=3.8, <3.14", readme.read()])

    def test_installs_only_namespace_portions(self):
        # No __init__.py of Vornlex or Vornlex.helper: an application's own
        # package files are never overwritten, nor removed by an uninstall.
        self.require_installed()
        installed = self.installed_files(self.site_packages())
        self.assertEqual(installed, PACKAGE_FILES)
        # pip's record of the distribution, which an uninstall removes, is
        # exactly those files.
        shown = run_clean([self.venv_python, "-m", "pip", "show", "--files", "Vornlex-helper-json"],
                    cwd=self.tmp, timeout=300)
        self.assertEqual(shown.returncode, 0, shown.stdout)
        files = shown.stdout.partition("\nFiles:\n")[2].split()
        self.assertEqual({path for path in files if path.startswith("Vornlex/")}, installed)

    def test_installed_library_has_no_debug_information(self):
        # The test builds keep theirs, which shows that the check sees it.
        self.require_installed()
        import Vornlex.helper._json as under_test
        self.assertIn(".debug_info", elf_sections(under_test.__file__))
        library = os.path.join(self.site_packages(), "Vornlex", "helper", "_json" + EXT_SUFFIX)
        self.assertNotIn(".debug_info", elf_sections(library))

    def test_imports_and_encodes_from_outside_the_tree(self):
        self.require_installed()
        site_packages = self.site_packages()
        layouts = {
            "alone": {},
            "beside an application's namespace package": {
                "Vornlex/app.py": "NAME = 'app'\n"},
            "beside an application's regular packages": {
                "Vornlex/__init__.py": EXTEND_PATH,
                "Vornlex/app.py": "NAME = 'app'\n",
                "Vornlex/helper/__init__.py": EXTEND_PATH},
        }
        for layout, files in layouts.items():
            with self.subTest(layout=layout):
                app = tempfile.mkdtemp(dir=self.tmp)
                for path, text in files.items():
                    os.makedirs(os.path.dirname(os.path.join(app, path)), exist_ok=True)
                    with open(os.path.join(app, path), "w") as handle:
                        handle.write(text)
                module_file, encoded, app_name = self.imports_from(app)
                self.assertEqual(os.path.dirname(os.path.realpath(module_file)),
                                 os.path.join(site_packages, "Vornlex", "helper"))
                self.assertEqual(encoded, "1.10")
                self.assertEqual(app_name, "app" if files else None)

    def test_editable_install_is_refused_without_installing(self):
        # The module is compiled: there is no editable form of it, and pip
        # says so before building anything.
        python, failed = self.make_venv("venv-editable")
        self.assertIsNone(failed, failed)
        done = run_clean([python, "-m", "pip", "install", "--no-index", "-e", self.source], cwd=self.tmp)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertIn("build_editable", done.stdout)
        self.assertEqual(self.installed_files(self.site_packages(python)), set())

    def test_wheel_is_correct_and_installs_into_a_fresh_venv(self):
        self.require_installed()
        wheels = os.path.join(self.tmp, "wheels")
        done = run_clean([self.venv_python, "-m", "pip", "wheel", "--no-index",
                    "-w", wheels, self.source], cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stdout)
        names = os.listdir(wheels)
        self.assertEqual(names, ["Vornlex_helper_json-0.1.0-%s.whl" % WHEEL_TAG])
        wheel_file = os.path.join(wheels, names[0])
        dist_info = "Vornlex_helper_json-0.1.0.dist-info/"
        with zipfile.ZipFile(wheel_file) as wheel:
            members = {name: wheel.read(name) for name in wheel.namelist()}
        self.assertEqual(set(members), PACKAGE_FILES | {dist_info + name for name in
                                                        ("METADATA", "WHEEL", "RECORD")})
        with self.subTest(part="RECORD"):
            rows = list(csv.reader(io.StringIO(members[dist_info + "RECORD"].decode())))
            self.assertEqual(sorted(row[0] for row in rows), sorted(members))
            for path, digest, size in rows:
                expected = ("", "") if path == dist_info + "RECORD" else (
                    record_hash(members[path]), str(len(members[path])))
                self.assertEqual((digest, size), expected, path)
        with self.subTest(part="WHEEL and METADATA"):
            wheel_info = members[dist_info + "WHEEL"].decode().splitlines()
            self.assertIn("Tag: " + WHEEL_TAG, wheel_info)
            self.assertIn("Root-Is-Purelib: false", wheel_info)
            self.assertIn("Wheel-Version: 1.0", wheel_info)
            metadata = members[dist_info + "METADATA"].decode().partition("\n\n")[0].splitlines()
            for line in ("Metadata-Version: 2.1", "Name: Vornlex-helper-json", "Version: 0.1.0"):
                self.assertIn(line, metadata)
        with self.subTest(part="stub"):
            with open(os.path.join(REPO, "Vornlex", "helper", "_json.pyi"), "rb") as stub:
                self.assertEqual(members["Vornlex/helper/_json.pyi"], stub.read())
        python, failed = self.make_venv("venv-wheel")
        self.assertIsNone(failed, failed)
        done = run_clean([python, "-m", "pip", "install", "--no-index", wheel_file], cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stdout)
        site_packages = self.site_packages(python)
        self.assertEqual(self.installed_files(site_packages), PACKAGE_FILES)
        module_file, encoded, _ = self.imports_from(tempfile.mkdtemp(dir=self.tmp), python)
        self.assertEqual(os.path.dirname(os.path.realpath(module_file)),
                         os.path.join(site_packages, "Vornlex", "helper"))
        self.assertEqual(encoded, "1.10")


if __name__ == "__main__":
    unittest.main()
