"""What the tests share: running a snippet or a program of tests/programs in a
fresh interpreter, and the strict comparison and random nesting of plain JSON
data.

Module state is process-wide and a failed import leaves some of it behind, so
import-time and failure-path cases run in a new interpreter process each.
The test run puts the package root and the probe module on PYTHONPATH; the
child inherits that environment (and, in the sanitizer build, the preload).
"""
import ast
import contextlib
import decimal
import gc
import json
import os
import pathlib
import struct
import subprocess
import sys
import textwrap

PYTHON = os.environ.get("VORNLEX_PYTHON") or sys.executable
SANITIZED = bool(os.environ.get("VORNLEX_SANITIZED"))
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs")


def program(name):
    """The file of the child program tests/programs/<name>.py."""
    path = os.path.join(PROGRAMS, name + ".py")
    if not os.path.isfile(path):
        raise FileNotFoundError("no child program %s" % path)
    return path


def run_child(arguments, env=None, timeout=300):
    """Runs the interpreter with arguments in the test environment (plus env);
    returns the CompletedProcess (text)."""
    child_env = dict(os.environ)
    if env:
        child_env.update(env)
    return subprocess.run(
        [PYTHON, *arguments],
        env=child_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        universal_newlines=True, timeout=timeout)


def run_fresh(code, env=None, timeout=300):
    """Runs code in a new interpreter; returns the CompletedProcess (text)."""
    return run_child(["-c", textwrap.dedent(code)], env=env, timeout=timeout)


def run_program(name, *args, env=None, timeout=300):
    """Runs the program tests/programs/<name>.py with args (each made a str)
    in a new interpreter; returns the CompletedProcess (text)."""
    return run_child([program(name), *map(str, args)], env=env, timeout=timeout)


def check_done(testcase, done):
    """Fails the test unless the child exited 0; returns its standard output."""
    testcase.assertEqual(done.returncode, 0,
                         "child failed:\n--- stdout\n%s\n--- stderr\n%s" % (done.stdout, done.stderr))
    return done.stdout


def check_fresh(testcase, code, env=None, timeout=300):
    """Runs code in a new interpreter, fails the test unless it exits 0, and
    returns its standard output."""
    return check_done(testcase, run_fresh(code, env=env, timeout=timeout))


def check_program(testcase, name, *args, env=None, timeout=300):
    """Runs the program tests/programs/<name>.py with args in a new
    interpreter, fails the test unless it exits 0, and returns its standard
    output."""
    return check_done(testcase, run_program(name, *args, env=env, timeout=timeout))


def program_facts(testcase, name, *args, env=None):
    """Runs the program tests/programs/<name>.py with args like check_program;
    its last output line is a literal, which it returns."""
    out = check_program(testcase, name, *args, env=env)
    return ast.literal_eval(out.strip().splitlines()[-1])


def copy_ignore(directory, names):
    """Leaves out version control, build output and venvs: a fresh clone
    has none of them."""
    left_out = {name for name in names if name == "__pycache__" or name.endswith(".so")}
    if os.path.samefile(directory, REPO):
        left_out.update(name for name in names
                        if name in (".git", "dist", "venv") or name.startswith("build"))
    return left_out


def clean_env():
    """The environment minus what would let the children find the module
    (or other packages) anywhere but in the venv."""
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("PYTHON", "PIP_", "VIRTUAL_ENV", "__PYVENV", "VORNLEX_",
                                  "LD_PRELOAD"))}
    env.update(PYTHONNOUSERSITE="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1",
               PIP_NO_CACHE_DIR="1")
    return env


def run_clean(command, cwd, timeout=900, env=None):
    """Runs a command in the clean environment (plus env), output and errors
    together as text."""
    child_env = clean_env()
    child_env.update(env or {})
    return subprocess.run(command, cwd=cwd, env=child_env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=timeout)


# Where the host series itself answers before the module is reached.

def non_str_keyword_answer(function, module_answer, entries):
    """What a call of a bound method of the module's (a class method, or a
    method of an instance) spelled in Python with a non-str keyword name,
    f(**{1: 2}), raises and which entries of the module's it carries: from
    3.9 the host's method call rejects the names before the module's function
    is reached; before, the module's own binding answers with module_answer
    (a message naming function)."""
    if sys.version_info >= (3, 9):
        return "keywords must be strings", []
    return module_answer % function, entries


def same(a, b):
    """Equal in value and exact type at every node, floats to the bit (which
    tells -0.0 and NaNs apart), dict keys in the same order, and each list
    and dict tracked by the collector alike (a container it does not track
    is never collected when a cycle comes to run through it)."""
    if type(a) is not type(b):
        return False
    if type(a) in (dict, list) and gc.is_tracked(a) != gc.is_tracked(b):
        return False
    if type(a) is dict:
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if type(a) is list:
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if type(a) is float:
        return struct.pack("<d", a) == struct.pack("<d", b)
    return a == b



class ReferenceEncoder(json.JSONEncoder):
    """The hook in a few lines of Python: the pure twin of the module's."""

    def default(self, obj):
        for kind in (str, int, float, bool):
            if obj == kind:
                return str(obj)
        if isinstance(obj, pathlib.Path):
            return str(obj)
        if isinstance(obj, decimal.Decimal):
            return str(obj)
        return super().default(obj)


def reference_encode(obj):
    """Json.encode's round trip, with the pure twin as the hook."""
    return json.loads(json.dumps(obj, cls=ReferenceEncoder))

class AlwaysEqual:
    """Claims equality with everything, so the hook takes it for str itself."""

    __hash__ = object.__hash__

    def __eq__(self, other):
        return True

    def __str__(self):
        return "always equal"


class NestedValues:
    """Random nesting of dicts, lists and tuples around the scalars and keys
    that a subclass draws (scalar(), key(), and self.random)."""
    leaf_share = 0.4  # chance that a node below the top is a scalar
    max_size = 4

    def value(self, depth=0):
        pick = self.random.random()
        if depth >= 4 or pick < self.leaf_share:
            return self.scalar()
        size = self.random.randint(0, self.max_size)
        if pick < 0.65:
            return {self.key(): self.value(depth + 1) for _ in range(size)}
        if pick < 0.85:
            return [self.value(depth + 1) for _ in range(size)]
        return tuple(self.value(depth + 1) for _ in range(size))


@contextlib.contextmanager
def collections_calling(callback, threshold):
    """While it lasts, the collector runs after every `threshold` container
    allocations and calls callback(phase, info) at each collection."""
    saved = gc.get_threshold()
    gc.callbacks.append(callback)
    gc.set_threshold(threshold)
    try:
        yield
    finally:
        gc.set_threshold(*saved)
        gc.callbacks.remove(callback)
