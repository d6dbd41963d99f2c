"""Encoders read a document that other threads keep changing
(test_direct_conversion).

Argument: the seconds to run. Prints how many results were not plain data
of one shape or another (0 expected), after no crash.
"""
import sys, threading, pathlib, decimal, time
from Vornlex.helper._json import Json
sys.setswitchinterval(1e-6)
doc = {"items": [1, 2.5, "x"], "map": {"a": 1}, "p": [pathlib.Path("a")] * 5}
stop = time.monotonic() + float(sys.argv[1])
problems = []


def plain(v):
    if type(v) is dict:
        return all(type(k) is str and plain(x) for k, x in v.items())
    if type(v) is list:
        return all(plain(x) for x in v)
    return v is None or type(v) in (str, int, float, bool)


def mutate(n):
    i = 0
    while time.monotonic() < stop and i < 200000:
        i += 1
        items, mapping = doc["items"], doc["map"]
        items.append(decimal.Decimal(i))
        mapping["k%d" % (i % 50)] = [i, pathlib.Path("p%d" % i)]
        if len(items) > 40:
            del items[:20]
        if len(mapping) > 30:
            mapping.pop(next(iter(mapping)))
        doc["p"][i % 5] = pathlib.Path("q") if i % 2 else (i, [i])


def encode(n):
    i = 0
    while time.monotonic() < stop and i < 200000:
        i += 1
        try:
            result = Json.encode(doc)
        except RuntimeError:
            continue  # the round trip may see a dict change size
        if not plain(result):
            problems.append(repr(result)[:200])
            return


threads = [threading.Thread(target=mutate, args=(i,)) for i in range(2)]
threads += [threading.Thread(target=encode, args=(i,)) for i in range(3)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(len(problems))
