"""pip installs the module into a new virtual environment from the sources.

The install runs `python -m pip install --no-index <source tree>` in a fresh
venv of the interpreter under test, with no package index, on a copy of the
working tree (so the install writes nothing into it) that also holds a stale,
unloadable module file: the installed module must be built from the sources.
It is then imported from outside the source tree, alone and beside an
application's own Vornlex package.
"""
import json
import os
import re
import shutil
import subprocess
import sysconfig
import tempfile
import textwrap
import unittest

from support import PYTHON, SANITIZED

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
# How an application's regular package lets other portions of it be found.
EXTEND_PATH = '__path__ = __import__("pkgutil").extend_path(__path__, __name__)\n'


def copy_ignore(directory, names):
    """Leaves out version control and build output: a fresh clone has none."""
    left_out = {name for name in names if name == "__pycache__"}
    if os.path.samefile(directory, REPO):
        left_out.update(name for name in names
                        if name in (".git", "dist") or name.startswith("build")
                        or name.endswith(".egg-info"))
    return left_out


def clean_env():
    """The environment minus what would let the children find the module
    (or other packages) anywhere but in the venv."""
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("PYTHON", "PIP_", "VIRTUAL_ENV", "__PYVENV"))}
    env.update(PYTHONNOUSERSITE="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1",
               PIP_NO_CACHE_DIR="1")
    return env


def run(command, cwd, timeout=900):
    return subprocess.run(command, cwd=cwd, env=clean_env(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=timeout)


@unittest.skipIf(SANITIZED, "the plain run covers installing; the build is the same")
class PipInstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vornlex-install-")
        cls.source = os.path.join(cls.tmp, "source")
        shutil.copytree(REPO, cls.source, ignore=copy_ignore)
        # A leftover module file in the package directory, as an in-tree build
        # leaves one; this one cannot even be loaded.
        stale = os.path.join(cls.source, "Vornlex", "helper", "_json" + EXT_SUFFIX)
        with open(stale, "wb") as handle:
            handle.write(b"stale build output, not a library\n")
        venv = os.path.join(cls.tmp, "venv")
        cls.venv_python = os.path.join(venv, "bin", "python")
        made = run([PYTHON, "-m", "venv", venv], cwd=cls.tmp, timeout=300)
        cls.venv_output = made.stdout if made.returncode else None
        cls.pip = None
        if made.returncode == 0:
            cls.pip = run([cls.venv_python, "-m", "pip", "install", "--no-index", cls.source],
                          cwd=cls.tmp)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def require_installed(self):
        self.assertIsNone(self.venv_output, "venv creation failed:\n%s" % self.venv_output)
        self.assertEqual(self.pip.returncode, 0, "pip failed:\n%s" % self.pip.stdout)

    def venv_run(self, code, cwd):
        done = run([self.venv_python, "-c", textwrap.dedent(code)], cwd=cwd, timeout=300)
        self.assertEqual(done.returncode, 0, "child failed:\n%s" % done.stdout)
        return done.stdout

    def site_packages(self):
        out = self.venv_run("import sysconfig; print(sysconfig.get_paths()['platlib'])", self.tmp)
        return os.path.realpath(out.strip())

    def test_pip_installs_without_an_index(self):
        self.require_installed()
        self.assertIsNone(re.search(r"^\s*(Collecting|Downloading)\b", self.pip.stdout, re.M),
                          self.pip.stdout)
        self.assertIn("Successfully installed Vornlex-helper-json", self.pip.stdout)

    def test_installs_only_namespace_portions(self):
        # No __init__.py of Vornlex or Vornlex.helper: an application's own
        # package files are never overwritten, nor removed by an uninstall.
        self.require_installed()
        site_packages = self.site_packages()
        installed = {os.path.relpath(os.path.join(directory, name), site_packages)
                     for directory, _, names in os.walk(os.path.join(site_packages, "Vornlex"))
                     for name in names}
        self.assertEqual(installed, {"Vornlex/helper/" + name
                                     for name in ("_json" + EXT_SUFFIX, "_json.pyi", "py.typed")})
        # pip's record of the distribution, which an uninstall removes, is
        # exactly those files.
        shown = run([self.venv_python, "-m", "pip", "show", "--files", "Vornlex-helper-json"],
                    cwd=self.tmp, timeout=300)
        self.assertEqual(shown.returncode, 0, shown.stdout)
        files = shown.stdout.partition("\nFiles:\n")[2].split()
        self.assertEqual({path for path in files if path.startswith("Vornlex/")}, installed)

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
                out = self.venv_run("""\
                    import json
                    from decimal import Decimal
                    import Vornlex.helper._json as module
                    try:
                        import Vornlex.app
                        app = Vornlex.app.NAME
                    except ImportError:
                        app = None
                    print(json.dumps([module.__file__, module.Json.encode(Decimal("1.10")), app]))
                    """, app)
                module_file, encoded, app_name = json.loads(out)
                self.assertEqual(os.path.dirname(os.path.realpath(module_file)),
                                 os.path.join(site_packages, "Vornlex", "helper"))
                self.assertEqual(encoded, "1.10")
                self.assertEqual(app_name, "app" if files else None)


if __name__ == "__main__":
    unittest.main()
