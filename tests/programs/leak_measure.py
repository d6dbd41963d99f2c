"""What the leak programs share: measure(op, probes, rounds, warm) runs op
warm times, then rounds times under measurement, and returns the growth of
each quantity (reference counts of the probes, tracked objects, allocated
blocks, traced memory and its peak) over the measured runs.
"""
import gc, sys, tracemalloc

def measure(op, probes, rounds, warm):
    """Runs op warm times, then rounds times under measurement; returns the
    growth of each quantity over the measured runs."""
    for _ in range(warm):
        op()
    gc.collect()
    refs = [sys.getrefcount(p) for p in probes.values()]
    objects = len(gc.get_objects())
    blocks = sys.getallocatedblocks()
    tracemalloc.start()
    op()
    gc.collect()
    traced, peak = tracemalloc.get_traced_memory()
    for _ in range(rounds):
        op()
    gc.collect()
    traced_after, peak_after = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    gc.collect()
    refs_after = [sys.getrefcount(p) for p in probes.values()]
    return {
        "refs": {name: after - before
                 for name, before, after in zip(probes, refs, refs_after)},
        "objects": len(gc.get_objects()) - objects,
        "blocks": sys.getallocatedblocks() - blocks if blocks else 0,
        "traced": traced_after - traced,
        "peak": peak_after - peak,
    }
