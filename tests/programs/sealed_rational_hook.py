"""A __subclasshook__ of a class under numbers.Rational, which the hook's
comparisons of a Decimal with the type objects run while the ABC caches do
not hold their answer (test_direct_sealed).

Argument: "record" (the hook records its calls) or "raise" (it raises
LookupError when asked about type). The steps: the first call (the caches are cold), a second
(warm), one after a register() under Rational. Prints, per step, [outcome of
Json.encode, of the round trip]: each the result or the exception's type
name, and the calls the hook saw.
"""
import decimal, numbers, sys
from sealed_prelude import mod, round_trip

calls = []


class Spy(numbers.Rational):
    @classmethod
    def __subclasshook__(cls, other):
        calls.append(other.__name__)
        if sys.argv[1] == "raise" and other is type:
            raise LookupError("hook")
        return NotImplemented


class Registered:
    pass


def outcome(convert):
    del calls[:]
    try:
        result = convert([decimal.Decimal("1.10")])
    except Exception as exc:
        result = type(exc).__name__
    return [result, list(calls)]


def step():
    # The module first: the round trip after it finds the caches as the
    # module left them.
    return [outcome(mod.Json.encode), outcome(round_trip)]


steps = [step(), step()]
numbers.Rational.register(Registered)
steps.append(step())
print(steps)
