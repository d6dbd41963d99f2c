"""A path's text computed natively, driven through the _blocks_probe module:
the same text as str() and the same cached fields afterwards, over random
paths made every way the library makes them; "cannot" for field states the
computation does not cover, with the path left as it was."""
import json
import os
import pathlib
import random
import sys
import unittest

import _blocks_probe as probe
from support import SANITIZED, check_program, collections_calling


FROM_SEGMENTS = sys.version_info >= (3, 12)
# The slots that str() reads or fills, as they are after str().
CACHED = (("_str", "_drv", "_root", "_tail_cached", "_raw_paths") if FROM_SEGMENTS
          else ("_str", "_drv", "_root", "_parts"))
MISSING = object()

PIECES = ["", ".", "..", "a", "bc", "/", "//", "///", "x/", "a/b", "a//b/", "./a", "a/./b",
          "/a", "//a", "///a", "//a//b", "\u00e9t\u00e9", "\u65e5\u672c/\u8a9e", "\U0001f600",
          "with space", "a\x00b", "p" * 300, "q/" * 40]


def random_part(rng):
    roll = rng.random()
    if roll < 0.15:
        # Arbitrary bytes as the file system decodes them (surrogate escapes).
        return os.fsdecode(bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 8))))
    if roll < 0.3:
        return "/".join(rng.choice(PIECES) for _ in range(rng.randrange(1, 4)))
    return rng.choice(PIECES)


def random_name(rng):
    name = random_part(rng).replace("/", "_").replace("\x00", "_")
    return name if name not in ("", ".") else "n"


def slots_of(path):
    return {name: getattr(path, name, MISSING) for name in CACHED}


# Each maker builds a path from the random draws it is given; called twice
# with the same draws it builds two equal paths, neither with cached text.
def made_by_constructor(cls):
    # Up to 11 parts: the text of a path of many segments is made from a copy.
    return lambda draw: cls(*[draw.part() for _ in range(draw.count(0, 11))])


def made_by_slash(cls):
    def make(draw):
        path = cls(draw.part())
        for _ in range(draw.count(1, 4)):
            path = path / draw.part()
        return path
    return make


def made_by_joinpath(cls):
    return lambda draw: cls(draw.part()).joinpath(*[draw.part() for _ in range(draw.count(0, 3))])


def made_by_with_name(cls):
    def make(draw):
        path = cls(draw.part(), draw.part())
        name = draw.name()
        return path.with_name(name) if path.name else path / name
    return make


def made_by_parent(cls):
    def make(draw):
        path = cls(*[draw.part() for _ in range(draw.count(1, 4))])
        for _ in range(draw.count(1, 3)):
            path = path.parent
        return path
    return make


def made_by_relative_to(cls):
    def make(draw):
        base = cls("/", draw.part())
        return (base / draw.name() / draw.part().lstrip("/")).relative_to(base)
    return make


MAKERS = [(kind.__name__, cls.__name__, kind(cls))
          for cls in (pathlib.PurePosixPath, pathlib.PosixPath)
          for kind in (made_by_constructor, made_by_slash, made_by_joinpath, made_by_with_name,
                       made_by_parent, made_by_relative_to)]


class Draws:
    """Replays the same random draws for the twin."""

    def __init__(self, seed):
        self.seed = seed
        self.rng = random.Random(seed)

    def replay(self):
        return Draws(self.seed)

    def part(self):
        return random_part(self.rng)

    def name(self):
        return random_name(self.rng)

    def count(self, low, high):
        return self.rng.randrange(low, high + 1)


class PathTextDifferential(unittest.TestCase):
    CASES = 3000

    def assert_same_slots(self, path, twin, label, parsed_now=False):
        mine, theirs = slots_of(path), slots_of(twin)
        self.assertEqual(mine, theirs, label)
        if parsed_now:
            # Parts that str() parses are interned as sys.intern interns them.
            self.assertTrue(all(a is b for a, b in zip(mine["_tail_cached"],
                                                       theirs["_tail_cached"])), label)

    def assert_same_text(self, text, expected, label):
        """Equal, of the exact type, and stored the same way (the size tells
        the character width and whether the str is marked ASCII)."""
        self.assertEqual(text, expected, label)
        self.assertIs(type(text), str, label)
        self.assertEqual((text.isascii(), sys.getsizeof(text)),
                         (expected.isascii(), sys.getsizeof(expected)), label)

    @staticmethod
    def unparsed(path):
        return FROM_SEGMENTS and getattr(path, "_tail_cached", MISSING) is MISSING

    def test_random_paths_match_str(self):
        seen_uncached = 0
        for case in range(self.CASES):
            kind, cls, make = MAKERS[case % len(MAKERS)]
            draws = Draws(case)
            path, twin = make(draws), make(draws.replay())
            label = "case %d: %s %s %r" % (case, kind, cls, twin)
            seen_uncached += getattr(path, "_str", None) is None
            parsed_now = self.unparsed(twin)
            text = probe.path_text(path)
            self.assert_same_text(text, str(twin), label)
            self.assert_same_slots(path, twin, label, parsed_now)
            # A second read returns the cached text itself.
            self.assertIs(probe.path_text(path), text, label)
            self.assertIs(str(path), text, label)
        self.assertGreater(seen_uncached, self.CASES // 2)

    def test_edge_paths(self):
        table = [(), ("",), (".",), ("..",), ("/",), ("//",), ("///",), ("////a",), ("//a/",),
                 ("a/",), ("a//",), ("a", "/b"), ("a", "//b"), ("a/", "b"), ("", "a"),
                 ("a", ""), ("a", ".", "b"), ("./",), ("/.",), ("//.",), ("\udcff",),
                 ("a\udc80/b",)]
        for cls in (pathlib.PurePosixPath, pathlib.PosixPath):
            for args in table:
                path, twin = cls(*args), cls(*args)
                label = "%s%r" % (cls.__name__, args)
                parsed_now = self.unparsed(twin)
                self.assert_same_text(probe.path_text(path), str(twin), label)
                self.assert_same_slots(path, twin, label, parsed_now)


class PathTextCannot(unittest.TestCase):
    """Field states that the library's own methods never leave are refused
    without a change to the path."""

    class Text(str):
        pass

    def states(self):
        Text = self.Text
        if FROM_SEGMENTS:
            partly = pathlib.PurePosixPath("a/b")
            partly._drv = ""  # parsed in part only
            return [
                ("str subclass segment", pathlib.PurePosixPath(Text("a/b"))),
                ("tuple of segments", self.with_slot(pathlib.PurePosixPath("a"), "_raw_paths",
                                                     ("a",))),
                ("parsed in part", partly),
                ("tail of str subclasses", self.parsed(pathlib.PurePosixPath("a/b"),
                                                       "_tail_cached", [Text("a")])),
                ("cached text a str subclass", self.with_slot(pathlib.PurePosixPath("a"), "_str",
                                                              Text("a"))),
            ]
        return [
            ("parts a tuple", self.with_slot(pathlib.PurePosixPath("a"), "_parts", ("a",))),
            ("root a str subclass", self.with_slot(pathlib.PurePosixPath("/a"), "_root",
                                                   Text("/"))),
            ("part a str subclass", self.with_slot(pathlib.PurePosixPath("a"), "_parts",
                                                   [Text("a")])),
            ("no parts", self.without_slot(pathlib.PurePosixPath("a"), "_parts")),
            ("cached text a str subclass", self.with_slot(pathlib.PurePosixPath("a"), "_str",
                                                          Text("a"))),
        ]

    @staticmethod
    def with_slot(path, name, value):
        setattr(path, name, value)
        return path

    @staticmethod
    def without_slot(path, name):
        delattr(path, name)
        return path

    @staticmethod
    def parsed(path, name, value):
        path.root  # parses the segments
        setattr(path, name, value)
        return path

    def test_refused_and_unchanged(self):
        for label, path in self.states():
            before = slots_of(path)
            self.assertIsNone(probe.path_text(path), label)
            after = slots_of(path)
            self.assertEqual(before.keys(), after.keys(), label)
            for name in before:
                self.assertIs(before[name], after[name], "%s: %s" % (label, name))


class PathTextDuringCollection(unittest.TestCase):
    """A collection at one of the work's allocations runs finalizers (up to
    3.11 at once, later at the next check): one that empties the path's
    fields cannot pull them from under the work."""

    def test_fields_emptied_by_a_collection(self):
        fields = ("_drv", "_root", "_parts", "_tail_cached", "_raw_paths")
        ran = []
        # Up to 3.11 only the root alone allocates a container (the slice of
        # its parts after the root); from 3.12 every one makes its tail list.
        for args in [("/srv", "a", "b"), ("a", "b/c"), ("//x/", "y"), ("/",)]:
            path, twin = pathlib.PurePosixPath(*args), pathlib.PurePosixPath(*args)
            expected = str(twin)

            def empty(phase, info, path=path):
                if phase == "start":
                    ran.append(args)
                    for name in fields:
                        if getattr(path, name, None) is not None:
                            delattr(path, name)

            # No list left on the host's free list: the work's next list
            # comes from the collected allocator, and a collection runs.
            keep = [[] for _ in range(200)]
            with collections_calling(empty, 1):
                text = probe.path_text(path)
            del keep
            self.assertIn(text, (expected, None), args)
        if sys.version_info < (3, 12):  # later the collection waits for the next check
            self.assertTrue(ran)


class PathTextWithoutMemory(unittest.TestCase):
    """A refused allocation at any point leaves the path as it was and
    raises MemoryError; with memory the text is right."""

    @unittest.skipIf(SANITIZED, "the sanitizer's allocator is not the host's")
    def test_every_allocation_refused(self):
        out = check_program(self, "path_text_nomemory")
        positions = [json.loads(line) for line in out.splitlines()]
        refused = [p for p in positions if p["error"]]
        self.assertGreaterEqual(len(refused), 2)  # the sweep reached the work
        self.assertEqual([p for p in positions if not p["ok"]], [])
        self.assertTrue(any(p["single"] for p in refused))


if __name__ == "__main__":
    unittest.main()
