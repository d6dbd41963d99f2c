"""A fresh copy of the tree, set up as a new user would set it up.

The copy sits in a directory whose path has a space. The interpreter under
test is reached first only through a launcher script on PATH (as pyenv's
shims are): scripts/run.sh must build with the interpreter itself and the
version-warning, build and memcheck tests must pass in that tree. Then, with
pyenv's version set to another series (so that pyenv's own python3.8 shim
answers "command not found"; without pyenv, through the launcher), the
README's commands run as written. Last,
the build tree follows a changed PYTHON and says what to do when its
interpreter is gone.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import PYTHON, REPO, SANITIZED, copy_ignore, run_clean

SERIES = "%d.%d" % sys.version_info[:2]
# The README's commands run the oldest series the machine has.
README_SERIES = run_clean([os.path.join(REPO, "scripts", "find_python.sh"), "--default"],
                          cwd=REPO).stdout.split(" ")[0]


def real_executable(python):
    return subprocess.run([python, "-c", "import sys; print(sys.executable)"],
                          stdout=subprocess.PIPE, universal_newlines=True,
                          check=True).stdout.strip()


def readme_blocks(heading):
    """The indented command blocks of the README section under heading."""
    with open(os.path.join(REPO, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = text[text.index("\n" + heading + "\n"):]
    end = section.find("\n## ", 1)
    if end >= 0:
        section = section[:end]
    return ["".join(line[4:] for line in block.splitlines(True))
            for block in re.findall(r"\n\n((?:    .*\n)+)", section)]


def other_pyenv_version():
    """An installed pyenv version of another series than the README's, or None."""
    pyenv = shutil.which("pyenv")
    if not pyenv:
        return None
    versions = subprocess.run([pyenv, "versions", "--bare"], stdout=subprocess.PIPE,
                              universal_newlines=True).stdout.split()
    others = [v for v in versions if re.match(r"3\.\d+\.\d+$", v)
              and not v.startswith(README_SERIES + ".")]
    return others[-1] if others else None


def cached_interpreter(tree):
    with open(os.path.join(tree, "CMakeCache.txt")) as cache:
        return re.search(r"^HOST_PYTHON:FILEPATH=(.*)$", cache.read(), re.M).group(1)


@unittest.skipIf(SANITIZED, "the plain run covers the set-up; the build is the same")
class FreshCheckoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vornlex-fresh-")
        cls.tree = os.path.join(cls.tmp, "fresh checkout", "Vornlex helper")
        shutil.copytree(REPO, cls.tree, ignore=copy_ignore)
        cls.python = real_executable(PYTHON)
        launchers = os.path.join(cls.tmp, "launcher bin")
        os.makedirs(launchers)
        cls.launcher = os.path.join(launchers, "python" + SERIES)
        with open(cls.launcher, "w") as script:
            script.write('#!/bin/sh\nexec "%s" "$@"\n' % cls.python.replace('"', '\\"'))
        os.chmod(cls.launcher, 0o755)
        cls.launcher_path = {"PATH": launchers + os.pathsep + os.environ.get("PATH", "")}
        cls.build = os.path.join(cls.tree, "build", "py" + SERIES)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_in_tree(self, command, env=None, cwd=None, timeout=900):
        done = run_clean(command, cwd=cwd or self.tree, env=env, timeout=timeout)
        self.assertEqual(done.returncode, 0, "%s failed:\n%s" % (command, done.stdout[-6000:]))
        return done.stdout

    def test_1_launcher_on_path_builds_and_tests_with_the_interpreter_itself(self):
        out = self.run_in_tree(["scripts/run.sh", SERIES], env=self.launcher_path)
        self.assertIn("module: Vornlex.helper._json", out)
        self.assertIn("Python %s: %s\n" % (SERIES, self.python), out)
        self.assertEqual(cached_interpreter(self.build), self.python)
        # The tests that preload a library, check the build they run on and
        # run the interpreter under valgrind, in this tree.
        out = self.run_in_tree(["ctest", "--output-on-failure", "-R",
                                "^test_(loading|build|valgrind)$"],
                               env=self.launcher_path, cwd=self.build)
        self.assertIn("100% tests passed, 0 tests failed out of 3", out)

    def test_2_readme_commands_work_as_written(self):
        if SERIES != README_SERIES:
            self.skipTest("the README's commands use Python %s" % README_SERIES)
        other = other_pyenv_version()
        if other is None:
            # No pyenv: the interpreter is reached through the launcher alone.
            env = self.launcher_path
        else:
            env = {"PYENV_VERSION": other}
            shim = run_clean(["bash", "-c", "python%s -c pass" % README_SERIES],
                             cwd=self.tmp, env=env)
            self.assertNotEqual(shim.returncode, 0, "python%s on PATH still runs" % README_SERIES)
        commands, import_command = readme_blocks("## The two commands")[:2]
        install = readme_blocks("## Install")[0]
        # scripts/test.sh is left out: this test runs inside it.
        script = "set -e\n%s%s%s" % (
            "".join(line for line in commands.splitlines(True) if "scripts/test.sh" not in line),
            import_command, install)
        self.assertIn("pip install --no-index .", script)
        out = self.run_in_tree(["bash", "-c", script], env=env)
        self.assertIn("module: Vornlex.helper._json", out)
        self.assertIn("Successfully installed Vornlex-helper-json", out)
        # Elsewhere the installed module is imported; in the tree's root the
        # tree's own build, and the installed one once that is gone.
        venv_python = os.path.join(self.tree, "venv", "bin", "python")
        installed = os.path.realpath(os.path.join(self.tree, "venv")) + os.sep
        in_tree = os.path.realpath(os.path.join(self.tree, "Vornlex", "helper")) + os.sep
        import_code = "import Vornlex.helper._json as m; print(m.__file__)"
        for cwd, expected in ((self.tmp, installed), (self.tree, in_tree)):
            module_file = self.run_in_tree([venv_python, "-c", import_code], cwd=cwd).strip()
            self.assertTrue(os.path.realpath(module_file).startswith(expected), module_file)
        os.remove(module_file)
        module_file = self.run_in_tree([venv_python, "-c", import_code]).strip()
        self.assertTrue(os.path.realpath(module_file).startswith(installed), module_file)

    def test_3_changed_interpreter_reconfigures(self):
        scratch = os.path.join(self.tmp, "changed interpreter")
        venv = os.path.join(scratch, "venv")
        self.run_in_tree([self.python, "-m", "venv", "--without-pip", venv])
        venv_python = os.path.join(venv, "bin", "python")
        tree = os.path.join(scratch, "tree")
        configure = ["cmake", "-S", self.tree, "-B", tree, "-DVORNLEX_TESTS=OFF"]
        self.run_in_tree(configure + ["-DPYTHON=" + self.launcher])
        self.assertEqual(cached_interpreter(tree), self.python)
        out = self.run_in_tree(configure, env={"PYTHON": venv_python})
        self.assertIn("Interpreter changed from %s" % self.python, out)
        self.assertEqual(cached_interpreter(tree), venv_python)
        shutil.rmtree(venv)
        done = run_clean(configure, cwd=self.tree)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertIn("no longer runs: configure again with -DPYTHON=<interpreter>",
                      " ".join(done.stdout.split()))


if __name__ == "__main__":
    unittest.main()
