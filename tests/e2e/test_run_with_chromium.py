"""The program under Wine with Linux Chromium as its browser, as
scripts/run.sh starts it: the run script's chrome.exe starts a real
(headless) Chromium, which follows /open and loads the web app's address
with the invite first in the fragment and the link keys after it. A
loopback server stands in for the web app's host; its page reports
location.hash back."""

import http.server
import os
import signal
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

import harness

CODE = "abcdefghijABCDEFGHIJ0123456789-_abcdefgh"
PAGE = (b"<!doctype html><title>web app</title><script>"
        b"fetch('/report?hash=' + encodeURIComponent(location.hash));</script>")


def chrome_launcher() -> Path:
    return harness.tools_dir().parent / "run-tools" / "chrome.exe"


class WebAppHost:
    """http://127.0.0.1:{port}/ serving PAGE; records what the page reports."""

    def __init__(self):
        self.reports: list[dict] = []
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/report":
                    host.reports.append({"hash": urllib.parse.parse_qs(query).get("hash", [""])[0],
                                         "user_agent": self.headers.get("User-Agent", "")})
                    body = b""
                elif path == "/":
                    body = PAGE
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def linux_processes_mentioning(text: str) -> list[int]:
    pids = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if text.encode() in (entry / "cmdline").read_bytes():
                    pids.append(int(entry.name))
            except OSError:
                pass
    return pids


class RunWithChromium(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.host = WebAppHost()
        self.addCleanup(self.host.close)
        # Chromium runs with the program's profile folder, inside the sandbox:
        # every process naming that folder was started by this test.
        self.addCleanup(self.stop_chromium)
        # run.sh puts it under %ProgramFiles% of its own prefix; Wine resets
        # that variable for every 64-bit process, so the sandbox's
        # ProgramFiles(x86), the first root the program looks in, holds it.
        target = self.sandbox.programfiles_x86 / "Google" / "Chrome" / "Application" / "chrome.exe"
        target.parent.mkdir(parents=True)
        target.write_bytes(chrome_launcher().read_bytes())

    def stop_chromium(self):
        for pid in linux_processes_mentioning(str(self.sandbox.root)):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def test_invite_opens_the_web_app_in_chromium(self):
        flags = "--headless=new --no-sandbox --disable-gpu"
        invite = f"http://127.0.0.1:{self.host.port}/lobby?x=1#join={CODE}"
        self.launcher_log = self.sandbox.logs / "chrome-launcher.log"
        app = self.start_app(invite, env={"VANTRO_CHROMIUM_FLAGS": flags,
                                          "VANTRO_CHROMIUM_LOG": harness.winpath(self.launcher_log)})
        report = harness.wait_until(lambda: self.host.reports[0] if self.host.reports else None,
                                    timeout=60, what="the web app page to report its fragment")
        self.assertIn("HeadlessChrome/", report["user_agent"])
        fragment = report["hash"]
        self.assertTrue(fragment.startswith(f"#join={CODE}&"), fragment)
        keys = harness.fragment_keys("x" + fragment)
        for name in ("clutch", "whisper", "echo"):
            self.assertTrue(keys.get(name + "Port", "").isdigit(), (name, fragment))
        self.assertTrue(app.running())
        # Chromium was started with the profile folder as a Linux path.
        profile = self.sandbox.data_dir / "Browser"
        deadline = time.monotonic() + 10
        while not linux_processes_mentioning("--user-data-dir=" + str(profile)) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(linux_processes_mentioning("--user-data-dir=" + str(profile)))


if __name__ == "__main__":
    unittest.main()
