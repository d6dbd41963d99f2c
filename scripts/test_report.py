"""Reads the logs of CTest runs and prints the test command's summary.

    python test_report.py --run LABEL=LOG [--note TEXT]
    python test_report.py LABEL=LOG [LABEL=LOG ...]

Each LOG is the LastTest.log of one CTest run (one series and build); LABEL
names the run. With --run it prints that run's line of counts, then the
output of each test file that failed. Otherwise it prints the skipped test
cases of all the runs grouped by reason, with a count each and the runs they
were skipped in, then the total over all runs on a line of its own,
"N passed, N failed, N skipped".

The exit status is 1 when a log is missing, a case failed, or a test file
ran no case and skipped none; else 0.
"""
import argparse
import collections
import re
import sys

BLOCK = re.compile(r'^\d+/\d+ Test: (?P<name>\S+)\n(?P<body>.*?)^Test (?P<result>Passed|Failed)',
                   re.M | re.S)
OUTPUT = re.compile(r"^Output:\n-+\n(?P<output>.*?)^<end of output>", re.M | re.S)
# unittest -v names a test as "name (module.Class)" (or "(module.Class.name)"
# from 3.11 on), on a line of its own when a doc string line follows.
HEADER = re.compile(r"^(?P<test>\w+) \((?P<where>[\w.]+)\)")
SKIPPED = re.compile(r" \.\.\. skipped '(?P<reason>.*)'$")
RAN = re.compile(r"^Ran (\d+) tests? in ", re.M)
# 3.12.1 closes a file whose cases were all skipped with "NO TESTS RAN
# (skipped=N)" and exit status 5, which CTest is told to take as a skip.
CLOSING = re.compile(r"^(OK|FAILED|NO TESTS RAN)(?: \((?P<counts>[^)]*)\))?$", re.M)
# How much of a failed file's output --run shows.
FAILED_TAIL = 60


def test_name(header):
    where = header.group("where")
    test = header.group("test")
    return where if where.endswith("." + test) else "%s.%s" % (where, test)


class Run:
    """The counts of one CTest log: passed, failed and skipped cases, the
    skips as (ctest test, unittest case, reason), and the failed test files
    as (ctest test, what went wrong, its output)."""

    def __init__(self, text):
        self.passed = self.failed = self.skipped = 0
        self.skips, self.failures = [], []
        for block in BLOCK.finditer(text):
            self._read_test(block)

    def _read_test(self, block):
        name = block.group("name")
        output = OUTPUT.search(block.group("body"))
        output = output.group("output") if output else ""
        header = None
        for line in output.splitlines():
            header = HEADER.match(line) or header
            skip = SKIPPED.search(line)
            if skip and header:
                self.skips.append((name, test_name(header), skip.group("reason")))
        ran = RAN.findall(output)
        closing = list(CLOSING.finditer(output))
        if not ran or not closing:
            # No unittest result: the process died or never ran a case.
            if block.group("result") == "Failed":
                self.failed += 1
                self.failures.append((name, "no unittest result", output))
            return
        counts = dict.fromkeys(("failures", "errors", "skipped", "unexpected successes"), 0)
        for item in (closing[-1].group("counts") or "").split(","):
            key, _, value = item.strip().partition("=")
            if key in counts:
                counts[key] = int(value)
        bad = counts["failures"] + counts["errors"] + counts["unexpected successes"]
        if closing[-1].group(1) == "NO TESTS RAN" and not counts["skipped"]:
            self.failed += 1
            self.failures.append((name, "ran no test case", output))
            return
        if block.group("result") == "Failed" and not bad:
            bad = 1  # the run failed after its cases (a crash at exit, a leak check)
        if bad:
            self.failures.append((name, "%d failed" % bad, output))
        self.failed += bad
        self.skipped += counts["skipped"]
        # 3.12.1 leaves skipped cases out of "Ran N", the other series count them.
        total = max(int(ran[-1]), counts["skipped"])
        self.passed += max(total - bad - counts["skipped"], 0)


def read_log(path):
    """The Run of the log at path, or None with the reason when it cannot be read."""
    try:
        with open(path, encoding="utf-8", errors="replace") as log:
            return Run(log.read()), None
    except OSError as error:
        return None, str(error)


def counts_line(run):
    return "%d passed, %d failed, %d skipped" % (run.passed, run.failed, run.skipped)


def report_run(label, path, note):
    run, error = read_log(path)
    if run is None:
        print("%s: no test log (%s)" % (label, error))
        return 1
    print("%s: %s%s" % (label, counts_line(run), " (%s)" % note if note else ""))
    for name, what, output in run.failures:
        lines = output.rstrip("\n").splitlines()
        print("--- %s %s: %s; its output%s:" % (
            label, name, what, "" if len(lines) <= FAILED_TAIL else
            " (the last %d of %d lines)" % (FAILED_TAIL, len(lines))))
        print("\n".join(lines[-FAILED_TAIL:]))
        print("--- end of %s %s" % (label, name))
    return 1 if run.failures else 0


def report_all(arguments):
    status = 0
    total = Run("")
    by_reason = collections.OrderedDict()
    for argument in arguments:
        label, _, path = argument.partition("=")
        run, error = read_log(path)
        if run is None:
            print("%s: no test log (%s)" % (label, error))
            status = 1
            continue
        status |= bool(run.failures)
        total.passed += run.passed
        total.failed += run.failed
        total.skipped += run.skipped
        for _, _, reason in run.skips:
            count, labels = by_reason.get(reason, (0, []))
            if label not in labels:
                labels.append(label)
            by_reason[reason] = (count + 1, labels)
    if by_reason:
        print("skipped, by reason:")
        for reason, (count, labels) in sorted(by_reason.items(), key=lambda item: -item[1][0]):
            print("%5d  %s [%s]" % (count, reason, ", ".join(labels)))
    print(counts_line(total))
    return status


def main(argv):
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="\n\n".join(__doc__.split("\n\n")[1:]),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run", metavar="LABEL=LOG", help="report one run as it finishes")
    parser.add_argument("--note", help="what the line of the run adds in parentheses")
    parser.add_argument("logs", nargs="*", metavar="LABEL=LOG")
    args = parser.parse_args(argv)
    if args.run:
        if args.logs:
            parser.error("--run takes one run")
        label, _, path = args.run.partition("=")
        return report_run(label, path, args.note)
    return report_all(args.logs)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
