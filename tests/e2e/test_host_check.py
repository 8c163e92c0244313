"""The remembered room reopens through the splash and the host check with
the stand-in curl.exe; a host that gives the wrong answer leads to the
retry page, which checks again every 10 s. Screenshots of the splash and
the retry page go to build/windows/screenshots."""

import time
import unittest

import harness

ORIGIN = "https://rooms.example:8443"
CURL_ARGS = ["-s", "--proto", "=https,http", "--max-time", "2", "--max-filesize", "64", "--",
             ORIGIN + "/health"]
HEALTHY = [{"match": "/health", "stdout": "vantro-ok"}]
# The right text with a newline after it is not the answer.
WRONG = [{"match": "/health", "stdout": "vantro-ok\n"}]

# Each check stalls for curl's whole 2 s and fails.
STALLED = [{"match": "/health", "delay_ms": 2000, "exit": 28}]
HEALTHY_AFTER_1_5_S = [{"match": "/health", "delay_ms": 1500, "stdout": "vantro-ok"}]
OTHER_INVITE = "https://other.example/#join=abcdefghijABCDEFGHIJ0123456789-_abcdefgh"
HANDOFF_TAG = 0x564E5443

BACKGROUND = "#130c24"
LIME = "#b6ff3b"
LINE = "#363047"


def ms_now() -> int:
    return int(time.time() * 1000)


class HostCheckTest(harness.E2ETestCase):
    def setUp(self) -> None:
        super().setUp()
        harness.save_room(self, origin=ORIGIN, name="Lobby", server="abc")

    def test_healthy_host_opens_the_room(self):
        self.sandbox.set_curl_rules(HEALTHY)
        self.sandbox.install_browser("edge")
        app = self.start_app()
        fetch = self.sandbox.wait_browser_record("fetch", timeout=20)
        location = fetch["location"]
        self.assertTrue(location.startswith(ORIGIN + "/#server=abc&"), location)
        runs = self.sandbox.curl_records("run")
        self.assertEqual(len(runs), 1)
        self.assertEqual(runs[0]["argv"], CURL_ARGS)
        self.assertEqual(runs[0]["parent"], app.pid)
        # The splash stays up for 600 ms even though the host answered at once.
        start = self.sandbox.browser_records("start")[0]
        self.assertGreaterEqual(start["time_ms"] - runs[0]["time_ms"], 300)
        self.assertFalse(app.windows(cls=harness.SPLASH_CLASS))
        self.assertFalse(app.windows(cls=harness.MAIN_CLASS, visible=True))

    def test_wrong_answer_shows_the_retry_page_which_checks_every_10_s(self):
        self.sandbox.set_curl_rules(WRONG)
        self.sandbox.install_browser("edge")
        app = self.start_app()
        splash = harness.wait_window(cls=harness.SPLASH_CLASS, pid=app.pid, visible=True, timeout=15)
        left, top, right, bottom = splash["rect"]
        self.assertEqual((right - left, bottom - top), (400, 280))
        time.sleep(1.0)
        shot = harness.screenshot(splash["hwnd"], "splash",
                                  pixels=[(20, 100), (122, 226), (278, 226)])
        self.assertEqual(shot["pixels"][(20, 100)], BACKGROUND)
        self.assertEqual(shot["pixels"][(122, 226)], LIME)   # the progress fill
        self.assertEqual(shot["pixels"][(278, 226)], LINE)   # the track beyond it

        page = harness.wait_window(cls=harness.MAIN_CLASS, pid=app.pid, visible=True, timeout=20)
        shown = ms_now()
        self.assertFalse(app.windows(cls=harness.SPLASH_CLASS))
        runs = self.sandbox.curl_records("run")
        self.assertGreaterEqual(len(runs), 4)
        self.assertTrue(all(r["argv"] == CURL_ARGS for r in runs))
        gaps = [b["time_ms"] - a["time_ms"] for a, b in zip(runs, runs[1:])]
        self.assertTrue(all(gap >= 480 for gap in gaps), gaps)
        self.assertGreaterEqual(runs[-1]["time_ms"] - runs[0]["time_ms"], 4400)
        self.assertGreaterEqual(shown - runs[0]["time_ms"], 4500)

        time.sleep(0.5)
        controls = {c["id"]: c for c in harness.child_windows(page["hwnd"])}
        shot = harness.screenshot(page["hwnd"], "retry_page",
                                  pixels=[(460, 10), (60, 184), (36, 138)])
        self.assertEqual(shot["client"][2:], [480, 404])
        self.assertEqual(harness.client_rect(controls[100], shot), [32, 164, 448, 204])
        self.assertEqual(harness.client_rect(controls[101], shot), [44, 258, 436, 278])
        self.assertEqual(harness.client_rect(controls[102], shot), [32, 304, 448, 344])
        self.assertEqual(controls[100]["text"], "Retry")
        self.assertEqual(controls[102]["text"], "Open invite")
        self.assertEqual(shot["pixels"][(460, 10)], BACKGROUND)
        self.assertEqual(shot["pixels"][(60, 184)], LIME)
        self.assertEqual(shot["pixels"][(36, 138)], "#ff6b81")  # the offline dot

        # One check about 10 s after the page came up, and only one.
        before = len(runs)
        harness.wait_until(lambda: len(self.sandbox.curl_records("run")) > before, 20,
                           what="the retry timer's check")
        retry_run = self.sandbox.curl_records("run")[before]
        self.assertGreaterEqual(retry_run["time_ms"] - shown, 8500)
        self.assertLessEqual(retry_run["time_ms"] - shown, 14000)
        time.sleep(1.5)
        self.assertEqual(len(self.sandbox.curl_records("run")), before + 1)
        self.assertTrue(app.windows(cls=harness.MAIN_CLASS, visible=True))

        # The host is back: "Retry" opens the room at once, without a splash.
        self.sandbox.set_curl_rules(HEALTHY)
        harness.post_message(controls[100]["hwnd"], "BM_CLICK")
        fetch = self.sandbox.wait_browser_record("fetch", timeout=15)
        self.assertEqual(harness.fragment_keys(fetch["location"])["server"], "abc")
        harness.wait_until(lambda: not app.windows(cls=harness.MAIN_CLASS, visible=True), 10,
                           what="the retry page to go")
        self.assertFalse(app.windows(cls=harness.SPLASH_CLASS))



class HostCheckAfterTheUserMovedOnTest(harness.E2ETestCase):
    """Once the user has opened the web app another way or closed the retry
    page, the check still under way changes nothing on screen."""

    def setUp(self) -> None:
        super().setUp()
        harness.save_room(self, origin=ORIGIN, name="Lobby", server="abc")

    def hand_over(self, app: harness.App, text: str) -> None:
        result = harness.send_copydata(app.main_window()["hwnd"], text, HANDOFF_TAG)
        self.assertEqual(result.get("result"), 1, result)

    def assert_nothing_shows(self, app: harness.App, until) -> None:
        """Neither the invite window nor the splash shows until `until()`."""
        deadline = time.monotonic() + 30
        while not until():
            self.assertFalse(app.windows(cls=harness.MAIN_CLASS, visible=True), "the invite window came up")
            self.assertFalse(app.windows(cls=harness.SPLASH_CLASS), "a splash came up")
            self.assertLess(time.monotonic(), deadline, "waited too long")
            time.sleep(0.2)

    def test_an_invite_opened_under_the_splash_keeps_the_retry_page_away(self):
        self.sandbox.set_curl_rules(STALLED)
        self.sandbox.install_browser("edge")
        app = self.start_app()
        harness.wait_window(cls=harness.SPLASH_CLASS, pid=app.pid, visible=True, timeout=15)
        self.hand_over(app, OTHER_INVITE)
        fetch = self.sandbox.wait_browser_record("fetch", timeout=15)
        self.assertTrue(fetch["location"].startswith("https://other.example/#join="), fetch["location"])
        harness.wait_window_gone(cls=harness.SPLASH_CLASS, pid=app.pid, timeout=5)
        opened = time.monotonic()
        # The splash's check goes on to its failure (three stalled runs, about
        # 7 s); nothing may come up for it, before or after.
        def check_over():
            done = self.sandbox.curl_records("done")
            return (time.monotonic() - opened >= 6 and len(done) >= 3
                    and time.time() * 1000 - done[-1]["time_ms"] >= 1500)
        self.assert_nothing_shows(app, check_over)
        self.assertEqual(len(self.sandbox.browser_records("start")), 1)
        self.assertTrue(app.running())

    def test_closing_the_retry_page_during_a_retry_keeps_it_closed(self):
        # A session first, so that closing the window only hides it.
        app, _, _ = self.open_session(OTHER_INVITE)
        self.sandbox.set_curl_rules([])  # every check fails at once
        self.start_app().wait_exit(timeout=20)  # a start without argument: the remembered room
        page = harness.wait_window(cls=harness.MAIN_CLASS, pid=app.pid, visible=True, timeout=20)
        controls = {c["id"]: c for c in harness.child_windows(page["hwnd"])}
        self.assertEqual(controls[100]["text"], "Retry")

        self.sandbox.set_curl_rules(STALLED)
        before = len(self.sandbox.curl_records("run"))
        harness.post_message(controls[100]["hwnd"], "BM_CLICK")
        harness.wait_until(lambda: len(self.sandbox.curl_records("run")) > before, 5, what="the retry's check")
        harness.post_message(page["hwnd"], "WM_CLOSE")
        harness.wait_until(lambda: not app.windows(cls=harness.MAIN_CLASS, visible=True), 5,
                           what="the retry page to close")
        closed = time.monotonic()
        # The retry's answer comes about 2 s later, a retry timer would check
        # 10 s after that: the page stays closed and no other check runs.
        self.assert_nothing_shows(app, lambda: time.monotonic() - closed >= 14)
        self.assertEqual(len(self.sandbox.curl_records("run")), before + 1)
        self.assertEqual(len(self.sandbox.curl_records("done")), before + 1)
        self.assertTrue(app.running())

    def test_a_late_healthy_answer_leaves_the_opened_invite_alone(self):
        self.sandbox.set_curl_rules(HEALTHY_AFTER_1_5_S)
        self.sandbox.install_browser("edge")
        app = self.start_app()
        harness.wait_until(lambda: self.sandbox.curl_records("run"), 15, what="the host check")
        self.hand_over(app, OTHER_INVITE)
        fetch = self.sandbox.wait_browser_record("fetch", timeout=15)
        self.assertTrue(fetch["location"].startswith("https://other.example/#join="), fetch["location"])
        keys = harness.fragment_keys(fetch["location"])
        done = harness.wait_until(lambda: self.sandbox.curl_records("done"), 10, what="the host's answer")
        # The invite was opened before the host answered healthy.
        started = self.sandbox.browser_records("start")
        self.assertLess(started[0]["time_ms"], done[0]["time_ms"])
        time.sleep(5)
        self.assertEqual(len(self.sandbox.browser_records("start")), 1)
        self.assertEqual(len(self.sandbox.browser_records("fetch")), 1)
        base = f"{harness.local_origin(keys['accountPort'])}/account/{keys['accountToken']}"
        self.assertEqual(harness.http_request("GET", base + "/frame").status, 200)
        self.assertFalse(app.windows(cls=harness.MAIN_CLASS, visible=True))
        self.assertFalse(app.windows(cls=harness.SPLASH_CLASS))


if __name__ == "__main__":
    unittest.main()
