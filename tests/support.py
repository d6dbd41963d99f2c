"""What the tests share: running a snippet in a fresh interpreter.

Module state is process-wide and a failed import leaves some of it behind, so
import-time and failure-path cases run in a new interpreter process each.
The test run puts the package root and the probe module on PYTHONPATH; the
child inherits that environment (and, in the sanitizer build, the preload).
"""
import os
import subprocess
import sys
import textwrap

PYTHON = os.environ.get("VORNLEX_PYTHON") or sys.executable
SANITIZED = bool(os.environ.get("VORNLEX_SANITIZED"))


def run_fresh(code, env=None, timeout=300, args=()):
    """Runs code in a new interpreter; returns the CompletedProcess (text)."""
    child_env = dict(os.environ)
    if env:
        child_env.update(env)
    return subprocess.run(
        [PYTHON, "-c", textwrap.dedent(code), *args],
        env=child_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        universal_newlines=True, timeout=timeout)


def check_fresh(testcase, code, env=None, timeout=300):
    """Runs code in a new interpreter, fails the test unless it exits 0, and
    returns its standard output."""
    done = run_fresh(code, env=env, timeout=timeout)
    testcase.assertEqual(done.returncode, 0,
                         "child failed:\n--- stdout\n%s\n--- stderr\n%s" % (done.stdout, done.stderr))
    return done.stdout
