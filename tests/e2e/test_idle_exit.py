"""After the web app has been opened, the program ends by itself once a
change of the page counts finds no page open: the posts that the page-alive
and voice sockets send are made here by hand (both counts stay 0)."""

from __future__ import annotations

import time
import unittest

import harness

APP = "https://app.example.test"
WM_APP_PAGE_COUNT = 0x8052


class IdleExit(harness.E2ETestCase):
    def test_no_page_after_a_session_ends_the_program(self):
        app, _, _ = self.open_session(APP, timeout=30)
        opened = time.monotonic()
        window = app.main_window()
        harness.post_message(window["hwnd"], WM_APP_PAGE_COUNT)
        posted = time.monotonic()
        time.sleep(2)
        self.assertTrue(app.running(), "ended before the 3 s countdown")
        self.assertEqual(app.wait_exit(timeout=60), 0)
        ended = time.monotonic()
        self.assertGreaterEqual(ended - posted, 3)
        # Just after an opening the page still has its time to connect.
        self.assertGreaterEqual(ended - opened, 14)

    def test_without_a_change_the_program_stays(self):
        app, _, _ = self.open_session(APP, timeout=30)
        time.sleep(6)
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
