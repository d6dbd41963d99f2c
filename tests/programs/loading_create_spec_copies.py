"""The create slot handed bare and full specs (test_loading): which spec
attributes it copies to the module.

Argument: the module's doc string as a JSON string. Prints a dict literal of
what it found.
"""
import json, sys
from loading_slots import create


class Spec:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)

loader, search = object(), ["somewhere"]
bare = create(Spec(name="Vornlex.helper._json", loader=None,
                   parent="Vornlex.helper", submodule_search_locations=None))
full = create(Spec(name="other._json", loader=loader, origin=None,
                   parent=None, submodule_search_locations=search))
keys = ("__loader__", "__file__", "__package__", "__path__")
print(repr({
    "bare": {k: repr(bare.__dict__[k]) for k in keys if k in bare.__dict__},
    "full_loader": full.__loader__ is loader, "full_path": full.__path__ is search,
    "full": sorted(k for k in keys if k in full.__dict__),
    "full_file": full.__file__, "full_package": full.__package__,
    "names": (bare.__name__, full.__name__),
    "distinct": bare is not full,
    "doc": bare.__doc__ == full.__doc__ == json.loads(sys.argv[1])}))
