"""Whether a sys.monitoring tool has events that code run now could fire,
read natively (host_compat's MonitoringActive), driven through the
_blocks_probe module: global events of any tool, local events on given code
objects, and nothing once they are unset."""
import json
import sys
import unittest

import _blocks_probe as probe

CODES = [json.dumps.__code__, json.JSONEncoder.encode.__code__]


@unittest.skipUnless(hasattr(sys, "monitoring"), "sys.monitoring is new in 3.12")
class MonitoringActive(unittest.TestCase):
    TOOL = 3

    def setUp(self):
        monitoring = sys.monitoring
        self.assertIsNone(monitoring.get_tool(self.TOOL))
        monitoring.use_tool_id(self.TOOL, "test")
        self.addCleanup(monitoring.free_tool_id, self.TOOL)
        self.addCleanup(monitoring.set_events, self.TOOL, 0)
        self.assertFalse(probe.monitoring_active(CODES))

    def test_global_events(self):
        events = sys.monitoring.events
        for event in (events.PY_START, events.CALL, events.RAISE, events.LINE,
                      events.STOP_ITERATION):
            sys.monitoring.set_events(self.TOOL, event)
            self.assertTrue(probe.monitoring_active([]), event)
            sys.monitoring.set_events(self.TOOL, 0)
            self.assertFalse(probe.monitoring_active(CODES), event)

    def test_local_events(self):
        events = sys.monitoring.events
        code = json.dumps.__code__
        other = unittest.TestCase.run.__code__
        for event in (events.PY_START, events.LINE, events.BRANCH):
            sys.monitoring.set_local_events(self.TOOL, code, event)
            self.assertTrue(probe.monitoring_active(CODES), event)
            self.assertTrue(probe.monitoring_active([code]), event)
            self.assertFalse(probe.monitoring_active([other]), event)
            sys.monitoring.set_local_events(self.TOOL, code, 0)
            self.assertFalse(probe.monitoring_active(CODES), event)

    def test_each_tool(self):
        # Tools other than this test's own, where they are free.
        for tool in range(6):
            if tool == self.TOOL or sys.monitoring.get_tool(tool) is not None:
                continue
            sys.monitoring.use_tool_id(tool, "other")
            try:
                sys.monitoring.set_local_events(tool, json.dumps.__code__,
                                                sys.monitoring.events.PY_RETURN)
                self.assertTrue(probe.monitoring_active(CODES), tool)
                sys.monitoring.set_local_events(tool, json.dumps.__code__, 0)
                sys.monitoring.set_events(tool, sys.monitoring.events.PY_START)
                self.assertTrue(probe.monitoring_active([]), tool)
            finally:
                sys.monitoring.set_events(tool, 0)
                sys.monitoring.free_tool_id(tool)
            self.assertFalse(probe.monitoring_active(CODES), tool)

    def test_profile_function(self):
        # From 3.12 a profile function is a tool with global events.
        sys.setprofile(lambda *args: None)
        try:
            self.assertTrue(probe.monitoring_active([]))
        finally:
            sys.setprofile(None)
        self.assertFalse(probe.monitoring_active([]))


class NoMonitoringBefore312(unittest.TestCase):
    @unittest.skipIf(hasattr(sys, "monitoring"), "3.12 and later have sys.monitoring")
    def test_never_active(self):
        sys.setprofile(lambda *args: None)
        try:
            self.assertFalse(probe.monitoring_active(CODES))
        finally:
            sys.setprofile(None)


if __name__ == "__main__":
    unittest.main()
