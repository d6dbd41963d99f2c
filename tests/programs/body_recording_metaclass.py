"""The import under a json.JSONEncoder made by a recording metaclass
(test_body): prints what the metaclass was asked to prepare, what the
namespace received in order and what it was asked to make, then the class's
metaclass and whether its base is the recording one.
"""
import json
records = []
class RecordingNamespace(dict):
    def __setitem__(self, key, value):
        records.append(("set", key, value if isinstance(value, str) else type(value).__name__))
        super().__setitem__(key, value)
class Meta(type):
    @classmethod
    def __prepare__(meta, name, bases, **keywords):
        records.append(("prepare", name, [b.__name__ for b in bases], sorted(keywords)))
        return RecordingNamespace()
    def __new__(meta, name, bases, namespace, **keywords):
        records.append(("new", name, type(namespace).__name__, sorted(keywords)))
        return super().__new__(meta, name, bases, dict(namespace))
base = Meta("RecordingBase", (json.JSONEncoder,), {})
del records[:]
json.JSONEncoder = base
import Vornlex.helper._json as mod
print(records)
print(type(mod.MyJSONEncoder).__name__, mod.MyJSONEncoder.__bases__ == (base,))
