"""A collection that the direct conversion sets off runs a callback that
reads every list the collector knows and looks for the result's dicts, while
the pass builds the result (test_direct_conversion): no half-built container
of the result is among the collector's objects.

No arguments; exits 0 when every encode gives the expected result and no
callback found a dict of the result before it was filled.
"""
import gc, json, pathlib
from Vornlex.helper._json import Json, MyJSONEncoder

# Only the result's dicts have this key: the document's have the int 7777.
# A result dict that holds it but not "d" is half built.
MARK = "7777"
found = []
collections = []


def read_every_list(phase, info):
    collections.append(phase)
    for obj in gc.get_objects():
        if type(obj) is list:
            for item in obj:
                pass
        elif type(obj) is dict and MARK in obj and "d" not in obj:
            found.append(obj)


gc.callbacks.append(read_every_list)
gc.set_threshold(20)
for round in range(3):
    # Fresh paths, converted while their dict is half built: their str()
    # runs pathlib's code, whose allocations set off collections (from 3.12
    # collections run only in such code).
    value = [{7777: [i, (i,)], "p": pathlib.Path("p%d" % i), "d": {7777: i}}
             for i in range(300)]
    del collections[:]
    got = Json.encode(value)
    assert collections, "no collection ran during the pass"
    assert not found, "a callback found a dict of the result half built"
    gc.callbacks.remove(read_every_list)
    assert got == json.loads(json.dumps(value, cls=MyJSONEncoder))
    gc.callbacks.append(read_every_list)
