"""Class construction through the metaclass protocol (metaclass selection,
namespace preparation, namespace stores, the metaclass call) and the
class-method wrapping of functions, driven through _function_probe."""
import json
import sys
import types
import unittest
import weakref

import _function_probe as probe

MODULE_NAME = "Vornlex.helper._json"
CONFLICT = ("metaclass conflict: the metaclass of a derived class must be a (non-strict) "
            "subclass of the metaclasses of all its bases")


class Meta(type):
    pass


class SubMeta(Meta):
    pass


class OtherMeta(type):
    pass


class WithMeta(metaclass=Meta):
    pass


class WithSubMeta(metaclass=SubMeta):
    pass


class WithOtherMeta(metaclass=OtherMeta):
    pass


class RecordingMapping:
    """A namespace that is no dict: it records every item assignment."""

    def __init__(self, refuse=None):
        self.stores = []
        self.refuse = refuse

    def __setitem__(self, key, value):
        if key == self.refuse:
            raise KeyError("refused " + key)
        self.stores.append((key, value))


class RecordingDict(dict):
    def __init__(self):
        super().__init__()
        self.stores = []

    def __setitem__(self, key, value):
        self.stores.append(key)
        super().__setitem__(key, value)


def preparing_metaclass(result):
    """A metaclass whose __prepare__ records its arguments and returns result."""
    class Preparing(type):
        calls = []

        @classmethod
        def __prepare__(mcs, *args, **kwargs):
            mcs.calls.append((args, kwargs))
            return result
    return Preparing


class RaisingLookup:
    """An object whose __prepare__ lookup raises the given exception."""

    def __init__(self, error):
        self.error = error

    def __getattribute__(self, name):
        if name == "__prepare__":
            raise object.__getattribute__(self, "error")
        return object.__getattribute__(self, name)


class SelectMetaclassTest(unittest.TestCase):
    def test_most_derived_metaclass_wins(self):
        rows = [((), type), ((WithMeta,), Meta), ((WithMeta, WithSubMeta), SubMeta),
                ((WithSubMeta, WithMeta), SubMeta), ((object, WithSubMeta, WithMeta), SubMeta),
                ((int, WithMeta), Meta), ((json.JSONEncoder,), type),
                ((1, True), bool), ((True, 1), bool)]
        for bases, expected in rows:
            with self.subTest(bases=bases):
                self.assertIs(probe.select_metaclass(bases), expected)

    def test_unrelated_metaclasses_conflict(self):
        for bases in [(WithMeta, WithOtherMeta), (WithOtherMeta, WithSubMeta),
                      (WithMeta, WithSubMeta, WithOtherMeta)]:
            with self.subTest(bases=bases):
                with self.assertRaises(TypeError) as caught:
                    probe.select_metaclass(bases)
                self.assertEqual(str(caught.exception), CONFLICT)

    def test_result_is_a_new_reference(self):
        before = sys.getrefcount(SubMeta)
        results = [probe.select_metaclass((WithMeta, WithSubMeta)) for _ in range(10)]
        self.assertEqual(sys.getrefcount(SubMeta), before + len(results))


class PrepareNamespaceTest(unittest.TestCase):
    def test_plain_dict_without_hook(self):
        def no_prepare(*args):
            return args
        rows = [(None, "no metaclass"), (no_prepare, "no __prepare__ attribute"),
                (type, "type's own __prepare__"),
                (RaisingLookup(type("Missing", (AttributeError,), {})()),
                 "lookup raising an AttributeError subclass")]
        for metaclass, case in rows:
            with self.subTest(case=case):
                namespace = probe.prepare_namespace(metaclass, (), "Name", "Outer.Name")
                self.assertIs(type(namespace), dict)
                self.assertEqual(list(namespace.items()),
                                 [("__module__", MODULE_NAME), ("__qualname__", "Outer.Name")])

    def test_hook_gets_name_and_bases_and_its_result_is_used(self):
        mapping = RecordingMapping()
        metaclass = preparing_metaclass(mapping)
        bases = (json.JSONEncoder,)
        namespace = probe.prepare_namespace(metaclass, bases, "Name", "Outer.Name")
        self.assertIs(namespace, mapping)
        self.assertEqual(len(metaclass.calls), 1)
        (args, kwargs), = metaclass.calls
        self.assertEqual(args, ("Name", bases))
        self.assertIs(args[1], bases)
        self.assertEqual(kwargs, {})
        self.assertEqual(mapping.stores,
                         [("__module__", MODULE_NAME), ("__qualname__", "Outer.Name")])

    def test_lookup_error_other_than_attribute_error_passes(self):
        error = LookupError("no hook for you")
        with self.assertRaises(LookupError) as caught:
            probe.prepare_namespace(RaisingLookup(error), (), "Name", "Name")
        self.assertIs(caught.exception, error)

    def test_failing_hook_passes_its_error(self):
        error = ValueError("hook failed")

        class Failing(type):
            @classmethod
            def __prepare__(mcs, *args):
                raise error
        with self.assertRaises(ValueError) as caught:
            probe.prepare_namespace(Failing, (), "Name", "Name")
        self.assertIs(caught.exception, error)

    def test_namespace_without_item_assignment(self):
        with self.assertRaises(TypeError) as caught:
            probe.prepare_namespace(preparing_metaclass(42), (), "Name", "Name")
        self.assertEqual(str(caught.exception), "'int' object does not support item assignment")

    def test_failed_store_releases_the_namespace(self):
        for refused in ("__module__", "__qualname__"):
            with self.subTest(refused=refused):
                made = []

                class Refusing(type):
                    @classmethod
                    def __prepare__(mcs, *args):
                        mapping = RecordingMapping(refuse=refused)
                        made.append(weakref.ref(mapping))
                        return mapping
                with self.assertRaises(KeyError) as caught:
                    probe.prepare_namespace(Refusing, (), "Name", "Name")
                self.assertEqual(caught.exception.args, ("refused " + refused,))
                self.assertEqual(len(made), 1)
                self.assertIsNone(made[0]())


class StoreInNamespaceTest(unittest.TestCase):
    def test_exact_dict_store_is_found_by_lookup(self):
        namespace = {}
        value = object()
        before = sys.getrefcount(value)
        self.assertEqual(probe.store_in_namespace(namespace, "default", value), 0)
        self.assertIs(namespace["default"], value)
        self.assertEqual(namespace, {"default": value})
        self.assertEqual(sys.getrefcount(value), before + 1)
        replacement = object()
        probe.store_in_namespace(namespace, "default", replacement)
        self.assertEqual(list(namespace.items()), [("default", replacement)])
        self.assertEqual(sys.getrefcount(value), before)

    def test_other_namespaces_get_item_assignment(self):
        mapping = RecordingMapping()
        probe.store_in_namespace(mapping, "encode", 1)
        self.assertEqual(mapping.stores, [("encode", 1)])
        subclass = RecordingDict()
        probe.store_in_namespace(subclass, "encode", 2)
        self.assertEqual(subclass.stores, ["encode"])
        self.assertEqual(subclass, {"encode": 2})
        with self.assertRaises(TypeError) as caught:
            probe.store_in_namespace(types.MappingProxyType({}), "encode", 3)
        self.assertEqual(str(caught.exception),
                         "'mappingproxy' object does not support item assignment")


class CreateClassTest(unittest.TestCase):
    def test_metaclass_called_with_name_bases_namespace(self):
        calls = []
        result = object()

        def metaclass(*args, **kwargs):
            calls.append((args, kwargs))
            return result
        bases, namespace = (WithMeta,), {}
        self.assertIs(probe.create_class(metaclass, "Name", bases, namespace), result)
        (args, kwargs), = calls
        self.assertEqual(args, ("Name", bases, namespace))
        self.assertIs(args[1], bases)
        self.assertIs(args[2], namespace)
        self.assertEqual(kwargs, {})

    def test_metaclass_error_passes(self):
        with self.assertRaises(TypeError) as caught:
            probe.create_class(type, "Name", (), [])
        self.assertEqual(str(caught.exception), "type.__new__() argument 3 must be dict, not list")

    def test_whole_class_statement(self):
        bases = (WithSubMeta, WithMeta)
        function = probe.make_function("varargs", "Built.method")
        metaclass = probe.select_metaclass(bases)
        namespace = probe.prepare_namespace(metaclass, bases, "Built", "Built")
        probe.store_in_namespace(namespace, "method", function)
        self.assertEqual(list(namespace), ["__module__", "__qualname__", "method"])
        built = probe.create_class(metaclass, "Built", bases, namespace)
        self.assertIs(type(built), SubMeta)
        self.assertEqual(built.__bases__, bases)
        self.assertEqual((built.__name__, built.__qualname__, built.__module__),
                         ("Built", "Built", MODULE_NAME))
        self.assertIsNone(built.__doc__)
        self.assertIs(built.method, function)
        instance = built()
        self.assertEqual(instance.method(1), (function, (instance, 1)))


class WrapClassMethodTest(unittest.TestCase):
    def test_method_descriptors(self):
        join = str.__dict__["join"]
        rows = [("exact", lambda: probe.wrap_class_method(join)),
                ("readied subtype", lambda: probe.wrap_class_method(probe.readied_descriptor(join))),
                ("unreadied subtype", lambda: probe.wrap_unreadied_descriptor(join))]
        for case, wrap in rows:
            with self.subTest(case=case):
                wrapped = wrap()
                self.assertIs(type(wrapped), types.ClassMethodDescriptorType)
                self.assertIs(wrapped.__objclass__, str)
                self.assertEqual((wrapped.__name__, wrapped.__qualname__), ("join", "str.join"))
                self.assertEqual(wrapped.__doc__, join.__doc__)

    def test_bound_method_drops_its_self(self):
        class Holder:
            def method(self):
                return self
        function = probe.make_function("varargs", "Holder.native")
        Holder.native = function
        for bound, expected in [(Holder().method, Holder.__dict__["method"]),
                                (Holder().native, function)]:
            with self.subTest(bound=bound):
                wrapped = probe.wrap_class_method(bound)
                self.assertIs(type(wrapped), classmethod)
                self.assertIs(wrapped.__func__, expected)

    def test_anything_else_is_wrapped_itself(self):
        def plain():
            pass
        function = probe.make_function("varargs", "Probe.varargs")
        # A large int: from 3.12 small ints are immortal and keep no count.
        for wrapped_object in (function, plain, len, 10 ** 20):
            with self.subTest(wrapped=wrapped_object):
                before = sys.getrefcount(wrapped_object)
                wrapped = probe.wrap_class_method(wrapped_object)
                self.assertIs(type(wrapped), classmethod)
                self.assertIs(wrapped.__func__, wrapped_object)
                self.assertEqual(sys.getrefcount(wrapped_object), before + 1)
                del wrapped


if __name__ == "__main__":
    unittest.main()
