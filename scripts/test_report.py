"""Reads the logs of CTest runs and prints what they hide on success: each
skipped test with its reason, then the counts of the unittest cases.

    python test_report.py LABEL=LOG [LABEL=LOG ...]

Each LOG is the LastTest.log of one CTest run; LABEL names the run in the
lines printed. The last line is the total over all runs,
"unittest: N passed, N failed, N skipped". The exit status is 1 when a log is
missing; whether the tests passed is CTest's own exit status.
"""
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
CLOSING = re.compile(r"^(OK|FAILED)(?: \((?P<counts>[^)]*)\))?$", re.M)


def test_name(header):
    where = header.group("where")
    test = header.group("test")
    return where if where.endswith("." + test) else "%s.%s" % (where, test)


def read_run(text):
    """Returns (skips, passed, failed, skipped) for one CTest log, where
    skips lists (ctest test, unittest case, reason)."""
    skips, passed, failed, skipped = [], 0, 0, 0
    for block in BLOCK.finditer(text):
        output = OUTPUT.search(block.group("body"))
        output = output.group("output") if output else ""
        header = None
        for line in output.splitlines():
            header = HEADER.match(line) or header
            skip = SKIPPED.search(line)
            if skip and header:
                skips.append((block.group("name"), test_name(header), skip.group("reason")))
        ran = RAN.findall(output)
        closing = list(CLOSING.finditer(output))
        if not ran or not closing:
            # No unittest result: the process died or never ran a case.
            failed += block.group("result") == "Failed"
            continue
        counts = dict.fromkeys(("failures", "errors", "skipped", "unexpected successes"), 0)
        for item in (closing[-1].group("counts") or "").split(","):
            key, _, value = item.strip().partition("=")
            if key in counts:
                counts[key] = int(value)
        bad = counts["failures"] + counts["errors"] + counts["unexpected successes"]
        if block.group("result") == "Failed" and not bad:
            bad = 1  # the run failed after its cases (a crash at exit, a leak check)
        total = int(ran[-1])
        failed += bad
        skipped += counts["skipped"]
        passed += max(total - bad - counts["skipped"], 0)
    return skips, passed, failed, skipped


def main(arguments):
    status = 0
    totals = [0, 0, 0]
    for argument in arguments:
        label, _, path = argument.partition("=")
        try:
            with open(path, encoding="utf-8", errors="replace") as log:
                text = log.read()
        except OSError as error:
            print("%s: no test log (%s)" % (label, error))
            status = 1
            continue
        skips, passed, failed, skipped = read_run(text)
        for ctest_name, case, reason in skips:
            print("skipped: %s %s (%s): %s" % (label, case, ctest_name, reason))
        print("%s: %d passed, %d failed, %d skipped" % (label, passed, failed, skipped))
        for index, count in enumerate((passed, failed, skipped)):
            totals[index] += count
    print("unittest: %d passed, %d failed, %d skipped" % tuple(totals))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
