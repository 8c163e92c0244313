"""One running instance per LOCALAPPDATA: later starts hand their argument to
it by WM_COPYDATA and end; another LOCALAPPDATA runs an instance of its own;
the receiver takes only well-formed hand-offs."""

import time
import unittest

import harness

HANDOFF_TAG = 0x564E5443


def instance_id(local_app_data: str) -> str:
    value = 0xCBF29CE484222325
    for byte in local_app_data.lower().encode("utf-8"):
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"{value:016x}"


def instance_property(sandbox: harness.Sandbox) -> str:
    return "VantroChat.Instance." + instance_id(sandbox.env()["LOCALAPPDATA"])


class SingleInstanceTest(harness.E2ETestCase):
    def test_later_starts_hand_over_and_end(self):
        first = self.start_app()
        window = first.main_window()
        prop = instance_property(self.sandbox)
        found = harness.find_windows(cls=harness.MAIN_CLASS, pid=first.pid, props=[prop])
        self.assertEqual(found[0]["props"][prop], 1)
        # No remembered room: the first start shows the join page.
        harness.wait_window(cls=harness.MAIN_CLASS, pid=first.pid, visible=True)

        upper = self.sandbox.env()["LOCALAPPDATA"].upper()
        for args, env in ((("vantro://join/example.org#i=abc",), None), ((), None),
                          (("https://example.org/#i=1", "ignored"), {"LOCALAPPDATA": upper})):
            later = self.start_app(*args, env=env)
            self.assertEqual(later.wait_exit(timeout=10), 0)
            self.assertEqual(harness.find_windows(cls=harness.MAIN_CLASS, pid=later.pid), [])
        self.assertTrue(first.running())
        self.assertEqual(first.main_window()["hwnd"], window["hwnd"])

        harness.post_message(window["hwnd"], "WM_CLOSE")
        self.assertEqual(first.wait_exit(timeout=10), 0)

    def test_another_profile_runs_its_own_instance(self):
        first = self.start_app()
        first.main_window()
        other = harness.Sandbox("other-profile")
        self.addCleanup(other.cleanup)
        second = harness.App(other, name="other")
        self.apps.append(second)
        second_window = second.main_window()
        self.assertTrue(first.running())
        prop = instance_property(other)
        self.assertEqual(harness.find_windows(cls=harness.MAIN_CLASS, has_prop=prop, pid=first.pid), [])
        self.assertEqual(len(harness.find_windows(cls=harness.MAIN_CLASS, has_prop=prop)), 1)
        harness.post_message(second_window["hwnd"], "WM_CLOSE")
        self.assertEqual(second.wait_exit(timeout=10), 0)
        self.assertTrue(first.running())

    def test_receiver_takes_only_tagged_even_hand_offs(self):
        app = self.start_app()
        hwnd = app.main_window()["hwnd"]
        self.assertEqual(harness.send_copydata(hwnd, "vantro://join/example.org#i=abc", HANDOFF_TAG)["result"], 1)
        self.assertEqual(harness.send_copydata(hwnd, "x", HANDOFF_TAG + (1 << 32))["result"], 0)
        self.assertEqual(harness.send_copydata(hwnd, "x" * 8192, HANDOFF_TAG)["result"], 1)
        self.assertEqual(harness.send_copydata(hwnd, "x" * 8193, HANDOFF_TAG)["result"], 0)
        odd = self.sandbox.logs / "odd.bin"
        odd.write_bytes(b"abc")
        _, out = harness.tool_json("winprobe", "send", "--hwnd", hwnd, "--copydata-file",
                                   harness.winpath(odd), "--dwdata", HANDOFF_TAG)
        self.assertEqual(out[0]["result"], 0)
        self.assertTrue(app.running())
        harness.post_message(hwnd, "WM_CLOSE")
        self.assertEqual(app.wait_exit(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
