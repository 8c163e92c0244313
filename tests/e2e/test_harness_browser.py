"""The stand-in browser against a Python server in the role of the one-shot
/open address: what it sends, what it records, how it ends."""

import http.server
import threading
import unittest

import harness


class OpenServer(http.server.BaseHTTPRequestHandler):
    requests: list = []
    location = "https://app.test/#invite=abc&accountPort=5&accountToken=t"

    def do_GET(self):
        OpenServer.requests.append((self.path, list(self.headers.items())))
        self.send_response(303)
        self.send_header("Location", self.location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class StandInBrowserTest(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        OpenServer.requests = []
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OpenServer)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.port = self.server.server_address[1]

    def test_fetches_the_app_address_records_it_and_ends_on_close(self):
        browser = self.sandbox.install_browser("chrome", root="ProgramFiles")
        self.assertTrue(str(browser).endswith("Google/Chrome/Application/chrome.exe"))
        app_arg = f"--app=http://127.0.0.1:{self.port}/open"
        proc = self.start_app(app_arg, r"--user-data-dir=C:\some where\Browser",
                              exe=browser, env={"VANTRO_STANDIN_CHILDREN": "1"})

        fetch = self.sandbox.wait_browser_record("fetch")
        self.assertEqual(fetch["status"], 303)
        self.assertEqual(fetch["location"], OpenServer.location)
        self.assertEqual(fetch["pid"], proc.pid)
        path, headers = OpenServer.requests[0]
        self.assertEqual(path, "/open")
        sent = {k.lower(): v for k, v in headers}
        self.assertEqual(sent["host"], f"127.0.0.1:{self.port}")
        self.assertEqual(sent["sec-fetch-site"], "none")
        self.assertEqual(sent["sec-fetch-mode"], "navigate")
        self.assertEqual(sent["sec-fetch-dest"], "document")

        start = self.sandbox.browser_records("start")
        main = next(r for r in start if not r["child"])
        self.assertEqual(main["argv"], [app_arg, r"--user-data-dir=C:\some where\Browser"])
        self.assertTrue(main["exe"].lower().endswith(r"\google\chrome\application\chrome.exe"))
        self.assertEqual(main["env"]["LOCALAPPDATA"], harness.winpath(self.sandbox.localappdata))
        child = self.sandbox.wait_browser_record("start", count=2)
        self.assertTrue(child["child"])
        self.assertEqual(child["parent"], proc.pid)
        self.assertIn(r"--user-data-dir=C:\some where\Browser", child["argv"])

        window = harness.wait_window(cls="Chrome_WidgetWin_1", pid=proc.pid)
        self.assertEqual(window["title"], "VantroChat")
        self.assertTrue(window["visible"])
        harness.post_message(window["hwnd"], "WM_CLOSE")
        self.assertEqual(proc.wait_exit(10), 0)
        self.assertEqual([r["reason"] for r in self.sandbox.browser_records("exit")
                          if r["pid"] == proc.pid], ["closed"])
        # The child follows its parent.
        harness.wait_until(lambda: not harness.process_alive(child["pid"]), 5,
                           what="the child to end")

    def test_no_fetch_and_no_window_when_told(self):
        browser = self.sandbox.install_browser("edge")
        proc = self.start_app(f"--app=http://127.0.0.1:{self.port}/open", exe=browser,
                              env={"VANTRO_STANDIN_FETCH": "0", "VANTRO_STANDIN_WINDOW": "none",
                                   "VANTRO_STANDIN_LIFETIME_MS": "300",
                                   "VANTRO_STANDIN_EXIT_CODE": "3"})
        self.assertEqual(proc.wait_exit(10), 3)
        self.assertEqual(self.sandbox.browser_records("fetch"), [])
        self.assertEqual(OpenServer.requests, [])
        self.assertEqual(self.sandbox.browser_records("exit")[0]["reason"], "lifetime")


if __name__ == "__main__":
    unittest.main()
