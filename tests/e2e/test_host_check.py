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


if __name__ == "__main__":
    unittest.main()
