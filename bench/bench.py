"""Benchmark: the native Vornlex.helper._json against its pure-Python twin.

Both sides are loaded into this one process. Every round times each workload
on both sides back to back (which side goes first alternates by round) and
keeps the ratio native / pure of that round; the table shows the median of
those ratios and their spread, never absolute times. A memory line comes
first: the growth of peak RSS, of allocated blocks and of the reference
counts of the passed objects over mixed calls (successes, failures, binding
errors).

    python bench/bench.py [--rounds N] [--sample-ms MS] [--only NAME ...]
"""
import argparse
import collections
import enum
import gc
import json
import os
import pathlib
import platform
import resource
import statistics
import sys
import timeit
from decimal import Decimal

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)


def load_native(package_root=None):
    """Imports the native module: from package_root when given, else from the
    path as it stands (PYTHONPATH), else from the source tree, where the
    default build puts the library."""
    if package_root:
        sys.path.insert(0, os.path.abspath(package_root))
    try:
        import Vornlex.helper._json as native
    except ImportError:
        if package_root:
            raise
        for name in [m for m in sys.modules if m == "Vornlex" or m.startswith("Vornlex.")]:
            del sys.modules[name]
        sys.path.insert(0, REPO_ROOT)
        import Vornlex.helper._json as native
    return native


def load_pure():
    if BENCH_DIR not in sys.path:
        sys.path.insert(0, BENCH_DIR)
    import pure_json
    return pure_json


# The documents of the encode workloads: about 1,000 records each.
TYPES = (str, int, float, bool)


def decimals_doc(count=1000):
    return [{
        "id": i,
        "name": "item-%04d" % i,
        "price": Decimal("%d.%02d" % (i, i % 100)),
        "tax": Decimal("0.%02d" % (i % 25)),
        "total": Decimal("%d.10" % (i * 3)),
        "file": pathlib.Path("data", "part%d" % (i % 7), "item%d.json" % i),
        "kind": TYPES[i % 4],
        "active": i % 3 == 0,
        "weight": i * 0.25,
        "tags": ["a", "b", str(i % 5)],
        "note": None,
    } for i in range(count)]


def plain_doc(count=1000):
    return [{
        "id": i,
        "name": "item-%04d" % i,
        "price": i + (i % 100) / 100.0,
        "tax": (i % 25) / 100.0,
        "total": i * 3 + 0.1,
        "file": "data/part%d/item%d.json" % (i % 7, i),
        "kind": TYPES[i % 4].__name__,
        "active": i % 3 == 0,
        "weight": i * 0.25,
        "tags": ["a", "b", str(i % 5)],
        "note": None,
    } for i in range(count)]


def int_keys_doc(count=1000):
    return {i * 7919 - 500000: [i, "v%d" % i] if i % 2 else i * 0.5 for i in range(count)}


class Level(enum.IntEnum):
    LOW = 1
    HIGH = 2


class Colour(str, enum.Enum):
    RED = "red"
    BLUE = "blue"


Point = collections.namedtuple("Point", "x y")


class Label(str):
    pass


class Count(int):
    pass


class Attributes(dict):
    pass


class Items(list):
    pass


def with_each(extra, count=1000):
    """The records of decimals_doc, each with the values that extra(i) gives."""
    records = decimals_doc(count)
    for i, record in enumerate(records):
        record.update(extra(i))
    return records


def declined_doc(count=1000):
    """Plain records whose very last value is one that the round trip rejects."""
    records = plain_doc(count)
    records[-1]["late"] = {1, 2}
    return records


def make_docs():
    return {"decimals": decimals_doc(), "plain": plain_doc(), "int_keys": int_keys_doc(),
            "records": decimals_doc(10000),
            "enums": with_each(lambda i: {"level": Level(i % 2 + 1), "colour": Colour.RED}),
            "namedtuples": with_each(lambda i: {"at": Point(i, -i)}),
            "ordered": with_each(lambda i: {
                "order": collections.OrderedDict([("b", i), ("a", "x")]),
                "groups": collections.defaultdict(list, {"g": [i]})}),
            "subclasses": with_each(lambda i: {
                "label": Label("l%d" % i), "count": Count(i),
                "attrs": Attributes(k=i), "items": Items([i, "x"])}),
            "declined": declined_doc()}


def namespace(side, pure, docs):
    """The names that the workload statements use, bound to one side."""
    return {
        "enc": side.MyJSONEncoder(),
        "E": side.MyJSONEncoder,
        "J": side.Json,
        "PE": pure.MyJSONEncoder,
        "json": json,
        "d": Decimal("1.10"),
        "p": pathlib.Path("data", "item.json"),
        "t": int,
        "r": 5,
        "decimals": docs["decimals"],
        "plain": docs["plain"],
        "int_keys": docs["int_keys"],
        "records": docs["records"],
        "enums": docs["enums"],
        "namedtuples": docs["namedtuples"],
        "ordered": docs["ordered"],
        "subclasses": docs["subclasses"],
        "declined": docs["declined"],
    }


REJECT = """\
try:
    enc.default(r)
except TypeError:
    pass
"""

DECLINED = """\
try:
    J.encode(declined)
except TypeError:
    pass
"""

# name, native statement, baseline statement (None: the same text on the
# pure side), what the baseline is, target ratio (None: shown for reference).
WORKLOADS = [
    ("hook", "enc.default(d); enc.default(p); enc.default(t)", None, "pure", 0.85),
    ("hook_decimal", "enc.default(d)", None, "pure", 0.87),
    ("hook_path", "enc.default(p)", None, "pure", 0.88),
    ("hook_type", "enc.default(t)", None, "pure", 0.78),
    # The host work that a hook_type call cannot avoid, str(int) alone, over
    # the whole pure-Python hook: no native hook_type can go below it.
    ("hook_type_floor", "str(t)", "enc.default(t)", "pure", None),
    ("hook_reject", REJECT, None, "pure", 0.98),
    ("hook_keywords", "E.default(enc, obj=d); E.default(enc, obj=p); E.default(enc, obj=t)",
     None, "pure", 0.90),
    ("encode_small", "J.encode(1)", None, "pure", 0.10),
    ("encode_decimals", "J.encode(decimals)", None, "pure", 0.15),
    ("encode_plain", "J.encode(plain)", "json.loads(json.dumps(plain, cls=PE))", "floor", 0.15),
    ("encode_int_keys", "J.encode(int_keys)", None, "pure", 0.30),
    ("encode_records", "J.encode(records)", None, "pure", 0.15),
    ("encode_enums", "J.encode(enums)", None, "pure", 0.12),
    ("encode_namedtuples", "J.encode(namedtuples)", None, "pure", 0.12),
    ("encode_ordered", "J.encode(ordered)", None, "pure", 0.12),
    ("encode_subclasses", "J.encode(subclasses)", None, "pure", 0.12),
    # The last value sends the call the long way: the declined pass's cost.
    ("encode_declined", DECLINED, None, "pure", 1.03),
    # The hook under the standard encoder: the direct conversion is not involved.
    ("dumps_decimals", "json.dumps(decimals, cls=E)", None, "pure", 1.0),
    ("keywords", "J.encode(obj=1); E.default(enc, obj=d); E.default(enc, obj=p); "
                 "E.default(enc, obj=t)", None, "pure", 0.95),
]


def workload(name):
    for entry in WORKLOADS:
        if entry[0] == name:
            return entry
    raise KeyError(name)


def check_equivalence(native, pure, docs):
    """The comparison is only fair while both sides compute the same thing."""
    n_enc, p_enc = native.MyJSONEncoder(), pure.MyJSONEncoder()
    for value in (Decimal("1.10"), pathlib.Path("data", "item.json"), str, int, float, bool):
        got, want = n_enc.default(value), p_enc.default(value)
        if got != want:
            sys.exit("native default(%r) gave %r, pure %r" % (value, got, want))
    messages = []
    for enc in (n_enc, p_enc):
        try:
            enc.default(5)
        except TypeError as error:
            messages.append(str(error))
    if len(messages) != 2 or messages[0] != messages[1]:
        sys.exit("default(5) rejects differently: %r" % (messages,))
    for doc in (1, docs["decimals"], docs["plain"], docs["int_keys"], docs["enums"],
                docs["namedtuples"], docs["ordered"], docs["subclasses"]):
        if native.Json.encode(doc) != pure.Json.encode(doc):
            sys.exit("Json.encode differs between the sides")
    if native.Json.encode(obj=1) != 1:
        sys.exit("Json.encode(obj=1) is not 1")
    if native.MyJSONEncoder.default(n_enc, obj=int) != str(int):
        sys.exit("MyJSONEncoder.default(enc, obj=int) is not str(int)")


def make_timer(stmt, names):
    return timeit.Timer(stmt, globals=names, timer=timeit.default_timer)


def calibrate(timers, sample_s):
    """One loop count for both sides of a workload: enough iterations that the
    slower side takes about sample_s per timing."""
    number = 1
    while True:
        slowest = max(t.timeit(number) for t in timers)
        if slowest >= sample_s / 5 or number >= 1 << 24:
            break
        number *= 4
    return max(1, int(number * sample_s / max(slowest, 1e-9)))


def run_rounds(native, pure, docs, names, rounds, sample_s, warmup=3):
    """Returns {workload: [per-round ratio, ...]}."""
    n_ns = namespace(native, pure, docs)
    p_ns = namespace(pure, pure, docs)
    plan = []
    for name, stmt, base_stmt, _, _ in WORKLOADS:
        if names and name not in names:
            continue
        timers = (make_timer(stmt, n_ns), make_timer(base_stmt or stmt, p_ns))
        plan.append((name, timers, calibrate(timers, sample_s)))
    ratios = {name: [] for name, _, _ in plan}
    for r in range(warmup + rounds):
        for name, (t_native, t_pure), number in plan:
            if r % 2:
                pure_time = t_pure.timeit(number)
                native_time = t_native.timeit(number)
            else:
                native_time = t_native.timeit(number)
                pure_time = t_pure.timeit(number)
            if r >= warmup:
                ratios[name].append(native_time / pure_time)
    return ratios


def quartiles(values):
    ordered = sorted(values)
    if len(ordered) < 4:
        return ordered[0], ordered[-1]
    q = statistics.quantiles(ordered, n=4)
    return q[0], q[2]


def print_table(ratios, rounds):
    print("%-16s %-6s %8s %17s %9s  %s" % ("workload", "vs", "ratio", "middle half", "target", ""))
    missed = 0
    for name, _, _, base, target in WORKLOADS:
        if name not in ratios:
            continue
        values = ratios[name]
        median = statistics.median(values)
        low, high = quartiles(values)
        if target is None:
            limit, verdict = "-", "(reference)"
        else:
            limit, verdict = "<= %.2f" % target, "met" if median <= target else "MISSED"
            missed += verdict != "met"
        print("%-16s %-6s %8.3f %8.3f..%-7.3f %9s  %s"
              % (name, base, median, low, high, limit, verdict))
    print("(ratio: median over %d rounds of native time / baseline time for the same "
          "statement count; below 1 the native module is faster)" % rounds)
    return missed


def peak_rss_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def memory_line(native, calls=200000, warmup_calls=20000):
    """Peak RSS, allocated blocks and reference counts of the passed objects,
    before and after `calls` mixed calls that follow a warm-up."""
    enc = native.MyJSONEncoder()
    E, J = native.MyJSONEncoder, native.Json
    dec = Decimal("2.50")
    path = pathlib.Path("data", "file.json")
    rejected = object()
    doc = {"k": [1, 2.5, "x"], "d": dec}
    watched = {"Decimal": dec, "Path": path, "rejected": rejected, "encoder": enc,
               "doc": doc, "MyJSONEncoder": E, "Json": J}
    per_batch = 8

    def batch(count):
        for _ in range(count):
            enc.default(dec)                      # success, bound method
            E.default(self=enc, obj=path)         # success, by keyword
            J.encode(doc)                         # success, round trip
            try:
                enc.default(rejected)             # failure in the body
            except TypeError:
                pass
            try:
                J.encode([rejected])              # failure through dumps
            except TypeError:
                pass
            try:
                enc.default(dec, path)            # binding error: count
            except TypeError:
                pass
            try:
                E.default(enc, obj=dec, extra=path)   # binding error: keyword
            except TypeError:
                pass
            try:
                J.encode(doc, cls=J)              # binding error: duplicate
            except TypeError:
                pass

    batch(warmup_calls // per_batch)
    gc.collect()
    rss0, blocks0 = peak_rss_kib(), sys.getallocatedblocks()
    refs0 = {k: sys.getrefcount(v) for k, v in watched.items()}
    batch(calls // per_batch)
    gc.collect()
    rss1, blocks1 = peak_rss_kib(), sys.getallocatedblocks()
    refs1 = {k: sys.getrefcount(v) for k, v in watched.items()}
    growth = {k: refs1[k] - refs0[k] for k in watched}
    grown = {k: g for k, g in growth.items() if g}
    print("memory: %d mixed calls after %d warm-up calls: peak RSS %+d KiB, allocated blocks %+d, "
          "refcount growth of passed objects %s (target: no growth)"
          % (calls // per_batch * per_batch, warmup_calls, rss1 - rss0, blocks1 - blocks0,
             ", ".join("%s %+d" % kv for kv in grown.items()) if grown else "0 for all %d" % len(watched)))
    return bool(grown)


def no_op_profile(frame, event, arg):
    pass


def traced_peak_line(native, doc):
    """Peak traced memory of one Json.encode of doc, by the direct conversion
    and by the round trip (a profile function rules the direct one out)."""
    import tracemalloc
    peaks = []
    for profile in (None, no_op_profile):
        gc.collect()
        sys.setprofile(profile)
        tracemalloc.start()
        try:
            result = native.Json.encode(doc)
            peaks.append(tracemalloc.get_traced_memory()[1])
        finally:
            tracemalloc.stop()
            sys.setprofile(None)
        del result
    print("peak traced memory of one Json.encode of the %d-record document: direct %.1f MiB, "
          "round trip %.1f MiB" % (len(doc), peaks[0] / 2 ** 20, peaks[1] / 2 ** 20))


def machine_line():
    model = platform.processor() or "unknown processor"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "machine: %s, %d cores, %s %s, Python %s" % (
        model, os.cpu_count() or 0, platform.system(), platform.machine(),
        platform.python_version())


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", 200)),
                        help="timed rounds (default 200, or BENCH_ROUNDS)")
    parser.add_argument("--sample-ms", type=float, default=4.0,
                        help="approximate length of one timing, per side (default 4)")
    parser.add_argument("--only", nargs="*", metavar="NAME",
                        help="time only these workloads: %s"
                        % ", ".join(w[0] for w in WORKLOADS))
    parser.add_argument("--memory-calls", type=int, default=200000)
    parser.add_argument("--no-memory", action="store_true")
    parser.add_argument("--package-root", help="directory that holds the built Vornlex package")
    args = parser.parse_args(argv)
    known = [w[0] for w in WORKLOADS]
    for name in args.only or ():
        if name not in known:
            parser.error("unknown workload %r (known: %s)" % (name, ", ".join(known)))

    native = load_native(args.package_root)
    pure = load_pure()
    print(machine_line())
    leaked = False
    if not args.no_memory:
        # First, while the process is small, so that a leak shows in the peak.
        leaked = memory_line(native, calls=args.memory_calls)
    docs = make_docs()
    check_equivalence(native, pure, docs)
    traced_peak_line(native, docs["records"])
    ratios = run_rounds(native, pure, docs, set(args.only or ()), args.rounds,
                        args.sample_ms / 1000.0)
    missed = print_table(ratios, args.rounds)
    print("targets missed: %d%s" % (missed, ", refcounts grew" if leaked else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
