"""The server of the allocation-failure sweeps (test_fault_memory): sets up
one operation once, then forks a child per position in which the allocator
refuses requests from that position on (or only that one request), and judges
each outcome.

Argument: a JSON request {"scenario": name, "single": bool,
"mode": "window" | "sweep", "positions": [...]}. In window mode it
prints {"window": the first start at which the operation has its unlimited
outcome}; in sweep mode {"problems": [[position, [problem, ...]], ...]} for
the positions given.
"""
import json, os, re, signal, sys
import _testcapi, pathlib, decimal, traceback, importlib.util
import Vornlex.helper
from decimal import Decimal
from pathlib import Path

REQUEST = json.loads(sys.argv[1])
SCENARIO = REQUEST["scenario"]
SINGLE = REQUEST["single"]
FILE = "Vornlex\\helper\\_json"
DEFAULT = "Vornlex.helper._json.MyJSONEncoder.default"
ENCODE = "Vornlex.helper._json.Json.encode"
SET_MESSAGE = "Object of type set is not JSON serializable"
SET_ENTRIES = [(re.escape(ENCODE), 31), (re.escape(DEFAULT), 24)]
LOCATION = r" \(build\\Vornlex\\helper\\_json:[1-9][0-9]*\)"

def mixed_value():
    return {"d": Decimal("1.10"), "p": Path("a/b"), "types": [str, int, float, bool],
            "plain": [1, 2.5, None, True, "s"], "pair": (1, 2), 7: {"n": Decimal("-0")}}

MIXED_EXPECTED = {"d": "1.10", "p": "a/b",
                  "types": ["<class 'str'>", "<class 'int'>", "<class 'float'>", "<class 'bool'>"],
                  "plain": [1, 2.5, None, True, "s"], "pair": [1, 2], "7": {"n": "-0"}}

def describe(exc):
    return "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))

def entries_match(exc, wanted):
    """The module's traceback entries are exactly wanted: (name pattern, line)."""
    got = [(f.name, f.lineno) for f in traceback.extract_tb(exc.__traceback__)
           if f.filename == FILE]
    return len(got) == len(wanted) and all(
        re.fullmatch(pattern, name) and line == want_line
        for (name, line), (pattern, want_line) in zip(got, wanted))

def check_module(m, problems, label):
    """The module works: round trip, hook, failing encode with its entries."""
    try:
        got = m.Json.encode(mixed_value())
        if got != MIXED_EXPECTED:
            problems.append("%s: encode gave %r" % (label, got))
        got = m.MyJSONEncoder().default(Decimal("1.10"))
        if got != "1.10":
            problems.append("%s: default gave %r" % (label, got))
        try:
            m.Json.encode({1, 2})
        except TypeError as e:
            if str(e) != SET_MESSAGE or not entries_match(e, SET_ENTRIES):
                problems.append("%s: failing encode gave\n%s" % (label, describe(e)))
        else:
            problems.append("%s: failing encode did not raise" % label)
        if sys.modules.get("Vornlex.helper._json") is not m:
            problems.append("%s: module table entry is not the module" % label)
    except BaseException as e:
        problems.append("%s: module check raised\n%s" % (label, describe(e)))

def prepare():
    """(operation, expected result, expected exception (type, message,
    entries) or None). The import's result is judged by check_module."""
    if SCENARIO.startswith("import"):
        # The path finders cache what they found, so that the window is the
        # loading of the module rather than the search for its file.
        importlib.util.find_spec("Vornlex.helper._json")
        if SCENARIO == "import_again":
            # A load that failed in the body has filled the module's state;
            # the load under the limit replaces all of it.
            real_json = sys.modules["json"]
            sys.modules["json"] = type(sys)("json")
            try:
                import Vornlex.helper._json
            except AttributeError:
                pass
            else:
                raise SystemExit("the first load did not fail")
            finally:
                sys.modules["json"] = real_json

        def load():
            import Vornlex.helper._json as m
            return m
        return load, None, None
    import Vornlex.helper._json as m
    enc = m.MyJSONEncoder()
    if SCENARIO.startswith("encode_mixed"):
        value = mixed_value()
        # The ABC caches hold what a Decimal's comparisons with the type
        # objects ask, as after any earlier comparison: the pass takes the
        # Decimals (with cold caches the call is a round trip).
        Decimal("1") == str
        if SCENARIO == "encode_mixed_warm":
            # The direct conversion's guards have checked the world already:
            # the window is the conversion itself.
            m.Json.encode(value)
        return (lambda: m.Json.encode(value)), MIXED_EXPECTED, None
    if SCENARIO == "default_decimal":
        d = Decimal("1.10")
        return (lambda: enc.default(d)), "1.10", None
    if SCENARIO.startswith("encode_set"):
        s = {1, 2}
        entries = SET_ENTRIES
        if SCENARIO == "encode_set_warm":
            # Traceback code objects and lookups are cached already.
            try:
                m.Json.encode(s)
            except TypeError:
                pass
        if SCENARIO == "encode_set_locations":
            sys.modules["cython_runtime"].cline_in_traceback = True
            entries = [(p + LOCATION, line) for p, line in SET_ENTRIES]
        return (lambda: m.Json.encode(s)), None, (TypeError, SET_MESSAGE, entries)
    if SCENARIO == "bind_count":
        return ((lambda: m.Json.encode(1, 2)), None,
                (TypeError, "encode() takes exactly 2 positional arguments (3 given)",
                 [(re.escape(ENCODE), 30)]))
    if SCENARIO == "bind_keyword":
        return ((lambda: enc.default(1, bogus=2)), None,
                (TypeError, "default() got an unexpected keyword argument 'bogus'",
                 [(re.escape(DEFAULT), 15)]))
    if SCENARIO == "function_attributes":
        # Reads that make their value on first use; nothing read them yet.
        f = m.MyJSONEncoder.__dict__["default"]
        def read():
            return (f.__name__, f.__dict__, f.__annotations__, f.__doc__,
                    f.__qualname__, f.__reduce__(), repr(f))
        expected = ("default", {}, {}, None, "MyJSONEncoder.default", "MyJSONEncoder.default",
                    "<cyfunction MyJSONEncoder.default at %#x>" % id(f))
        return read, expected, None
    raise SystemExit("unknown scenario %r" % SCENARIO)

OP, EXPECTED, EXPECTED_EXC = prepare()

def attempt(start):
    _testcapi.set_nomemory(start, start + 1 if SINGLE else 0)
    try:
        result = OP()
    except BaseException as e:
        _testcapi.remove_mem_hooks()
        return None, e
    _testcapi.remove_mem_hooks()
    return result, None

def chain(exc):
    seen, todo = [], [exc]
    while todo:
        e = todo.pop()
        if e is None or any(e is s for s in seen):
            continue
        seen.append(e)
        todo += [e.__cause__, e.__context__]
    return seen

def is_expected(exc):
    return (EXPECTED_EXC is not None and type(exc) is EXPECTED_EXC[0]
            and str(exc) == EXPECTED_EXC[1])

# From 3.11 the host itself reports some single failed requests as a null
# result without an exception: a built-in's argument-count error, or a
# Python function that raises, gives these in plain Python code too.
HOST_NULL_RESULT = re.compile(r"error return without exception set$"
                              r"|<function .*> returned NULL without setting an exception$")

def is_host_null_result(exc):
    return (SINGLE and sys.version_info >= (3, 11) and type(exc) is SystemError
            and HOST_NULL_RESULT.match(str(exc)) is not None)

def is_host_artifact(exc):
    """Outcomes that the host itself gives when one request fails: its
    PyErr_Format sets the exception without a value when the message cannot
    be made, and the import system's module lock reports a failed lock
    allocation as a RuntimeError."""
    if not SINGLE:
        return False
    if is_host_null_result(exc):
        return True
    if EXPECTED_EXC is not None and type(exc) is EXPECTED_EXC[0] and exc.args == ():
        return True
    return (SCENARIO.startswith("import") and type(exc) is RuntimeError
            and str(exc) == "can't allocate lock")

def judge(result, exc, problems):
    if exc is None:
        if SCENARIO.startswith("import"):
            check_module(result, problems, "import under the limit")
        elif EXPECTED_EXC is not None or result != EXPECTED:
            problems.append("returned %r" % (result,))
        return
    # Library code may have been handling exceptions of its own when memory
    # ran out, so the implicit context can hold anything; what comes out must
    # be a MemoryError or the operation's own exception, and no host check of
    # a native result may have fired on the way.
    if any(isinstance(e, SystemError) and not is_host_null_result(e) for e in chain(exc)):
        problems.append("SystemError in the chain:\n" + describe(exc))
    elif type(exc) is not MemoryError and not is_expected(exc) and not is_host_artifact(exc):
        problems.append("wrong exception:\n" + describe(exc))

def child(start):
    problems = []
    result, exc = attempt(start)
    judge(result, exc, problems)
    # The end of the window: the outcome that the operation has without any
    # limit, traceback entries included.
    if EXPECTED_EXC is None:
        clean = exc is None
    else:
        clean = is_expected(exc) and entries_match(exc, EXPECTED_EXC[2])
    failed_import = SCENARIO.startswith("import") and exc is not None
    del exc, result
    # The limit is lifted: the same operation must work again.
    if failed_import:
        try:
            import Vornlex.helper._json as m
        except BaseException as e:
            problems.append("retried import failed:\n" + describe(e))
        else:
            check_module(m, problems, "retried import")
    elif not SCENARIO.startswith("import"):
        try:
            again = OP()
        except BaseException as e:
            if not is_expected(e) or not entries_match(e, EXPECTED_EXC[2]):
                problems.append("operation afterwards raised:\n" + describe(e))
        else:
            if EXPECTED_EXC is not None or again != EXPECTED:
                problems.append("operation afterwards returned %r" % (again,))
    return {"clean": clean, "problems": problems}

def run_position(start):
    rfd, wfd = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(rfd)
        signal.alarm(120)
        try:
            verdict = child(start)
        except BaseException as e:
            verdict = {"clean": False, "problems": ["harness error:\n" + describe(e)]}
        os.write(wfd, json.dumps(verdict).encode())
        os._exit(0)
    os.close(wfd)
    data = b""
    while True:
        chunk = os.read(rfd, 1 << 16)
        if not chunk:
            break
        data += chunk
    os.close(rfd)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return {"clean": False, "problems": ["killed by signal %d" % os.WTERMSIG(status)]}
    if os.WEXITSTATUS(status) != 0 or not data:
        return {"clean": False, "problems": ["exit status %d" % os.WEXITSTATUS(status)]}
    return json.loads(data.decode())

if REQUEST["mode"] == "window":
    # Grow the start until the operation has its unlimited outcome, then
    # narrow down to the first such start.
    low, high = 0, 1
    while not run_position(high)["clean"]:
        low, high = high, high * 2
        if high > 1 << 22:
            raise SystemExit("no window end found")
    while high - low > 1:
        mid = (low + high) // 2
        if run_position(mid)["clean"]:
            high = mid
        else:
            low = mid
    print(json.dumps({"window": high}))
else:
    found = []
    for start in REQUEST["positions"]:
        verdict = run_position(start)
        if verdict["problems"]:
            found.append([start, verdict["problems"]])
    print(json.dumps({"problems": found}))
