"""The watch of an object's instance attributes, driven through the
_blocks_probe module on decoder objects like json's default decoder: every
store of a watched attribute is seen, whether through the instance, setattr,
mock.patch.object, the instance's dict or a new dict, and whether the dict
was made before the watch or by it (3.13 keeps the attributes in inline
values until then)."""
import decimal
import json
import unittest
from unittest import mock

import _blocks_probe as probe

NAMES = ("decode", "scan_once", "parse_float", "object_hook", "raw_decode")
# Everything the round trip reads through json's default decoder.
DECODER_NAMES = ("decode", "raw_decode") + tuple(sorted(vars(json.JSONDecoder())))


def replacement(*args):
    return "replaced"


def other_scanner():
    return json.JSONDecoder(parse_float=decimal.Decimal).scan_once


STORES = [
    ("attribute store", lambda d: setattr(d, "decode", replacement)),
    ("scanner store", lambda d: setattr(d, "scan_once", other_scanner())),
    ("parse_float store", lambda d: setattr(d, "parse_float", decimal.Decimal)),
    ("delete", lambda d: delattr(d, "parse_float")),
    ("store into the dict", lambda d: d.__dict__.__setitem__("scan_once", other_scanner())),
    ("dict update", lambda d: vars(d).update(object_hook=dict)),
    ("new dict", lambda d: setattr(d, "__dict__", dict(d.__dict__, scan_once=other_scanner()))),
    ("new equal dict", lambda d: setattr(d, "__dict__", dict(d.__dict__))),
]


def fresh_decoder(materialised):
    decoder = json.JSONDecoder()
    if materialised:
        vars(decoder)  # the dict made before the watch
    return decoder


class AttributeWatch(unittest.TestCase):
    def test_unchanged_while_nothing_is_stored(self):
        for materialised in (False, True):
            decoder = fresh_decoder(materialised)
            self.assertTrue(probe.watch_attributes(decoder, NAMES))
            self.assertTrue(probe.attributes_unchanged(decoder))
            self.assertEqual(decoder.decode("[1.5]"), [1.5])
            decoder.scan_once  # reads change nothing
            vars(decoder)
            self.assertTrue(probe.attributes_unchanged(decoder))
            self.assertFalse(probe.attributes_unchanged(json.JSONDecoder()))

    def test_every_store_is_seen(self):
        for materialised in (False, True):
            for label, store in STORES:
                with self.subTest(label, materialised=materialised):
                    decoder = fresh_decoder(materialised)
                    self.assertTrue(probe.watch_attributes(decoder, NAMES))
                    store(decoder)
                    self.assertFalse(probe.attributes_unchanged(decoder))

    def test_patch_object(self):
        for materialised in (False, True):
            decoder = fresh_decoder(materialised)
            self.assertTrue(probe.watch_attributes(decoder, NAMES))
            with mock.patch.object(decoder, "decode", replacement):
                self.assertFalse(probe.attributes_unchanged(decoder))
            with mock.patch.object(decoder, "scan_once", other_scanner()):
                self.assertFalse(probe.attributes_unchanged(decoder))

    def test_default_decoder(self):
        decoder = json._default_decoder
        json.loads("[1]")
        self.assertTrue(probe.watch_attributes(decoder, DECODER_NAMES))
        self.assertTrue(probe.attributes_unchanged(decoder))
        saved = decoder.scan_once
        decoder.scan_once = other_scanner()
        try:
            self.assertFalse(probe.attributes_unchanged(decoder))
        finally:
            decoder.scan_once = saved

    def test_refused(self):
        class Slotted:
            __slots__ = ("decode",)

        decoder = json.JSONDecoder()
        decoder.__dict__[1] = "not a str key"
        for label, obj, names in [("no dict", Slotted(), NAMES), ("non-str key", decoder, NAMES),
                                  ("too many names", json.JSONDecoder(), NAMES * 4)]:
            self.assertFalse(probe.watch_attributes(obj, names), label)
            self.assertFalse(probe.attributes_unchanged(obj), label)


if __name__ == "__main__":
    unittest.main()
