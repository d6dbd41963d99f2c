"""A signal handler that raises, or an exception sent to the main thread,
while Json.encode converts fresh paths (test_direct_sealed).

Argument: "timer" (an interval timer fires a handler raising TimeoutError
while the call runs; "timer-list" and "timer-dict" convert a list, or a
dict of str keys, of values that are their own conversions instead of
paths), "pending" (_thread.interrupt_main() right before the
call, with no Python code between; "pending-first" makes that the first
call of the process) or "async" (PyThreadState_SetAsyncExc sends
TimeoutError to the main thread right before the call). Prints
[where the exception arrived, its type name, the module's traceback entries,
the route]: where is "call" (raised by Json.encode), "after" (at the next
step after the call returned) or "lost".
"""
import _thread, ctypes, signal, sys, threading
from sealed_prelude import mod, route, entries, fresh_paths, warm, in_sequence

case = sys.argv[1]
if case != "pending-first":
    warm()
if case.startswith("pending"):
    paths = [1]
elif case == "timer-list":
    paths = [i * 0.5 if i % 2 else "t%d" % i for i in range(3000000)]
elif case == "timer-dict":
    paths = {"k%d" % i: i for i in range(1500000)}
else:
    paths = fresh_paths(200000)
if case.startswith("timer"):
    def handler(signum, frame):
        raise TimeoutError("deadline")
    signal.signal(signal.SIGALRM, handler)
    before = (signal.setitimer, signal.ITIMER_REAL, 0.002)
elif case.startswith("pending"):
    before = (_thread.interrupt_main,)
else:
    send = ctypes.pythonapi.PyThreadState_SetAsyncExc
    send.argtypes = [ctypes.c_ulong, ctypes.py_object]
    before = (send, threading.main_thread().ident, TimeoutError)
where, caught = "lost", None
try:
    try:
        in_sequence(before, (mod.Json.encode, paths))
    except BaseException as exc:
        where, caught = "call", exc
    else:
        for _ in range(1000):  # steps at which the host delivers what is pending
            pass
except BaseException as exc:
    where, caught = "after", exc
signal.setitimer(signal.ITIMER_REAL, 0)
print([where, type(caught).__name__ if caught else None,
       entries(caught) if caught else [], route()])
