"""What the hostile-input tests share with their fresh interpreters
(test_hostile and the hostile_* programs): the hostile code's own error, an
object whose every attribute access raises, and outcome(), which runs a call
and gives ["ok", result] or [exception type name, message, [[entry name,
line], ...]] for the module's own traceback entries, outermost first.
"""
import traceback

FILE = "Vornlex\\helper\\_json"

class Boom(Exception):
    """The hostile code's own error; remembers the last one raised."""
    last = None
    def __init__(self, *args):
        super().__init__(*args)
        Boom.last = self

class Raiser:
    """Every attribute access raises Boom with the attribute's name."""
    def __getattribute__(self, name):
        raise Boom(name)

def outcome(call):
    try:
        return ["ok", call()]
    except Exception as e:
        message = str(e)
        if isinstance(e, Boom) and e is not Boom.last:
            message += " [not the Boom that was raised]"
        if e.__context__ is not None or e.__cause__ is not None:
            message += " [chained to %r]" % (e.__context__ or e.__cause__,)
        entries = [[f.name, f.lineno] for f in traceback.extract_tb(e.__traceback__)
                   if f.filename == FILE]
        return [type(e).__name__, message, entries]
