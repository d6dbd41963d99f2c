"""A collection that the direct conversion sets off runs a callback that
reads every list the collector knows, while the pass fills its own
(test_direct_conversion).

No arguments; exits 0 when every encode gives the expected result.
"""
import gc, pathlib
from Vornlex.helper._json import Json


def read_every_list(phase, info):
    for obj in gc.get_objects():
        if type(obj) is list:
            for item in obj:
                pass


gc.callbacks.append(read_every_list)
gc.set_threshold(20)
for round in range(3):
    # Fresh paths: from 3.12 collections run in their str()'s code.
    value = [[pathlib.Path("p%d" % i), [i, (i,)]] for i in range(300)]
    assert Json.encode(value) == [["p%d" % i, [i, [i]]] for i in range(300)]
