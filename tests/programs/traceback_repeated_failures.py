"""Failures of the module's functions repeated after the caller has handled
the earlier ones' tracebacks (test_tracebacks): each report's entries, with
what its own entry's frame says, after the earlier frames were cleared, given
a trace function and locals, and between failures of other sites. Prints a
dict literal of what it found.
"""
import traceback
from traceback_prelude import FILE, report
from Vornlex.helper import _json as m

encoder = m.MyJSONEncoder()

def reject():
    try:
        encoder.default({1})
    except TypeError as e:
        return e
    raise AssertionError("default accepted a set")

def bad_binding():
    try:
        encoder.default()
    except TypeError as e:
        return e
    raise AssertionError("default took no object")

def round_trip_rejects():
    try:
        m.Json.encode({1})
    except TypeError as e:
        return e
    raise AssertionError("encode accepted a set")

def own_frame_objects(e):
    return [frame for frame, _ in traceback.walk_tb(e.__traceback__)
            if frame.f_code.co_filename == FILE]

def own_frames(e):
    return [(frame.f_code.co_name, frame.f_lineno, frame.f_globals is vars(m))
            for frame in own_frame_objects(e)]

def reports(e):
    return {"report": report(e), "frames": own_frames(e)}

first = reject()
traceback.clear_frames(first.__traceback__)
for frame, _ in traceback.walk_tb(first.__traceback__):
    frame.f_trace = lambda *a: None
    frame.f_locals["kept"] = first
after_clear = reject()
# Sites whose entries cite lines 15 and 31, each after the other.
binding = bad_binding()
encode = round_trip_rejects()
binding_again = bad_binding()
again = reject()
held = reject(), reject()
print(repr({"held apart": own_frame_objects(held[0])[0] is not own_frame_objects(held[1])[0],
            "first": reports(first), "after clear": reports(after_clear),
            "binding": reports(binding), "encode": reports(encode),
            "binding again": reports(binding_again), "again": reports(again)}))
