# Signatures of the compiled JSON helpers, for editors and type checkers.
# The imports written "import x as x" are the module's own attributes, so the
# stub re-exports them; typing is only used here.
import json as json
import pathlib as pathlib
from decimal import Decimal as Decimal
from typing import Any

class MyJSONEncoder(json.JSONEncoder):
    def default(self, obj: object) -> object: ...

class Json:
    @classmethod
    def encode(cls, obj: object) -> Any: ...
