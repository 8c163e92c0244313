"""account-frame.js in headless Chromium against a scripted account link
that serves the same frame page, script and headers: how the frame maps
the answers it cannot get from a quiet local server (refusals, failures,
a stall past the time-out, music reasons and tracks) onto its messages."""

import http.server
import json
import os
import threading
import time
import unittest

from test_frame_relay import CHROMIUM, DevTools, PageServer
from test_account_frame import embedding_page

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "account-frame.js")
TOKEN = "5f0c3a8e-1b2d-4c6e-9f70-8a1b2c3d4e5f"
KEYS_FAILED = "The Windows app did not answer. Try again."

# Keys answers by op; music answers by the text of the command:
# (status, headers, body, seconds to wait first).
KEYS = {
    "long": (422, {}, json.dumps({"error": "r" * 300}), 0),
    "busy": (503, {}, json.dumps({"error": "busy"}), 0),
    "stall": (200, {}, "{}", 7),
}
TRACK = b"\x00\x01track\xff"
MUSIC = {
    "missing": (422, {}, json.dumps({"reason": "not_found"}), 0),
    "long": (422, {}, json.dumps({"reason": "too_long"}), 0),
    "odd": (422, {}, json.dumps({"reason": "tired"}), 0),
    "garbage": (422, {}, "<html>no</html>", 0),
    "rock": (200, {"X-Vantro-Title": "Rock+%26+Roll", "X-Vantro-Match": "%C3%9Cber+Song",
                   "X-Vantro-Ext": "m4a", "X-Vantro-Duration": "212.0"}, TRACK, 0),
    "zero": (200, {"X-Vantro-Title": "a", "X-Vantro-Match": "b", "X-Vantro-Ext": "opus",
                   "X-Vantro-Duration": "0.0"}, TRACK, 0),
    "blank": (200, {"X-Vantro-Title": "a", "X-Vantro-Match": "b", "X-Vantro-Ext": "opus",
                    "X-Vantro-Duration": ""}, TRACK, 0),
    "broken": (200, {"X-Vantro-Title": "100%+sure", "X-Vantro-Match": "b", "X-Vantro-Ext": "opus",
                     "X-Vantro-Duration": "1"}, TRACK, 0),
}


class ScriptedAccountLink:
    """Serves the frame and its script as the account link does and answers
    commands from the tables above; keeps every command body it got."""

    def __init__(self, parent_origin):
        with open(SCRIPT, "rb") as f:
            script = f.read()
        owner = self
        self.bodies = []
        prefix = "/account/%s" % TOKEN

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self, status, headers, body):
                body = body if isinstance(body, bytes) else body.encode()
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path == prefix + "/frame":
                    host = "127.0.0.1:%d" % owner.port
                    page = ('<!doctype html><html lang=en data-parent="%s"><meta charset=utf-8>'
                            '<title>VantroChat local link</title><script src=/account-frame.js defer>'
                            '</script></html>' % parent_origin)
                    self.answer(200, {
                        "Content-Type": "text/html; charset=utf-8",
                        "Content-Security-Policy": "default-src 'none'; script-src 'self'; connect-src 'self' "
                                                   "ws://%s; frame-ancestors %s; base-uri 'none'" % (host, parent_origin),
                        "Referrer-Policy": "no-referrer"}, page)
                elif self.path == "/account-frame.js":
                    self.answer(200, {"Content-Type": "application/javascript"}, script)
                else:
                    self.answer(404, {}, b"")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                command = json.loads(body)
                owner.bodies.append((self.path, command))
                if self.path == prefix + "/keys":
                    status, headers, reply, wait = KEYS[command["op"]]
                elif self.path.startswith(prefix + "/music/"):
                    status, headers, reply, wait = MUSIC.get(command["text"], (200, {}, "{}", 0))
                else:
                    status, headers, reply, wait = 404, {}, "", 0
                time.sleep(wait)
                try:
                    self.answer(status, headers, reply)
                except OSError:
                    pass  # the frame gave up waiting

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.origin = "http://127.0.0.1:%d" % self.port
        self.frame_url = "%s%s/frame" % (self.origin, prefix)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class AccountFrameAnswersTest(unittest.TestCase):
    def setUp(self):
        self.parent = PageServer()
        self.link = ScriptedAccountLink(self.parent.origin)
        self.parent.html = embedding_page(self.link.frame_url)
        self.browser = DevTools(CHROMIUM)
        self.browser.navigate(self.parent.origin + "/")
        got = self.browser.wait_received(1)
        self.assertEqual(got[0]["data"], {"accountReady": True})
        self.count = 1

    def tearDown(self):
        self.browser.close()
        self.link.close()
        self.parent.close()

    def ask(self, command, timeout=8.0):
        self.count += 1
        ident = "q%d" % self.count
        self.browser.evaluate("window.ask(%s)" % json.dumps({"id": ident, "command": command}))
        got = self.browser.wait_received(self.count, timeout=timeout)
        self.assertEqual(len(got), self.count, command)
        data = got[-1]["data"]
        self.assertEqual(data.pop("id"), ident)
        return data

    def test_keys_failures(self):
        self.assertEqual(self.ask({"type": "keys", "op": "long"}), {"accountError": "r" * 160})
        self.assertEqual(self.ask({"type": "keys", "op": "busy"}), {"accountError": KEYS_FAILED})
        # The keys time-out is six seconds: a seven-second stall fails plainly.
        start = time.monotonic()
        self.assertEqual(self.ask({"type": "keys", "op": "stall"}, timeout=12.0), {"accountError": True})
        self.assertLess(time.monotonic() - start, 6.9)

    def test_music_reasons(self):
        cases = [("missing", "not_found"), ("long", "too_long"), ("odd", "helper"), ("garbage", "helper")]
        for text, reason in cases:
            with self.subTest(text=text):
                self.assertEqual(self.ask({"type": "music", "op": "search", "text": text}),
                                 {"accountError": reason})

    def test_music_body_and_job(self):
        self.assertEqual(self.ask({"type": "music", "op": "cancel", "text": "x", "job": "j" * 100}),
                         {"accountResult": {}})
        self.assertEqual(self.ask({"type": "music", "op": "status", "text": "y", "job": None}),
                         {"accountResult": {}})
        self.assertEqual(self.link.bodies[-2], ("/account/%s/music/cancel" % TOKEN, {"text": "x", "job": "j" * 64}))
        self.assertEqual(self.link.bodies[-1], ("/account/%s/music/status" % TOKEN, {"text": "y", "job": ""}))

    def test_music_tracks(self):
        # The frame's ArrayBuffer arrives as bytes; show its length instead.
        self.browser.evaluate("""window.addEventListener("message", function (e) {
          var r = e.data && e.data.accountResult;
          if (r && r.bytes) r.bytes = Array.from(new Uint8Array(r.bytes));
        }, true)""")
        track = list(TRACK)
        self.assertEqual(self.ask({"type": "music", "op": "get", "text": "rock"}), {"accountResult": {
            "bytes": track, "title": "Rock & Roll", "matched": "\u00dcber Song", "ext": "m4a", "duration": 212}})
        for text in ("zero", "blank"):
            with self.subTest(text=text):
                got = self.ask({"type": "music", "op": "get", "text": text})
                self.assertIsNone(got["accountResult"]["duration"])
                self.assertEqual(got["accountResult"]["bytes"], track)
        self.assertEqual(self.ask({"type": "music", "op": "get", "text": "broken"}), {"accountError": True})


if __name__ == "__main__":
    unittest.main(verbosity=2)
