"""The function type: attribute surface, binding, call dispatch, repr and
pickling, and release and collection of function objects.

Most objects come from _function_probe, which makes function objects of
shapes the module's own two functions do not have.
"""
import gc
import pickle
import sys
import types
import unittest
import weakref

import _function_probe as probe
from support import check_program

MODULE_NAME = "Vornlex.helper._json"
GETSET_ORDER = [
    "func_doc", "__doc__", "func_name", "__name__", "__qualname__", "__self__",
    "func_dict", "__dict__", "func_globals", "__globals__", "func_closure", "__closure__",
    "func_code", "__code__", "func_defaults", "__defaults__", "__kwdefaults__",
    "__annotations__",
]
DOC_TEXT = "Reports what it was given \u2014 self and arguments."
BAD_FLAGS = "Bad call flags in __Pyx_CyFunction_Call. METH_OLDARGS is no longer supported!"


def make(kind="varargs", qualname="Probe.varargs", flags=0, code=None):
    return probe.make_function(kind, qualname, flags, code)


class Str(str):
    pass


class Dict(dict):
    pass


class PickleHome:
    """Holds a function object that pickles by its qualified name."""


class AttributeSurfaceTest(unittest.TestCase):
    def assert_not_writable(self, function, attribute):
        message = ("attribute '%s' of 'cython_function_or_method' objects is not writable"
                   % attribute)
        with self.assertRaises(AttributeError) as caught:
            setattr(function, attribute, None)
        self.assertEqual(str(caught.exception), message)
        with self.assertRaises(AttributeError) as caught:
            delattr(function, attribute)
        self.assertEqual(str(caught.exception), message)

    def assert_refused(self, function, attribute, action, message):
        before = getattr(function, attribute)
        with self.assertRaises(TypeError) as caught:
            action()
        self.assertEqual(str(caught.exception), message)
        self.assertIs(getattr(function, attribute), before)

    def test_type_tables(self):
        entries = type(make()).__dict__
        getsets = [name for name, entry in entries.items()
                   if isinstance(entry, types.GetSetDescriptorType)]
        self.assertEqual(getsets, GETSET_ORDER)
        for name in getsets:
            self.assertIsNone(entries[name].__doc__, name)
        self.assertIsInstance(entries["__module__"], types.MemberDescriptorType)
        self.assertIsInstance(entries["__reduce__"], types.MethodDescriptorType)

    def test_reads_of_a_new_function(self):
        code = compile("pass", "<probe>", "exec")
        for given_code in (None, code):
            f = make(code=given_code)
            with self.subTest(code=given_code):
                self.assertEqual(f.__name__, "varargs")
                self.assertEqual(f.__qualname__, "Probe.varargs")
                self.assertEqual(f.__module__, MODULE_NAME)
                self.assertIs(f.__globals__, vars(probe))
                self.assertIs(f.__code__, given_code)
                for attribute in ("__doc__", "__self__", "__closure__", "__defaults__",
                                  "__kwdefaults__"):
                    self.assertIsNone(getattr(f, attribute), attribute)
                for attribute in ("__dict__", "__annotations__"):
                    first = getattr(f, attribute)
                    self.assertEqual(first, {})
                    self.assertIs(type(first), dict)
                    self.assertIs(getattr(f, attribute), first, attribute)

    def test_name_is_interned(self):
        name = make().__name__
        self.assertIs(sys.intern(name), name)

    def test_func_aliases_share_accessors(self):
        rows = [("func_doc", "__doc__", "text"), ("func_name", "__name__", "other"),
                ("func_dict", "__dict__", {"k": 1}), ("func_defaults", "__defaults__", (1,))]
        for alias, attribute, value in rows:
            with self.subTest(alias=alias):
                f = make()
                setattr(f, alias, value)
                self.assertIs(getattr(f, attribute), value)
                setattr(f, attribute, type(value)())
                self.assertIs(getattr(f, alias), getattr(f, attribute))
        f = make(code=compile("pass", "<probe>", "exec"))
        for alias, attribute in [("func_globals", "__globals__"), ("func_code", "__code__"),
                                 ("func_closure", "__closure__")]:
            self.assertIs(getattr(f, alias), getattr(f, attribute))

    def test_doc(self):
        f = make("documented", "Probe.documented")
        doc = f.__doc__
        self.assertEqual(doc, DOC_TEXT)
        self.assertIs(f.__doc__, doc)
        f.__doc__ = 5
        self.assertEqual(f.__doc__, 5)
        del f.__doc__
        self.assertIsNone(f.__doc__)
        g = make()
        g.__doc__ = "set"
        del g.__doc__
        self.assertIsNone(g.__doc__)

    def test_name_and_qualname(self):
        for attribute in ("__name__", "__qualname__"):
            message = "%s must be set to a string object" % attribute
            with self.subTest(attribute=attribute):
                f = make()
                value = Str("renamed")
                setattr(f, attribute, value)
                self.assertIs(getattr(f, attribute), value)
                self.assert_refused(f, attribute, lambda: setattr(f, attribute, b"bytes"), message)
                self.assert_refused(f, attribute, lambda: setattr(f, attribute, None), message)
                self.assert_refused(f, attribute, lambda: delattr(f, attribute), message)

    def test_read_only_attributes(self):
        f = make(code=compile("pass", "<probe>", "exec"))
        for attribute in ("__globals__", "func_globals", "__code__", "func_code",
                          "__closure__", "func_closure", "__self__"):
            with self.subTest(attribute=attribute):
                before = getattr(f, attribute)
                self.assert_not_writable(f, attribute)
                self.assertIs(getattr(f, attribute), before)

    def test_dict(self):
        f = make()
        f.marker = 1
        namespace = f.__dict__
        self.assertEqual(namespace, {"marker": 1})
        self.assert_refused(f, "__dict__", lambda: setattr(f, "__dict__", [1]),
                            "setting function's dictionary to a non-dict")
        self.assert_refused(f, "__dict__", lambda: delattr(f, "__dict__"),
                            "function's dictionary may not be deleted")
        replacement = Dict(other=2)
        f.__dict__ = replacement
        self.assertIs(f.__dict__, replacement)
        self.assertEqual(f.other, 2)
        f.added = 3
        self.assertEqual(replacement, {"other": 2, "added": 3})
        self.assertFalse(hasattr(f, "marker"))

    def test_defaults_and_kwdefaults_without_getter(self):
        rows = [("__defaults__", (1, 2), Dict(), "__defaults__ must be set to a tuple object"),
                ("__kwdefaults__", Dict(a=1), (1,), "__kwdefaults__ must be set to a dict object")]
        for attribute, good, bad, message in rows:
            with self.subTest(attribute=attribute):
                f = make()
                setattr(f, attribute, good)
                self.assertIs(getattr(f, attribute), good)
                self.assert_refused(f, attribute, lambda: setattr(f, attribute, bad), message)
                self.assert_refused(f, attribute, lambda: setattr(f, attribute, [1]), message)
                setattr(f, attribute, None)
                self.assertIsNone(getattr(f, attribute))
                setattr(f, attribute, good)
                delattr(f, attribute)
                self.assertIsNone(getattr(f, attribute))

    def test_annotations(self):
        f = make()
        first = f.__annotations__
        f.__annotations__ = None
        second = f.__annotations__
        self.assertEqual(second, {})
        self.assertIsNot(second, first)
        value = Dict(x=int)
        f.__annotations__ = value
        self.assertIs(f.__annotations__, value)
        self.assert_refused(f, "__annotations__", lambda: setattr(f, "__annotations__", (1,)),
                            "__annotations__ must be set to a dict object")
        del f.__annotations__
        third = f.__annotations__
        self.assertEqual(third, {})
        self.assertIsNot(third, value)

    def test_module_member(self):
        f = make()
        marker = object()
        f.__module__ = marker
        self.assertIs(f.__module__, marker)
        del f.__module__
        self.assertIsNone(f.__module__)
        f.__module__ = "elsewhere"
        self.assertEqual(f.__module__, "elsewhere")


class DefaultsGetterTest(unittest.TestCase):
    def make(self):
        self.positional = (1, 2)
        self.keyword = {"k": 3}
        return probe.make_with_defaults("Probe.defaults", self.positional, self.keyword)

    def test_either_read_fills_both_with_one_call(self):
        for first, second in [("__defaults__", "__kwdefaults__"),
                              ("__kwdefaults__", "__defaults__")]:
            with self.subTest(first=first):
                f = self.make()
                calls = probe.defaults_getter_calls()
                expected = {"__defaults__": self.positional, "__kwdefaults__": self.keyword}
                self.assertIs(getattr(f, first), expected[first])
                self.assertIs(getattr(f, second), expected[second])
                self.assertIs(getattr(f, first), expected[first])
                self.assertEqual(probe.defaults_getter_calls(), calls + 1)

    def test_getter_replaces_an_earlier_assignment(self):
        f = self.make()
        f.__kwdefaults__ = {"assigned": 1}
        self.assertIs(f.__defaults__, self.positional)
        self.assertIs(f.__kwdefaults__, self.keyword)

    def test_deleted_defaults_read_none(self):
        f = self.make()
        del f.__defaults__
        calls = probe.defaults_getter_calls()
        self.assertIsNone(f.__defaults__)
        self.assertIsNone(f.__defaults__)
        self.assertEqual(probe.defaults_getter_calls(), calls)

    def test_failed_getter_stores_nothing_and_is_retried(self):
        for first, second in [("__defaults__", "__kwdefaults__"),
                              ("__kwdefaults__", "__defaults__")]:
            with self.subTest(first=first):
                f = self.make()
                probe.fail_defaults_getter_once()
                with self.assertRaises(RuntimeError) as caught:
                    getattr(f, first)
                self.assertEqual(str(caught.exception), "defaults getter failed")
                calls = probe.defaults_getter_calls()
                expected = {"__defaults__": self.positional, "__kwdefaults__": self.keyword}
                self.assertIs(getattr(f, first), expected[first])
                self.assertIs(getattr(f, second), expected[second])
                self.assertEqual(probe.defaults_getter_calls(), calls + 1)


class ReadFailureFreshTest(unittest.TestCase):
    """Reads that create a value, with every allocation failing, in a fresh
    interpreter: they fail, store nothing, and a later read succeeds."""

    def test_failed_creation_leaves_field_empty(self):
        out = check_program(self, "function_reads_without_memory")
        self.assertEqual(out.splitlines(), [
            "__qualname__ read 'Probe.documented' True",
            "__doc__ failed %s True" % ascii(DOC_TEXT),
            "__name__ failed 'documented' True",
            "__dict__ failed {} True",
            "__annotations__ failed {} True",
        ])


class BindingTest(unittest.TestCase):
    def test_class_and_instance_access(self):
        class Holder:
            pass
        f = make(qualname="Holder.method")
        Holder.method = f
        self.assertIs(Holder.method, f)
        self.assertIs(f.__get__(None, Holder), f)
        holder = Holder()
        bound = holder.method
        self.assertIs(type(bound), types.MethodType)
        self.assertIs(bound.__func__, f)
        self.assertIs(bound.__self__, holder)
        self.assertIsNot(holder.method, bound)
        self.assertEqual(bound(1), (f, (holder, 1)))

    def test_function_attributes_live_in_its_dict(self):
        f = make()
        f.extra = "value"
        self.assertEqual(f.__dict__, {"extra": "value"})
        f.__dict__["other"] = 1
        self.assertEqual(f.other, 1)


class DispatchTest(unittest.TestCase):
    def check_rows(self, rows):
        for kind, args, kwargs, expected in rows:
            with self.subTest(kind=kind, args=args, kwargs=kwargs):
                f = make(kind, "Probe." + kind)
                if isinstance(expected, tuple):
                    exception, message = expected
                    with self.assertRaises(exception) as caught:
                        probe.call(f, args, kwargs)
                    self.assertIs(type(caught.exception), exception)
                    self.assertEqual(str(caught.exception), message)
                else:
                    result = probe.call(f, args, kwargs)
                    wanted = expected(f, args, kwargs)
                    self.assertEqual(len(result), len(wanted))
                    for got, want in zip(result, wanted):
                        self.assertIs(got, want)

    def test_calling_conventions(self):
        two = (1, 2)
        one = ("x",)
        keywords = {"k": 1}
        self_args = lambda f, args, kwargs: (f, args)
        self_none = lambda f, args, kwargs: (f, None)
        self_item = lambda f, args, kwargs: (f, args[0])
        self.check_rows([
            ("varargs", two, None, self_args),
            ("varargs", two, {}, self_args),
            ("varargs", two, keywords, (TypeError, "varargs() takes no keyword arguments")),
            ("varargs_keywords", two, None, lambda f, args, kwargs: (f, args, None)),
            ("varargs_keywords", two, {}, lambda f, args, kwargs: (f, args, kwargs)),
            ("varargs_keywords", (), keywords, lambda f, args, kwargs: (f, args, kwargs)),
            ("noargs", (), None, self_none),
            ("noargs", (), {}, self_none),
            ("noargs", two, None, (TypeError, "noargs() takes no arguments (2 given)")),
            ("noargs", (), keywords, (TypeError, "noargs() takes no keyword arguments")),
            ("noargs", two, keywords, (TypeError, "noargs() takes no keyword arguments")),
            ("o", one, None, self_item),
            ("o", one, {}, self_item),
            ("o", (), None, (TypeError, "o() takes exactly one argument (0 given)")),
            ("o", two, None, (TypeError, "o() takes exactly one argument (2 given)")),
            ("o", two, keywords, (TypeError, "o() takes no keyword arguments")),
            ("o_coexist", one, None, self_item),
            ("o_coexist", two, {}, (TypeError, "o_coexist() takes exactly one argument (2 given)")),
        ])

    def test_unsupported_flags(self):
        rows = [(kind, args, kwargs, (SystemError, BAD_FLAGS))
                for kind in ("zero", "keywords_only", "fastcall", "fastcall_keywords", "o_varargs")
                for args, kwargs in [(("x",), None), ((), {"k": 1})]]
        self.check_rows(rows)

    def test_python_call_syntax(self):
        f = make("varargs_keywords", "Probe.varargs_keywords")
        self.assertEqual(f(1, 2), (f, (1, 2), None))
        self.assertEqual(f(1, k=2), (f, (1,), {"k": 2}))
        g = make("o", "Probe.o")
        with self.assertRaises(TypeError) as caught:
            g(1, k=2)
        self.assertEqual(str(caught.exception), "o() takes no keyword arguments")

    def test_long_names_are_cut_at_200(self):
        rows = [("long_noargs", (1,), None, "%s() takes no arguments (1 given)"),
                ("long_noargs", (), {"k": 1}, "%s() takes no keyword arguments"),
                ("long_o", (), None, "%s() takes exactly one argument (0 given)")]
        for kind, args, kwargs, template in rows:
            with self.subTest(kind=kind, args=args):
                f = make(kind, "Probe.long")
                self.assertGreater(len(f.__name__), 200)
                with self.assertRaises(TypeError) as caught:
                    probe.call(f, args, kwargs)
                self.assertEqual(str(caught.exception), template % f.__name__[:200])

    def test_native_errors_pass_unchanged(self):
        class Boom(Exception):
            pass
        error = Boom("raised by the native")
        f = make("raises", "Probe.raises")
        with self.assertRaises(Boom) as caught:
            f(error)
        self.assertIs(caught.exception, error)


class NativeClassMethodTest(unittest.TestCase):
    def test_first_argument_becomes_self(self):
        a, b = object(), object()
        f = make("varargs", "Probe.native", probe.NATIVE_CLASS_METHOD)
        result = probe.call(f, (a, b), None)
        self.assertIs(result[0], a)
        self.assertEqual(len(result[1]), 1)
        self.assertIs(result[1][0], b)
        self.assertEqual(f(a), (a, ()))
        keywords = {"k": 1}
        g = make("varargs_keywords", "Probe.native", probe.NATIVE_CLASS_METHOD)
        result = probe.call(g, (a,), keywords)
        self.assertIs(result[0], a)
        self.assertIs(result[2], keywords)
        h = make("noargs", "Probe.native", probe.NATIVE_CLASS_METHOD)
        self.assertEqual(h(a), (a, None))
        with self.assertRaises(TypeError) as caught:
            h(a, b)
        self.assertEqual(str(caught.exception), "noargs() takes no arguments (1 given)")

    def test_other_flags_pass_arguments_unchanged(self):
        args = (object(), object())
        for flags in (probe.STATIC_METHOD | probe.NATIVE_CLASS_METHOD, probe.STATIC_METHOD,
                      probe.CLASS_METHOD, 0):
            with self.subTest(flags=flags):
                f = make("varargs", "Probe.flags", flags)
                result = probe.call(f, args, None)
                self.assertIs(result[0], f)
                self.assertIs(result[1], args)

    def test_no_arguments_gives_index_error_and_leaks_nothing(self):
        f = make("varargs", "Probe.native", probe.NATIVE_CLASS_METHOD)
        a, b = object(), object()
        empty_before = sys.getrefcount(())
        a_before, b_before = sys.getrefcount(a), sys.getrefcount(b)
        for _ in range(500):
            with self.assertRaises(IndexError) as caught:
                f()
            f(a, b)
        self.assertEqual(str(caught.exception), "tuple index out of range")
        del caught
        self.assertLess(abs(sys.getrefcount(()) - empty_before), 50)
        self.assertEqual(sys.getrefcount(a), a_before)
        self.assertEqual(sys.getrefcount(b), b_before)


class ReprReduceTest(unittest.TestCase):
    def test_repr_and_str(self):
        f = make(qualname="Outer.inner")
        expected = "<cyfunction Outer.inner at 0x%x>" % id(f)
        self.assertEqual(repr(f), expected)
        self.assertEqual(str(f), expected)
        f.__qualname__ = "Renamed"
        self.assertEqual(repr(f), "<cyfunction Renamed at 0x%x>" % id(f))

    def test_reduce_returns_qualname_whatever_it_is_given(self):
        f = make(qualname="Outer.inner")
        for args in [(), (1,), (None, [2], "three")]:
            with self.subTest(args=args):
                self.assertIs(f.__reduce__(*args), f.__qualname__)
        f.__qualname__ = Str("Changed")
        self.assertIs(f.__reduce__(), f.__qualname__)

    def test_pickles_by_reference(self):
        f = make(qualname="PickleHome.member")
        f.__module__ = __name__
        PickleHome.member = f
        try:
            for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                with self.subTest(protocol=protocol):
                    data = pickle.dumps(f, protocol)
                    self.assertIn(b"member", data)
                    self.assertIs(pickle.loads(data), f)
        finally:
            del PickleHome.member


class LifecycleTest(unittest.TestCase):
    def setUp(self):
        gc.disable()
        self.addCleanup(gc.enable)

    def test_release_drops_every_reference(self):
        code = compile("pass", "<probe>", "exec")
        assigned = {"__doc__": object(), "__module__": object(), "__dict__": Dict(),
                    "__name__": Str("n"), "__qualname__": Str("q"), "__defaults__": (object(),),
                    "__kwdefaults__": Dict(), "__annotations__": Dict()}
        positional, keyword = (object(),), {"k": object()}
        held = list(assigned.values()) + [code, positional, keyword, vars(probe)]
        before = [sys.getrefcount(value) for value in held]
        f = make(code=code)
        for attribute, value in assigned.items():
            setattr(f, attribute, value)
        del value
        g = probe.make_with_defaults("Probe.defaults", positional, keyword)
        g.__defaults__
        del f, g
        self.assertEqual([sys.getrefcount(value) for value in held], before)

    def test_cycles_are_collected(self):
        def through_dict(f):
            f.me = f

        def through_block():
            loop = []
            f = probe.make_with_defaults("Probe.defaults", (loop,), {})
            loop.append(f)
            return f
        rows = [("__dict__", through_dict),
                ("__doc__", lambda f: setattr(f, "__doc__", [f])),
                ("__module__", lambda f: setattr(f, "__module__", [f])),
                ("__defaults__", lambda f: setattr(f, "__defaults__", (f,))),
                ("__kwdefaults__", lambda f: setattr(f, "__kwdefaults__", {"f": f})),
                ("__annotations__", lambda f: setattr(f, "__annotations__", {"f": f}))]
        cases = [(name, make, close) for name, close in rows]
        cases.append(("defaults block", through_block, lambda f: None))
        for name, create, close in cases:
            with self.subTest(through=name):
                f = create()
                close(f)
                ref = weakref.ref(f)
                del f
                self.assertIsNotNone(ref())
                gc.collect()
                self.assertIsNone(ref())

    def test_weak_references(self):
        f = make()
        called = []
        ref = weakref.ref(f, called.append)
        self.assertIs(ref(), f)
        proxy = weakref.proxy(f)
        self.assertEqual(proxy.__qualname__, "Probe.varargs")
        del f
        self.assertIsNone(ref())
        self.assertEqual(called, [ref])
        with self.assertRaises(ReferenceError):
            proxy.__qualname__


class ModuleFunctionsTest(unittest.TestCase):
    """The module's own two function objects."""

    def test_default_and_encode(self):
        import Vornlex.helper._json as module
        default = module.MyJSONEncoder.__dict__["default"]
        self.assertIs(module.MyJSONEncoder.default, default)
        self.assertIs(type(default), probe.function_type())
        self.assertEqual((default.__name__, default.__qualname__, default.__module__),
                         ("default", "MyJSONEncoder.default", MODULE_NAME))
        self.assertIs(default.__globals__, vars(module))
        self.assertIsInstance(default.__code__, types.CodeType)
        for attribute in ("__doc__", "__self__", "__closure__", "__defaults__", "__kwdefaults__"):
            self.assertIsNone(getattr(default, attribute), attribute)
        encoder = module.MyJSONEncoder()
        bound = encoder.default
        self.assertIs(bound.__func__, default)
        self.assertIs(bound.__self__, encoder)
        encode = module.Json.__dict__["encode"]
        self.assertIs(type(encode), classmethod)
        self.assertEqual((encode.__func__.__name__, encode.__func__.__qualname__),
                         ("encode", "Json.encode"))
        self.assertIs(pickle.loads(pickle.dumps(default)), default)


if __name__ == "__main__":
    unittest.main()
