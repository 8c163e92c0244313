"""The program starts under Wine with a temporary LOCALAPPDATA, creates its
hidden main window and ends when that window is closed before any session."""

import time
import unittest

import harness


class SmokeTest(harness.E2ETestCase):
    def test_main_window_appears_and_close_ends_the_program(self):
        started = time.monotonic()
        app = self.start_app()
        window = app.main_window(timeout=10)
        self.assertEqual(window["class"], harness.MAIN_CLASS)
        self.assertEqual(window["title"], harness.MAIN_TITLE)
        self.assertEqual(window["pid"], app.pid)
        self.assertTrue(app.running())

        harness.post_message(window["hwnd"], "WM_CLOSE")
        self.assertEqual(app.wait_exit(timeout=10), 0)
        self.assertFalse(harness.process_alive(app.pid))
        self.assertTrue(harness.wait_window_gone(hwnd=window["hwnd"], timeout=2))
        # A warm wineserver makes the whole round trip take well under 10 s.
        self.assertLess(time.monotonic() - started, 10)


if __name__ == "__main__":
    unittest.main()
