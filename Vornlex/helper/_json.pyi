# Signatures of the compiled JSON helpers, for editors and type checkers.
# The imports written "import x as x" are the module's own attributes, so the
# stub re-exports them; typing is only used here.
import json as json
import pathlib as pathlib
from decimal import Decimal as Decimal
from typing import Any

class MyJSONEncoder(json.JSONEncoder):
    def default(self, obj: object) -> str:
        """Return str(obj) for a pathlib.Path, a decimal.Decimal, or one of
        the types str, int, float and bool (or a value equal to one of them).

        Any other value goes to json.JSONEncoder.default, which raises
        TypeError ("Object of type set is not JSON serializable")."""
        ...

class Json:
    @classmethod
    def encode(cls, obj: object) -> Any:
        """Return obj as plain JSON data (dicts, lists, str, int, float,
        bool and None): json.loads(json.dumps(obj, cls=MyJSONEncoder)).

        Raises TypeError for a value (or a dict key) that neither the
        standard encoder nor MyJSONEncoder.default turns into JSON, and
        ValueError for a container that contains itself."""
        ...
