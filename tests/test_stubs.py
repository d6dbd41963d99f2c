"""The type stub beside the module describes what the module really has.

A stub re-exports an imported name only when it is written "import x as x" or
"from m import x as x"; any other import (typing's Any) stays private to the
stub. Public means a name that does not start with an underscore: the module's
dunders (__builtins__, __test__, ...) are left out on both sides.
"""
import ast
import importlib
import inspect
import os
import pathlib
import subprocess
import tempfile
import unittest
from decimal import Decimal

import Vornlex.helper._json as module

from support import PYTHON, REPO

STUB = os.path.join(os.path.dirname(module.__file__), "_json.pyi")
SOURCE_PACKAGE = os.path.join(REPO, "Vornlex", "helper")
PACKAGE_FILES = ("_json.pyi", "py.typed")


def is_public(name):
    return not name.startswith("_")


def read_stub():
    with open(STUB, encoding="utf-8") as stub:
        return ast.parse(stub.read(), STUB)


def exported_names(tree):
    """The public names the stub declares at its top level."""
    names = {}
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            names[node.name] = node
        elif isinstance(node, (ast.Assign, ast.AnnAssign)):
            targets = node.targets if isinstance(node, ast.Assign) else [node.target]
            for target in targets:
                if isinstance(target, ast.Name):
                    names[target.id] = node
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            for alias in node.names:
                if alias.asname == alias.name:
                    names[alias.asname] = node
    return {name: node for name, node in names.items() if is_public(name)}


def imported_value(node, alias):
    if isinstance(node, ast.Import):
        return importlib.import_module(alias.name)
    return getattr(importlib.import_module(node.module), alias.name)


def decorator_names(function):
    return [d.id for d in function.decorator_list if isinstance(d, ast.Name)]


class StubFilesTest(unittest.TestCase):
    """The stub and the py.typed marker go wherever the build puts the
    module, as copies of the committed files."""

    def assert_copies(self, directory):
        for name in PACKAGE_FILES:
            with self.subTest(name=name):
                path = os.path.join(directory, name)
                self.assertTrue(os.path.isfile(path), path)
                with open(path, "rb") as copy:
                    with open(os.path.join(SOURCE_PACKAGE, name), "rb") as source:
                        self.assertEqual(copy.read(), source.read())

    def test_configure_copies_them_to_an_outside_package_root(self):
        # The copy step runs when the build is configured; no build needed.
        with tempfile.TemporaryDirectory(prefix="vornlex-stubs-") as scratch:
            root = os.path.join(scratch, "pkg")
            done = subprocess.run(
                ["cmake", "-S", REPO, "-B", os.path.join(scratch, "tree"), "-DVORNLEX_TESTS=OFF",
                 "-DPYTHON=" + PYTHON, "-DVORNLEX_PACKAGE_ROOT=" + root],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                timeout=300)
            self.assertEqual(done.returncode, 0, done.stdout)
            self.assert_copies(os.path.join(root, "Vornlex", "helper"))

    @unittest.skipIf(os.path.samefile(os.path.dirname(module.__file__), SOURCE_PACKAGE),
                     "the module under test is built into the source tree")
    def test_beside_the_module_under_test(self):
        self.assert_copies(os.path.dirname(module.__file__))


class StubContentsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = read_stub()
        cls.exported = exported_names(cls.tree)

    def test_names_exactly_the_public_attributes(self):
        actual = {name for name in vars(module) if is_public(name)}
        self.assertEqual(set(self.exported), actual)

    def test_reexported_imports_are_the_module_attributes(self):
        for node in self.tree.body:
            if not isinstance(node, (ast.Import, ast.ImportFrom)):
                continue
            for alias in node.names:
                if alias.asname not in self.exported:
                    continue
                with self.subTest(name=alias.asname):
                    self.assertIs(getattr(module, alias.asname), imported_value(node, alias))

    def classes(self):
        return [node for node in self.exported.values() if isinstance(node, ast.ClassDef)]

    def test_classes_and_their_bases(self):
        namespace = {}
        for node in self.tree.body:
            if isinstance(node, (ast.Import, ast.ImportFrom)):
                for alias in node.names:
                    namespace[alias.asname or alias.name] = imported_value(node, alias)
        stub_classes = self.classes()
        # Decimal is a class too, but an imported one: it is checked as an import.
        self.assertEqual(
            {node.name for node in stub_classes},
            {name for name, value in vars(module).items()
             if is_public(name) and isinstance(value, type)
             and value.__module__ == module.__name__})
        for node in stub_classes:
            with self.subTest(cls=node.name):
                bases = tuple(eval(compile(ast.Expression(base), STUB, "eval"), namespace)
                              for base in node.bases)
                self.assertEqual(bases or (object,), getattr(module, node.name).__bases__)

    def test_methods_match_each_class(self):
        for node in self.classes():
            cls = getattr(module, node.name)
            methods = {item.name: item for item in node.body if isinstance(item, ast.FunctionDef)}
            with self.subTest(cls=node.name):
                self.assertEqual(set(filter(is_public, methods)),
                                 {name for name in vars(cls) if is_public(name)})
            for name, method in methods.items():
                if name not in vars(cls):
                    continue  # reported by the comparison of names above
                with self.subTest(method="%s.%s" % (node.name, name)):
                    self.check_method(cls, name, method)

    def check_method(self, cls, name, method):
        attribute = vars(cls)[name]
        kind = "classmethod" if isinstance(attribute, classmethod) else (
            "staticmethod" if isinstance(attribute, staticmethod) else None)
        self.assertEqual(decorator_names(method), [kind] if kind else [])
        function = attribute.__func__ if kind else attribute
        code = function.__code__
        args = method.args
        # Parameter names, the number of defaults, *args, **kwargs and the
        # keyword-only parameters, as the function's code object has them.
        self.assertEqual([arg.arg for arg in args.posonlyargs + args.args],
                         list(code.co_varnames[:code.co_argcount]))
        end = code.co_argcount + code.co_kwonlyargcount
        self.assertEqual(
            (len(args.defaults), args.vararg is not None, args.kwarg is not None,
             [arg.arg for arg in args.kwonlyargs]),
            (len(function.__defaults__ or ()), bool(code.co_flags & inspect.CO_VARARGS),
             bool(code.co_flags & inspect.CO_VARKEYWORDS),
             list(code.co_varnames[code.co_argcount:end])))
        # A complete stub annotates every parameter but the first, and the result.
        self.assertIsNotNone(method.returns)
        for arg in args.args[1:]:
            self.assertIsNotNone(arg.annotation, arg.arg)


class StubPromisesTest(unittest.TestCase):
    """What the stub tells an editor user holds: each helper has a doc
    string there (the module's own __doc__ stays None), and the annotated
    result type is what the helper returns for the values it accepts; the
    values it does not accept raise TypeError, as the doc string says."""

    ACCEPTED = [Decimal("1.10"), Decimal("-0"), type("Amount", (Decimal,), {})("2"),
                pathlib.Path("a/b"), pathlib.Path("/"), str, int, float, bool]
    REJECTED = [5, "text", None, 1.5, object(), {1, 2}, pathlib.PurePosixPath("c"), type, bytes,
                type("Int", (int,), {})]

    @classmethod
    def setUpClass(cls):
        tree = read_stub()
        cls.namespace = {}
        for node in tree.body:
            if isinstance(node, (ast.Import, ast.ImportFrom)):
                for alias in node.names:
                    cls.namespace[alias.asname or alias.name] = imported_value(node, alias)
        cls.methods = {(node.name, item.name): item
                       for node in exported_names(tree).values() if isinstance(node, ast.ClassDef)
                       for item in node.body if isinstance(item, ast.FunctionDef)}

    def annotation(self, method):
        return eval(compile(ast.Expression(method.returns), STUB, "eval"), self.namespace)

    def test_each_helper_has_a_doc_string_in_the_stub_only(self):
        self.assertEqual(set(self.methods), {("MyJSONEncoder", "default"), ("Json", "encode")})
        for (cls, name), method in self.methods.items():
            with self.subTest(method="%s.%s" % (cls, name)):
                doc = ast.get_docstring(method)
                self.assertTrue(doc and doc.startswith("Return "), doc)
                self.assertIn("raise", doc.lower())
                function = getattr(module, cls).__dict__[name]
                self.assertIsNone(getattr(function, "__func__", function).__doc__)

    def test_default_returns_the_annotated_type_or_raises(self):
        returns = self.annotation(self.methods["MyJSONEncoder", "default"])
        self.assertIsInstance(returns, type, "an exact result type, not Any or object")
        self.assertIsNot(returns, object)
        encoder = module.MyJSONEncoder()
        for value in self.ACCEPTED:
            with self.subTest(value=value):
                self.assertIsInstance(encoder.default(value), returns)
        for value in self.REJECTED:
            with self.subTest(value=value):
                with self.assertRaises(TypeError):
                    encoder.default(value)


if __name__ == "__main__":
    unittest.main()
