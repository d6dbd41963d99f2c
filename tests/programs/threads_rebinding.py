"""Worker threads call Json.encode and the hook on shared values, succeeding and
failing calls alike, while another thread rebinds the module globals to fresh
equivalents and switches the traceback option (test_threads).

Arguments: the iterations per worker, the rebinds at most, and the seconds
after which both stop. Prints {"errors": the first five, "error count": n,
"counts": {thread: iterations}} as JSON.
"""
import json, re, sys, threading, time, traceback, types
import decimal, pathlib
from decimal import Decimal
from pathlib import Path
import Vornlex.helper._json as m

ITERATIONS, REBINDS, SECONDS = (int(a) for a in sys.argv[1:4])
sys.setswitchinterval(1e-6)
FILE = "Vornlex\\helper\\_json"
NAMES = [r"Vornlex\.helper\._json\.Json\.encode", r"Vornlex\.helper\._json\.MyJSONEncoder\.default"]
SHOWN = r" \(build\\Vornlex\\helper\\_json:[1-9][0-9]*\)"

value = {"d": Decimal("1.10"), "p": Path("a/b"), "t": [int, bool], "n": [1, None, 2.5]}
expected = {"d": "1.10", "p": "a/b", "t": ["<class 'int'>", "<class 'bool'>"], "n": [1, None, 2.5]}
shared_set = {1, 2}
deadline = time.monotonic() + SECONDS
errors, counts = [], {}
stop = threading.Event()

def check(label, got, want):
    if got != want:
        errors.append("%s: %r != %r" % (label, got, want))

def worker(index):
    enc = m.MyJSONEncoder()
    n = 0
    try:
        while n < ITERATIONS and time.monotonic() < deadline:
            check("encode", m.Json.encode(value), expected)
            check("hook Decimal", enc.default(value["d"]), "1.10")
            check("hook Path", enc.default(value["p"]), "a/b")
            check("hook type", enc.default(float), "<class 'float'>")
            try:
                m.Json.encode(shared_set)
            except TypeError as e:
                check("failing encode", str(e), "Object of type set is not JSON serializable")
                entries = [(f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__)
                           if f.filename == FILE]
                ok = [line for _, line in entries] == [31, 24] and all(
                    re.fullmatch(pattern + "(%s)?" % SHOWN, name)
                    for (name, _), pattern in zip(entries, NAMES))
                if not ok:
                    errors.append("failing encode entries: %r" % (entries,))
            else:
                errors.append("failing encode did not raise")
            try:
                m.Json.encode(1, 2)
            except TypeError as e:
                check("binding", str(e), "encode() takes exactly 2 positional arguments (3 given)")
            n += 1
    except BaseException as e:
        errors.append("worker %d: %s" % (index, "".join(traceback.format_exception(
            type(e), e, e.__traceback__))))
    counts[index] = n

originals = {name: getattr(m, name) for name in ("json", "pathlib", "Decimal", "MyJSONEncoder")}
runtime = sys.modules["cython_runtime"]

def rebinder():
    n = 0
    try:
        # Until the workers are done: the globals change under every call.
        while n < REBINDS and not stop.is_set() and time.monotonic() < deadline:
            # Fresh equivalents each time, so that the previous ones die.
            m.json = types.SimpleNamespace(loads=json.loads, dumps=json.dumps,
                                           JSONEncoder=json.JSONEncoder)
            m.pathlib = types.SimpleNamespace(Path=pathlib.Path)
            m.Decimal = (decimal.Decimal,)
            m.MyJSONEncoder = type("Encoder", (originals["MyJSONEncoder"],), {})
            runtime.cline_in_traceback = bool(n % 2)
            for name, original in originals.items():
                if n % 3 == 0:
                    setattr(m, name, original)
            n += 1
    except BaseException as e:
        errors.append("rebinder: %r" % (e,))
    counts["rebinder"] = n

workers = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
changer = threading.Thread(target=rebinder)
changer.start()
for t in workers:
    t.start()
for t in workers:
    t.join()
stop.set()
changer.join()
for name, original in originals.items():
    setattr(m, name, original)
check("encode afterwards", m.Json.encode(value), expected)
print(json.dumps({"errors": errors[:5], "error count": len(errors), "counts": counts}))
