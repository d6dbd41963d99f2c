"""The scripts' own logic, on this series as the newest (or only) one tested.

Which interpreters the search finds (with pyenv hidden, or a set of
interpreters in its place), the series and builds that the test command
plans for a series subset or an interpreter set, its summary and exit status
on a real run of a few tests in a fresh copy of the tree (a file whose cases
are all skipped included), every script's --help, and the message when a
tool is missing and cannot be installed.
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
# A supported series other than this one.
OTHER = "3.9" if SERIES == "3.8" else "3.8"
# Each command a user runs, and what its usage shows.
SCRIPTS = [("scripts/" + name, "scripts/" + name + " ")
           for name in ("run.sh", "test.sh", "python.sh", "bench.sh", "find_python.sh")]
SCRIPTS.append((".ci/run", "scripts/test.sh [--plan]"))


def executable_of(python):
    return subprocess.run([python, "-c", "import sys; print(sys.executable)"],
                          stdout=subprocess.PIPE, universal_newlines=True,
                          check=True).stdout.strip()


THIS = executable_of(PYTHON)


def script(name, *arguments, env=None, cwd=REPO):
    return run_clean([os.path.join(cwd, "scripts", name)] + list(arguments), cwd=cwd, env=env)


def found_on_this_machine():
    """{series: executable} that the search finds here."""
    done = script("find_python.sh", "--list")
    return dict(line.split(" ", 1) for line in done.stdout.splitlines())


def older_series(found):
    """The series found here that are older than this one, oldest first."""
    def key(series):
        return tuple(int(part) for part in series.split("."))
    return sorted((s for s in found if key(s) < key(SERIES)), key=key)


@unittest.skipIf(SANITIZED, "the plain run covers the scripts; they do not change with the build")
class DiscoveryTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vornlex-scripts-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def launcher(self, name, body):
        directory = os.path.join(self.tmp, "bin")
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, name)
        with open(path, "w") as out:
            out.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)
        return path

    def test_an_interpreter_set_replaces_the_search(self):
        broken = self.launcher("python3.99", "echo 'not a Python'")
        cases = [
            # (VORNLEX_PYTHONS, --list output)
            ("%s /bin/false %s" % (PYTHON, broken), "%s %s\n" % (SERIES, THIS)),
            ("", ""),
        ]
        for pythons, listed in cases:
            with self.subTest(pythons=pythons):
                done = script("find_python.sh", "--list", env={"VORNLEX_PYTHONS": pythons})
                self.assertEqual((done.returncode, done.stdout), (0, listed))
        done = script("find_python.sh", "--default", env={"VORNLEX_PYTHONS": broken})
        self.assertEqual(done.returncode, 1)
        self.assertIn("No Python 3.8, 3.9, 3.10, 3.11, 3.12, 3.13 among VORNLEX_PYTHONS", done.stdout)

    def test_a_launcher_on_a_path_without_pyenv_is_resolved(self):
        launcher = self.launcher("python" + SERIES, 'exec "%s" "$@"' % THIS)
        path = os.pathsep.join([os.path.dirname(launcher), "/usr/bin", "/bin"])
        done = script("find_python.sh", "--series", SERIES, env={"PATH": path})
        self.assertEqual((done.returncode, done.stdout), (0, THIS + "\n"), done.stdout)
        # No pyenv on that PATH: the other series it finds are the system's.
        listed = script("find_python.sh", "--list", env={"PATH": path})
        self.assertEqual(listed.returncode, 0, listed.stdout)
        self.assertIn(SERIES + " " + THIS, listed.stdout.splitlines())
        for line in listed.stdout.splitlines():
            series, executable = line.split(" ", 1)
            if series != SERIES:
                self.assertTrue(executable.startswith(("/usr/", "/bin/")), line)

    def test_the_build_takes_the_interpreter_the_search_finds(self):
        tree = os.path.join(self.tmp, "tree")
        done = run_clean(["cmake", "-S", REPO, "-B", tree, "-DVORNLEX_TESTS=OFF"], cwd=self.tmp,
                         env={"VORNLEX_PYTHONS": "/bin/false " + PYTHON})
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("-- Python %s: %s (" % (SERIES, THIS), done.stdout)
        done = run_clean(["cmake", "-S", REPO, "-B", os.path.join(self.tmp, "none")],
                         cwd=self.tmp, env={"VORNLEX_PYTHONS": "/bin/false"})
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("among VORNLEX_PYTHONS", done.stdout)


@unittest.skipIf(SANITIZED, "the plain run covers the scripts; they do not change with the build")
class PlanTest(unittest.TestCase):
    """test.sh --plan: the series and builds a run would test."""

    def plan(self, env):
        done = script("test.sh", "--plan", env=env)
        return done.returncode, done.stdout.splitlines()

    def test_series_subsets_and_interpreter_sets(self):
        found = found_on_this_machine()
        older = older_series(found)
        oldest = older[:1]
        # This interpreter as the newest of a set with the older series found here.
        interpreters = " ".join([found[s] for s in older] + [PYTHON])
        cases = [
            # (environment, last line of the plan)
            ({"VORNLEX_PYTHONS": PYTHON},
             "testing Python %s; sanitizer build for %s" % (SERIES, SERIES)),
            ({"PYTHON": PYTHON}, "testing Python %s; sanitizer build for %s" % (SERIES, SERIES)),
            ({"VORNLEX_PYTHONS": interpreters},
             "testing Python %s; sanitizer build for %s"
             % (" ".join(older + [SERIES]), " ".join(oldest + [SERIES]))),
            ({"VORNLEX_PYTHONS": interpreters, "VORNLEX_SERIES": " ".join([SERIES] + oldest)},
             "testing Python %s; sanitizer build for %s"
             % (" ".join(oldest + [SERIES]), " ".join(oldest + [SERIES]))),
        ]
        for env, last in cases:
            with self.subTest(env=env):
                status, lines = self.plan(env)
                self.assertEqual(status, 0, lines)
                self.assertEqual(re.sub(r"; \d+ jobs$", "", lines[-1]), last)

    def test_what_cannot_run_is_refused_with_the_reason(self):
        cases = [
            ({"VORNLEX_PYTHONS": PYTHON, "VORNLEX_SERIES": "3.99"},
             "Python 3.99 is not supported: the module builds for 3.8, 3.9, 3.10, 3.11, 3.12, 3.13"),
            ({"VORNLEX_PYTHONS": PYTHON, "VORNLEX_SERIES": OTHER},
             "Python %s was asked for but is not on this machine (found: %s)" % (OTHER, SERIES)),
            ({"VORNLEX_PYTHONS": "/bin/false"},
             "No Python 3.8, 3.9, 3.10, 3.11, 3.12, 3.13 among VORNLEX_PYTHONS"),
            ({"PYTHON": "/bin/false"}, "PYTHON=/bin/false does not run a Python interpreter"),
        ]
        for env, message in cases:
            with self.subTest(env=env):
                status, lines = self.plan(env)
                self.assertEqual(status, 1, lines)
                self.assertIn(message, lines[-1])


@unittest.skipIf(SANITIZED, "the plain run covers the scripts; they do not change with the build")
class ArgumentsAndToolsTest(unittest.TestCase):
    def test_every_script_answers_help(self):
        for command, usage in SCRIPTS:
            with self.subTest(command=command):
                done = run_clean([os.path.join(REPO, command), "--help"], cwd=REPO,
                                 env={"VORNLEX_PYTHONS": PYTHON})
                self.assertEqual(done.returncode, 0, done.stdout)
                self.assertIn(usage, done.stdout)
                self.assertNotIn("Python found", done.stdout)  # nothing was run

    def test_a_missing_tool_that_cannot_be_installed_names_the_command(self):
        tmp = tempfile.mkdtemp(prefix="vornlex-tools-")
        self.addCleanup(shutil.rmtree, tmp, True)
        # Every command of the system's directories but cmake and apt-get.
        tools = os.path.join(tmp, "bin")
        os.makedirs(tools)
        for directory in ("/usr/local/bin", "/usr/bin", "/bin"):
            for name in os.listdir(directory) if os.path.isdir(directory) else ():
                target = os.path.join(tools, name)
                if name not in ("cmake", "apt-get") and not os.path.lexists(target):
                    os.symlink(os.path.join(directory, name), target)
        failing = os.path.join(tmp, "failing")
        os.makedirs(failing)
        with open(os.path.join(failing, "apt-get"), "w") as out:
            out.write("#!/bin/sh\necho 'E: Could not get lock' >&2\nexit 100\n")
        os.chmod(os.path.join(failing, "apt-get"), 0o755)
        root = os.getuid() == 0
        cases = [
            ("no apt-get", tools,
             'cmake missing: run "%sapt-get install cmake"' % ("" if root else "sudo ")),
        ]
        if root:
            cases.append(("apt-get fails", failing + os.pathsep + tools,
                          'cmake missing and the install failed (no network?): '
                          'run "apt-get install cmake"'))
        for what, path, message in cases:
            with self.subTest(what):
                done = script("run.sh", env={"PATH": path, "VORNLEX_PYTHONS": PYTHON})
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(message, done.stdout)
                self.assertNotIn("command not found", done.stdout)


@unittest.skipIf(SANITIZED, "the plain run covers the scripts; they do not change with the build")
class TestCommandTest(unittest.TestCase):
    """scripts/test.sh end to end in a fresh copy of the tree, for this
    interpreter alone (so both builds run for it), on a few tests."""

    # The report's own tests in both builds, and in the sanitizer build the
    # memcheck, whose cases are all skipped there.
    SELECTED = r"^(asan\.)?test_report_reading$|^asan\.test_valgrind$"

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vornlex-test-command-")
        cls.tree = os.path.join(cls.tmp, "tree")
        shutil.copytree(REPO, cls.tree, ignore=copy_ignore)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_tests(self, selected):
        done = script("test.sh", cwd=self.tree,
                      env={"VORNLEX_PYTHONS": PYTHON, "VORNLEX_TESTS": selected})
        return done.returncode, done.stdout.splitlines()

    def counts(self, line):
        return re.match(r"^(\S+): (\d+) passed, (\d+) failed, (\d+) skipped \(", line)

    def test_1_summary_and_status_of_a_passing_run(self):
        status, lines = self.run_tests(self.SELECTED)
        self.assertEqual(status, 0, "\n".join(lines))
        runs = {m.group(1): m.groups()[1:] for m in map(self.counts, lines) if m}
        self.assertEqual(set(runs), {"py" + SERIES, "py%s-asan" % SERIES})
        passed = int(runs["py" + SERIES][0])
        self.assertGreater(passed, 0)
        self.assertEqual(runs["py" + SERIES], (str(passed), "0", "0"))
        self.assertEqual(runs["py%s-asan" % SERIES], (str(passed), "0", "1"))
        self.assertEqual(lines[-3:], [
            "skipped, by reason:",
            "    1  valgrind cannot run with the sanitizer runtimes preloaded [py%s-asan]" % SERIES,
            "%d passed, 0 failed, 1 skipped" % (2 * passed)])

    def test_2_a_failing_case_fails_the_run_and_shows_its_output(self):
        with open(os.path.join(self.tree, "tests", "test_zz_seeded.py"), "w") as out:
            out.write("import unittest\n\n\nclass Seeded(unittest.TestCase):\n"
                      "    def test_fails(self):\n        self.fail('seeded failure')\n")
        status, lines = self.run_tests(r"^(asan\.)?test_zz_seeded$")
        self.assertEqual(status, 1, "\n".join(lines))
        self.assertIn("py%s: 0 passed, 1 failed, 0 skipped" % SERIES, "\n".join(lines))
        self.assertIn("AssertionError: seeded failure", lines)
        self.assertEqual(lines[-1], "0 passed, 2 failed, 0 skipped")


if __name__ == "__main__":
    unittest.main()
