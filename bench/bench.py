"""Benchmark: the native Vornlex.helper._json against its pure-Python twin.

Both sides are loaded into this one process. Every round times each workload
on both sides back to back (which side goes first alternates by round) and
keeps the ratio native / pure of that round; the table shows the median of
those ratios and their spread, never absolute times. A memory line comes
first: the growth of peak RSS, of allocated blocks and of the reference
counts of the passed objects over mixed calls (successes, failures, binding
errors).

Then the callgrind profile of the workloads that --profile names (see
callgrind_share.py). The exit status is 1 when a target is missed.

    python bench/bench.py [--rounds N] [--sample-ms MS] [--only NAME ...] [--report-only]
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
import shutil
import statistics
import subprocess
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


def load_floor(directory):
    """The stand-in for the hook's fixed costs (bench/hook_floor.cpp), from
    the directory it was built into; None when it is not there."""
    if not directory or not os.path.isdir(directory):
        return None
    sys.path.insert(0, os.path.abspath(directory))
    try:
        import _hook_floor
    except ImportError:
        return None
    finally:
        del sys.path[0]
    return _hook_floor


def floor_encoder(floor):
    """An encoder class whose hook is the stand-in, refusing 5 as the base
    hook refuses it."""
    floor.set_refused(5, "Object of type int is not JSON serializable")
    return type("FloorEncoder", (json.JSONEncoder,), {"default": floor.new()})


class HandwrittenEncoder(json.JSONEncoder):
    """The encoder a user writes in a few lines: the isinstance test first,
    then the comparisons with the four types."""

    def default(self, o):
        if isinstance(o, (pathlib.Path, Decimal)):
            return str(o)
        if o == str or o == int or o == float or o == bool:
            return str(o)
        return super().default(o)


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


def deep_doc(depth=500):
    """Lists nested depth deep around one number."""
    doc = [1]
    for _ in range(depth - 1):
        doc = [doc]
    return doc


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


def fresh_paths_doc(base):
    """base's records, each with a path never converted (nor printed) before."""
    return [dict(record, file=pathlib.Path("data", "part%d" % (i % 7), "item%d.json" % i))
            for i, record in enumerate(base)]


def make_docs(large=True):
    """The documents of the encode workloads; the 100,000-record one only
    when large (it takes a few seconds and a few hundred MiB to build)."""
    docs = {"decimals": decimals_doc(), "plain": plain_doc(), "int_keys": int_keys_doc(),
            "records": decimals_doc(10000), "deep": deep_doc(), "records_100k": None,
            "enums": with_each(lambda i: {"level": Level(i % 2 + 1), "colour": Colour.RED}),
            "namedtuples": with_each(lambda i: {"at": Point(i, -i)}),
            "ordered": with_each(lambda i: {
                "order": collections.OrderedDict([("b", i), ("a", "x")]),
                "groups": collections.defaultdict(list, {"g": [i]})}),
            "subclasses": with_each(lambda i: {
                "label": Label("l%d" % i), "count": Count(i),
                "attrs": Attributes(k=i), "items": Items([i, "x"])}),
            "declined": declined_doc()}
    if large:
        docs["records_100k"] = decimals_doc(100000)
    return docs


def namespace(side, pure, docs, floor_class=None):
    """The names that the workload statements use, bound to one side."""
    return {
        "F": floor_class() if floor_class else None,
        "FE": floor_class,
        "enc": side.MyJSONEncoder(),
        "E": side.MyJSONEncoder,
        "J": side.Json,
        "PE": pure.MyJSONEncoder,
        "HE": HandwrittenEncoder,
        "json": json,
        "d": Decimal("1.10"),
        "p": pathlib.Path("data", "item.json"),
        "t": int,
        "r": 5,
        "decimals": docs["decimals"],
        "plain": docs["plain"],
        "int_keys": docs["int_keys"],
        "records": docs["records"],
        "records_100k": docs["records_100k"],
        "deep": docs["deep"],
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
HOOK = "enc.default(d); enc.default(p); enc.default(t)"
KEYWORDS = "E.default(enc, obj=d); E.default(enc, obj=p); E.default(enc, obj=t)"

DECLINED = """\
try:
    J.encode(declined)
except TypeError:
    pass
"""

# name, native statement, baseline statement (None: the same text on the
# pure side), what the baseline is, target ratio (None: shown for reference).
# A baseline "native" runs on the native side as well. A statement given as a
# pair (lead-in, timed) times only its second part, each time right after
# its first.
WORKLOADS = [
    ("hook", HOOK, None, "pure", 0.40),
    ("hook_decimal", "enc.default(d)", None, "pure", 0.30),
    ("hook_path", "enc.default(p)", None, "pure", 0.35),
    ("hook_type", "enc.default(t)", None, "pure", 0.80),
    # The host work that a hook_type call cannot avoid, str(int) alone, over
    # the whole pure-Python hook: no native hook_type can go below it.
    ("hook_type_floor", "str(t)", "enc.default(t)", "pure", None),
    ("hook_reject", REJECT, None, "pure", 0.98),
    ("hook_keywords", KEYWORDS, None, "pure", 0.50),
    ("encode_small", "J.encode(1)", None, "pure", 0.10),
    ("encode_decimals", "J.encode(decimals)", None, "pure", 0.10),
    ("encode_plain", "J.encode(plain)", "json.loads(json.dumps(plain, cls=PE))", "floor", 0.12),
    ("encode_int_keys", "J.encode(int_keys)", None, "pure", 0.22),
    ("encode_records", "J.encode(records)", None, "pure", 0.10),
    ("encode_deep", "J.encode(deep)", None, "pure", 0.30),
    # The direct pass's cost per record as documents grow, over its cost per
    # record on 1,000 records (the baseline runs 10 or 100 times as often).
    ("encode_10k_rec", "J.encode(records)", "J.encode(decimals)", "native", 1.15),
    ("encode_100k_rec", "J.encode(records_100k)", "J.encode(decimals)", "native", 1.15),
    # A 1,000-record call right after a 100,000-record one, over one right
    # after another 1,000-record call.
    ("encode_after_big", ("J.encode(records_100k)", "J.encode(decimals)"),
     ("J.encode(decimals)", "J.encode(decimals)"), "native", 1.2),
    # The 1,000 records with fresh paths each run: a document per run, made
    # before the timing starts (FreshTimer).
    ("encode_fresh_paths", "J.encode(fresh.pop())", None, "pure", 0.15),
    ("encode_enums", "J.encode(enums)", None, "pure", 0.12),
    ("encode_namedtuples", "J.encode(namedtuples)", None, "pure", 0.12),
    ("encode_ordered", "J.encode(ordered)", None, "pure", 0.12),
    ("encode_subclasses", "J.encode(subclasses)", None, "pure", 0.12),
    # The last value sends the call the long way: the declined pass's cost.
    ("encode_declined", DECLINED, None, "pure", 1.03),
    # The hook under the standard encoder: the direct conversion is not involved.
    ("dumps_decimals", "json.dumps(decimals, cls=E)", None, "pure", 0.60),
    # The hook under the standard encoder over the encoder a user would write
    # by hand (HandwrittenEncoder).
    ("dumps_handwritten", "json.dumps(decimals, cls=E)", "json.dumps(decimals, cls=HE)",
     "hand", 0.85),
    ("keywords", "J.encode(obj=1); E.default(enc, obj=d); E.default(enc, obj=p); "
                 "E.default(enc, obj=t)", None, "pure", 0.95),
]


# The floor of each hook row: the stand-in of bench/hook_floor.cpp in the
# native hook's place, over the pure hook. No hook of this design (a function
# type without a vectorcall entry that binds as a bound method) can go below.
FLOOR_WORKLOADS = [
    ("floor_hook", HOOK.replace("enc.", "F."), HOOK, "pure", None),
    ("floor_type", "F.default(t)", "enc.default(t)", "pure", None),
    ("floor_reject", REJECT.replace("enc.", "F."), REJECT, "pure", None),
    ("floor_keywords", KEYWORDS.replace("E.", "FE.").replace("enc,", "F,"), KEYWORDS,
     "pure", None),
]
WORKLOADS += FLOOR_WORKLOADS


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
    for doc in (1, docs["decimals"], docs["plain"], docs["int_keys"], docs["deep"],
                docs["enums"], docs["namedtuples"], docs["ordered"], docs["subclasses"]):
        if native.Json.encode(doc) != pure.Json.encode(doc):
            sys.exit("Json.encode differs between the sides")
    if json.dumps(docs["decimals"], cls=HandwrittenEncoder) != json.dumps(
            docs["decimals"], cls=native.MyJSONEncoder):
        sys.exit("the hand-written encoder gives another text")
    if native.Json.encode(obj=1) != 1:
        sys.exit("Json.encode(obj=1) is not 1")
    if native.MyJSONEncoder.default(n_enc, obj=int) != str(int):
        sys.exit("MyJSONEncoder.default(enc, obj=int) is not str(int)")


# How many times the baseline statement runs per run of the native one, so
# that both time the same number of records.
BASELINE_CALLS = {"encode_10k_rec": 10, "encode_100k_rec": 100}

# Each timing holds at least this many calls, so that one slow first call
# after the other workloads ran does not make the sample; a statement too
# slow for that gets one untimed call right before each timing instead.
MIN_CALLS = 5

# Timings of a statement with a lead-in: this many of them per sample.
LEAD_IN_CALLS = 3


class TimedAfter:
    """A timer of the second statement alone, each time right after the first."""

    def __init__(self, lead_in, stmt, names):
        self.lead_in = timeit.Timer(lead_in, globals=names, timer=timeit.default_timer)
        self.timed = timeit.Timer(stmt, globals=names, timer=timeit.default_timer)

    def timeit(self, number):
        total = 0.0
        for _ in range(number):
            self.lead_in.timeit(1)
            total += self.timed.timeit(1)
        return total


class FreshTimer(timeit.Timer):
    """Times a statement that takes a new document from names["fresh"] per
    run: each timing first makes as many documents as it runs, untimed."""

    def __init__(self, stmt, names):
        super().__init__(stmt, globals=names, timer=timeit.default_timer)
        self.names = names

    def timeit(self, number=timeit.default_number):
        self.names["fresh"] = [fresh_paths_doc(self.names["decimals"]) for _ in range(number)]
        return super().timeit(number)


def make_timer(stmt, names):
    if isinstance(stmt, tuple):
        return TimedAfter(stmt[0], stmt[1], names)
    if "fresh" in stmt:
        return FreshTimer(stmt, names)
    return timeit.Timer(stmt, globals=names, timer=timeit.default_timer)


def calibrate(timers, sample_s, ratios=(1, 1)):
    """One loop count for a workload: enough iterations that the slower side
    takes about sample_s per timing, and at least MIN_CALLS where that keeps
    a timing under a few samples' length. Returns (count, warm): warm when
    each timing needs an untimed call first. ratios scales each side's count."""
    if isinstance(timers[0], TimedAfter):
        return LEAD_IN_CALLS, False
    number = 1
    while True:
        slowest = max(t.timeit(number * k) for t, k in zip(timers, ratios))
        if slowest >= sample_s / 5 or number >= 1 << 24:
            break
        number *= 4
    per_call = slowest / number
    number = max(1, int(number * sample_s / max(slowest, 1e-9)))
    if number < MIN_CALLS and per_call * MIN_CALLS <= 4 * sample_s:
        number = MIN_CALLS
    return number, number < MIN_CALLS


def run_rounds(native, pure, docs, names, rounds, sample_s, warmup=3, floor_class=None):
    """Returns {workload: [per-round ratio, ...]}."""
    n_ns = namespace(native, pure, docs, floor_class)
    p_ns = namespace(pure, pure, docs, floor_class)
    plan = []
    for name, stmt, base_stmt, base, _ in WORKLOADS:
        if names and name not in names:
            continue
        if not floor_class and any(name == w[0] for w in FLOOR_WORKLOADS):
            continue
        timers = (make_timer(stmt, n_ns),
                  make_timer(base_stmt or stmt, n_ns if base == "native" else p_ns))
        scale = BASELINE_CALLS.get(name, 1)
        number, warm = calibrate(timers, sample_s, (1, scale))
        plan.append((name, timers, (number, number * scale), warm))
    ratios = {name: [] for name, _, _, _ in plan}

    def sample(timer, number, warm):
        if warm:
            timer.timeit(1)
        return timer.timeit(number)

    for r in range(warmup + rounds):
        for name, (t_native, t_pure), (number, base_number), warm in plan:
            if r % 2:
                pure_time = sample(t_pure, base_number, warm)
                native_time = sample(t_native, number, warm)
            else:
                native_time = sample(t_native, number, warm)
                pure_time = sample(t_pure, base_number, warm)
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


def allowed_cores():
    """The cores this process may run on (as taskset sets them), or None
    where the system does not say."""
    try:
        return sorted(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return None


def core_list(cores):
    """0-3,6 for [0, 1, 2, 3, 6]."""
    spans = []
    for core in cores:
        if spans and core == spans[-1][1] + 1:
            spans[-1][1] = core
        else:
            spans.append([core, core])
    return ",".join("%d" % a if a == b else "%d-%d" % (a, b) for a, b in spans)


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
    cores = allowed_cores()
    allowed = ("allowed to use %d (%s)" % (len(cores), core_list(cores)) if cores
               else "allowed cores unknown")
    return "machine: %s, %d cores, %s; %s %s, Python %s" % (
        model, os.cpu_count() or 0, allowed, platform.system(), platform.machine(),
        platform.python_version())


# The parts that --only names besides the workloads.
MEMORY, CALLGRIND = "memory", "callgrind"


def callgrind_profiles(workloads, package_root):
    """Runs the callgrind profile of each workload; returns the workloads
    whose module share missed its target (or whose profile failed)."""
    missed = []
    for name in workloads:
        print()
        command = [sys.executable, os.path.join(BENCH_DIR, "callgrind_share.py"),
                   "--workload", name]
        if package_root:
            command += ["--package-root", package_root]
        sys.stdout.flush()
        if subprocess.call(command) != 0:
            missed.append(name)
    return missed


def main(argv=None):
    known = [w[0] for w in WORKLOADS]
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="The exit status is 1 when a target is missed (a timed ratio, the memory "
        "line's reference counts, the callgrind share), unless --report-only.")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", 200)),
                        help="timed rounds (default 200, or BENCH_ROUNDS)")
    parser.add_argument("--sample-ms", type=float, default=20.0,
                        help="approximate length of one timing, per side (default 20)")
    parser.add_argument("--only", nargs="+", metavar="NAME",
                        help="run only these parts: timed workloads (%s), %s (the memory "
                        "lines), %s (the profiles that --profile names)"
                        % (", ".join(known), MEMORY, CALLGRIND))
    parser.add_argument("--profile", nargs="*", metavar="WORKLOAD",
                        default=os.environ.get("BENCH_PROFILE", "hook_type").split(),
                        help="workloads to profile under callgrind (default hook_type, "
                        "or BENCH_PROFILE)")
    parser.add_argument("--memory-calls", type=int, default=200000)
    parser.add_argument("--no-memory", action="store_true", help="leave out the memory lines")
    parser.add_argument("--report-only", action="store_true",
                        help="exit 0 even when a target is missed")
    parser.add_argument("--package-root", help="directory that holds the built Vornlex package")
    parser.add_argument("--floor-dir", help="directory that holds the built _hook_floor stand-in "
                        "(without it the floor rows are left out)")
    args = parser.parse_args(argv)
    for name in args.only or ():
        if name not in known + [MEMORY, CALLGRIND]:
            parser.error("unknown part %r (known: %s)"
                         % (name, ", ".join(known + [MEMORY, CALLGRIND])))
    for name in args.profile:
        if name not in known:
            parser.error("unknown workload %r (known: %s)" % (name, ", ".join(known)))
    only = set(args.only or ())
    timed = only & set(known) if only else set(known)
    memory = (MEMORY in only if only else True) and not args.no_memory
    profiles = args.profile if (CALLGRIND in only if only else True) else []
    if profiles and not shutil.which("valgrind"):
        sys.exit("valgrind is missing: run \"sudo apt-get install valgrind\", or leave out "
                 "the callgrind part (--profile with no workload, or --only without %s)"
                 % CALLGRIND)

    native = load_native(args.package_root)
    pure = load_pure()
    print(machine_line())
    leaked = False
    if memory:
        # First, while the process is small, so that a leak shows in the peak.
        leaked = memory_line(native, calls=args.memory_calls)
    docs = make_docs(large=False)
    check_equivalence(native, pure, docs)
    if memory:
        traced_peak_line(native, docs["records"])
    missed = 0
    if timed:
        floor = load_floor(args.floor_dir)
        if not floor:
            print("floor rows left out: no _hook_floor stand-in built (scripts/bench.sh "
                  "builds it)")
        # The rows of the 100,000-record document run after the others, in
        # rounds of their own: while it is alive, every full collection of the
        # cycle collector walks its million objects, which would slow the
        # other rows.
        selected = [w[0] for w in WORKLOADS if w[0] in timed]
        large = [name for name in selected if "records_100k" in str(workload(name)[1:3])]
        ratios = {}
        for names, large_doc in (([n for n in selected if n not in large], False),
                                 (large, True)):
            if not names:
                continue
            if large_doc:
                docs["records_100k"] = decimals_doc(100000)
            ratios.update(run_rounds(native, pure, docs, set(names), args.rounds,
                                     args.sample_ms / 1000.0,
                                     floor_class=floor and floor_encoder(floor)))
        missed = print_table(ratios, args.rounds)
    profiled_missed = callgrind_profiles(profiles, args.package_root)
    print()
    print("targets missed: %d%s%s" % (
        missed + len(profiled_missed), ", refcounts grew" if leaked else "",
        "".join(", callgrind share of %s" % name for name in profiled_missed)))
    if args.report_only:
        return 0
    return 1 if missed or leaked or profiled_missed else 0


if __name__ == "__main__":
    sys.exit(main())
