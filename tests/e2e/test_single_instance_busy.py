"""A later start whose argument the running instance refuses (over 8192
UTF-16 units) retries until the 20 s deadline, then shows the busy message."""

import time
import unittest

import harness


class SingleInstanceBusyTest(harness.E2ETestCase):
    def test_too_long_an_argument_ends_in_the_busy_message(self):
        if not harness.tool("msgbox").exists():
            self.skipTest("msgbox.exe is not built")
        first = self.start_app()
        first.main_window()
        started = time.monotonic()
        later = self.start_app("https://example.org/#" + "a" * (8193 - 21))
        box = later.message_box(click="ok", timeout=30)
        self.assertIsNotNone(box)
        self.assertGreaterEqual(time.monotonic() - started, 19)
        self.assertEqual(box["title"], "VantroChat")
        self.assertEqual(box["text"], "VantroChat is busy. Try again in a moment.")
        self.assertEqual(later.wait_exit(timeout=10), 0)
        self.assertTrue(first.running())


if __name__ == "__main__":
    unittest.main()
