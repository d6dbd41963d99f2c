"""The module loaded from its file under another name (test_loading): it still
registers itself under its qualified name, unless that entry is taken.

Argument: taken (a placeholder holds the entry) or free. Prints a dict
literal of what it found.
"""
import importlib.util, sys, types
origin = importlib.util.find_spec("Vornlex.helper._json").origin
taken = sys.argv[1] == "taken"
if taken:
    placeholder = types.ModuleType("placeholder")
    sys.modules["Vornlex.helper._json"] = placeholder
spec = importlib.util.spec_from_file_location("elsewhere._json", origin)
m = importlib.util.module_from_spec(spec)
spec.loader.exec_module(m)
entry = sys.modules["Vornlex.helper._json"]
import Vornlex.helper._json as imported
print(repr({"name": m.__name__, "entry_is_loaded": entry is m,
            "entry_is_placeholder": taken and entry is placeholder,
            "import_gives_entry": imported is entry,
            "other_name_listed": "elsewhere._json" in sys.modules,
            "works": m.Json.encode([1]) == [1]}))
