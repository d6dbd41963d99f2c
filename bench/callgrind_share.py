"""Instruction profile of one benchmark call under callgrind.

Runs a workload's native statement in a child interpreter under
`valgrind --tool=callgrind`, twice, with N and 2N calls. The difference of
the two profiles is the cost of N calls, free of start-up and warm-up. It
reports the instructions of one call, the share of them that runs in the
module's own library (entry, binding, body, lookups, call helpers,
traceback records) rather than in the host, the module's functions with
their exclusive and inclusive counts per call, and the busiest host
functions.

    python bench/callgrind_share.py [--workload hook_type] [--calls N] [--top K]

It also counts the pure-Python side of the same workload, for the
instruction ratio native / pure and the functions whose counts differ most
(--no-compare skips that). --simulate adds callgrind's cache and branch
simulation, which shows, for one, where instruction-cache misses fall. The
exit status is 1 when the module's share misses its target (--report-only:
0 all the same).
"""
import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH_DIR)

import bench  # noqa: E402  (the workloads and their namespaces)

SHARE_TARGET = 0.15

# Statements of the smaller run, where the 20,000 of a single hook call would
# take long under callgrind.
DEFAULT_CALLS = {"encode_small": 2000, "keywords": 5000, "hook_keywords": 5000,
                 "hook": 5000, "encode_decimals": 2, "encode_plain": 2,
                 "encode_int_keys": 20, "encode_records": 1, "dumps_decimals": 2}


def child(workload, side, calls, package_root):
    """Runs in the profiled interpreter: warm up, then `calls` statements of
    one side of the workload."""
    native = bench.load_native(package_root)
    pure = bench.load_pure()
    docs = bench.make_docs()
    _, stmt, base_stmt, _, _ = bench.workload(workload)
    if side == "pure":
        timer = bench.make_timer(base_stmt or stmt, bench.namespace(pure, pure, docs))
    else:
        timer = bench.make_timer(stmt, bench.namespace(native, pure, docs))
    timer.timeit(max(1, min(50, calls // 10)))
    timer.timeit(calls)
    print(os.path.realpath(native.__file__))


class Profile:
    """Exclusive and inclusive instruction counts per (object, function) of
    one callgrind output file, and the number of calls that each received."""

    def __init__(self, path):
        self.self_cost = collections.Counter()
        self.call_cost = collections.Counter()
        self.calls = collections.Counter()
        self.icache_misses = collections.Counter()  # exclusive I1mr, when simulated
        self.total = 0
        self.events = ["Ir"]
        self.event_totals = []  # every event of the run, in self.events order
        self._parse(path)

    @staticmethod
    def _name(value, table):
        # "(id) name" defines a compressed name, "(id)" refers to it.
        if value.startswith("("):
            ident, _, rest = value.partition(")")
            rest = rest.strip()
            if rest:
                table[ident] = rest
                return rest
            return table.get(ident, value)
        return value

    def _parse(self, path):
        objects, functions = {}, {}
        ob = fn = None
        cob = cfn = None
        pending_call = False
        position_fields = 1
        miss_field = None
        with open(path) as out:
            for line in out:
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                head = line[0]
                if head.isdigit() or head in "+-*":
                    fields = line.split()
                    cost = int(fields[position_fields]) if len(fields) > position_fields else 0
                    if pending_call:
                        self.call_cost[(ob, fn)] += cost
                        pending_call = False
                    else:
                        self.self_cost[(ob, fn)] += cost
                        if miss_field is not None and len(fields) > miss_field:
                            self.icache_misses[(ob, fn)] += int(fields[miss_field])
                    continue
                key, _, value = line.partition("=")
                if key == "ob":
                    ob = os.path.realpath(self._name(value, objects))
                elif key == "fn":
                    fn = self._name(value, functions)
                elif key == "cob":
                    cob = os.path.realpath(self._name(value, objects))
                elif key == "cfn":
                    cfn = self._name(value, functions)
                elif key == "calls":
                    count = int(value.split()[0])
                    self.calls[(cob if cob is not None else ob, cfn)] += count
                    pending_call = True
                    cob = None
                elif line.startswith("positions:"):
                    position_fields = len(line.split(":", 1)[1].split())
                elif line.startswith("events:"):
                    self.events = line.split(":", 1)[1].split()
                    if "I1mr" in self.events:
                        miss_field = position_fields + self.events.index("I1mr")
                elif line.startswith("totals:") or line.startswith("summary:"):
                    values = [int(v) for v in line.split(":", 1)[1].split()]
                    if values[0] >= self.total:
                        self.total, self.event_totals = values[0], values

    def per_statement(self, smaller, statements):
        """What `statements` more statements cost: self minus smaller, each
        count divided by the statement count."""
        diff = Profile.__new__(Profile)
        for field in ("self_cost", "call_cost", "calls", "icache_misses"):
            mine, theirs = getattr(self, field), getattr(smaller, field)
            setattr(diff, field, {k: (mine[k] - theirs[k]) / float(statements)
                                  for k in set(mine) | set(theirs)})
        diff.total = (self.total - smaller.total) / float(statements)
        diff.events = self.events
        diff.event_totals = [(a - b) / float(statements)
                             for a, b in zip(self.event_totals, smaller.event_totals)]
        return diff


def profile_run(valgrind, workload, side, calls, package_root, out_dir, simulate=False):
    out_file = os.path.join(out_dir, "callgrind.%s.%d" % (side, calls))
    command = [valgrind, "--tool=callgrind", "--callgrind-out-file=" + out_file,
               "--compress-strings=no", "--compress-pos=no"]
    if simulate:
        command += ["--cache-sim=yes", "--branch-sim=yes"]
    command += [sys.executable, os.path.abspath(__file__), "--child", workload,
                "--side", side, "--calls", str(calls)]
    if package_root:
        command += ["--package-root", package_root]
    # A fixed hash seed makes dict probing, and so the counts, repeatable.
    env = dict(os.environ, PYTHONHASHSEED="0")
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True)
    if done.returncode != 0:
        sys.exit("callgrind run failed:\n" + done.stderr[-4000:])
    return Profile(out_file), done.stdout.strip().splitlines()[-1]


def report(workload, calls, cost, library, top):
    """Prints the per-statement profile; returns the module's share."""
    def rows(own):
        found = []
        for key in set(cost.self_cost) | set(cost.call_cost) | set(cost.calls):
            if (key[0] == library) != own:
                continue
            exclusive = cost.self_cost.get(key, 0.0)
            inclusive = exclusive + cost.call_cost.get(key, 0.0)
            found.append((exclusive, inclusive, cost.calls.get(key, 0.0), key))
        return sorted(found, reverse=True)

    module_rows = rows(True)
    own = sum(row[0] for row in module_rows)
    total = cost.total
    _, stmt, _, _, _ = bench.workload(workload)
    print("callgrind, %s (%s), per statement, from the difference of %d and %d statements:"
          % (workload, " ".join(stmt.split()), calls, 2 * calls))
    print("  instructions:       %9.0f" % total)
    print("  module's own code:  %9.0f  (%.1f%%; target <= %.0f%%: %s)"
          % (own, 100.0 * own / total, 100 * SHARE_TARGET,
             "met" if own <= SHARE_TARGET * total else "MISSED"))
    print("  host:               %9.0f  (%.1f%%)" % (total - own, 100.0 * (total - own) / total))
    print("  module functions (inclusive counts what they call, host included):")
    print("    %9s %9s %7s  %s" % ("exclusive", "inclusive", "calls", "function"))
    for exclusive, inclusive, entered, (_, name) in module_rows:
        if max(abs(exclusive), abs(inclusive), abs(entered)) >= 0.5:
            print("    %9.1f %9.1f %7.2f  %s" % (exclusive, inclusive, entered, name))
    print("  top host functions by exclusive count:")
    print("    %9s %9s %7s  %s" % ("exclusive", "inclusive", "calls", "function [object]"))
    for exclusive, inclusive, entered, (ob, name) in rows(False)[:top]:
        print("    %9.1f %9.1f %7.2f  %s [%s]"
              % (exclusive, inclusive, entered, name, os.path.basename(ob or "?")))
    return own / total


def compare_report(native, pure, base, top):
    """The instruction ratio of the two sides, and the functions whose
    exclusive counts differ most between them."""
    print("  instructions native / %s: %.3f (%.0f / %.0f)"
          % (base, native.total / pure.total, native.total, pure.total))
    print("  largest differences native - %s, by function (exclusive, calls):" % base)
    differences = []
    for key in set(native.self_cost) | set(pure.self_cost):
        exclusive = native.self_cost.get(key, 0.0) - pure.self_cost.get(key, 0.0)
        entered = native.calls.get(key, 0.0) - pure.calls.get(key, 0.0)
        if abs(exclusive) >= 0.5:
            differences.append((abs(exclusive), exclusive, entered, key[1]))
    for _, exclusive, entered, name in sorted(differences, reverse=True)[:top]:
        print("    %+9.1f %+7.2f  %s" % (exclusive, entered, name))


def simulation_report(runs, library, base, top):
    """Cache and branch events per statement, and where the instruction-cache
    misses fall."""
    print("  simulated events per statement:")
    print("    %-6s %11s %11s" % ("event", "native", base if "pure" in runs else ""))
    for i, event in enumerate(runs["native"].events):
        other = "%.1f" % runs["pure"].event_totals[i] if "pure" in runs else ""
        print("    %-6s %11.1f %11s" % (event, runs["native"].event_totals[i], other))
    for side, cost in sorted(runs.items()):
        misses = sorted(((m, key) for key, m in cost.icache_misses.items() if m >= 0.5),
                        reverse=True)
        own = sum(m for m, key in misses if key[0] == library)
        print("  %s: instruction-cache misses (I1mr) %.1f, %.1f of them in the module; most in:"
              % (side, sum(m for m, _ in misses), own))
        for m, (ob, name) in misses[:top]:
            print("    %7.1f  %s [%s]" % (m, name, os.path.basename(ob or "?")))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workload", default="hook_type",
                        choices=[w[0] for w in bench.WORKLOADS])
    parser.add_argument("--calls", type=int, default=0,
                        help="statements of the smaller run (default: by workload)")
    parser.add_argument("--top", type=int, default=12,
                        help="rows of each host-side list (default 12)")
    parser.add_argument("--package-root", help="directory that holds the built Vornlex package")
    parser.add_argument("--simulate", action="store_true",
                        help="also simulate caches and branch prediction, and compare "
                        "those events per statement between the sides")
    parser.add_argument("--no-compare", action="store_true",
                        help="skip the profile of the pure-Python side")
    parser.add_argument("--report-only", action="store_true",
                        help="exit 0 even when the module's share misses its target")
    parser.add_argument("--child", metavar="WORKLOAD", help=argparse.SUPPRESS)
    parser.add_argument("--side", default="native", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        child(args.child, args.side, args.calls, args.package_root)
        return 0
    valgrind = shutil.which("valgrind")
    if not valgrind:
        sys.exit("callgrind: valgrind is missing: run \"sudo apt-get install valgrind\"")
    calls = args.calls or DEFAULT_CALLS.get(args.workload, 20000)
    with tempfile.TemporaryDirectory() as out_dir:
        runs = {}
        for side in ("native",) if args.no_compare else ("native", "pure"):
            small, library = profile_run(valgrind, args.workload, side, calls,
                                         args.package_root, out_dir, args.simulate)
            large, _ = profile_run(valgrind, args.workload, side, 2 * calls,
                                   args.package_root, out_dir, args.simulate)
            runs[side] = large.per_statement(small, calls)
    share = report(args.workload, calls, runs["native"], library, args.top)
    _, _, _, base, _ = bench.workload(args.workload)
    if "pure" in runs:
        compare_report(runs["native"], runs["pure"], base, args.top)
    if args.simulate:
        simulation_report(runs, library, base, args.top)
    return 0 if args.report_only or share <= SHARE_TARGET else 1


if __name__ == "__main__":
    sys.exit(main())
