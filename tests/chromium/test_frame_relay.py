"""The frame page and events.js in headless Chromium: a page of the web
app's origin embeds a link's frame page and receives its records and the
close notice; a page of another origin cannot frame it; the frame page
loaded on its own opens no socket."""

import http.server
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BUILD = os.environ.get("VANTRO_BUILD", "build/native")
SERVER = os.path.join(BUILD, "tests", "link_test_server")


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class PageServer:
    """Serves one HTML page at "/" from its own loopback port."""

    def __init__(self):
        self.html = b""
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = owner.html if self.path == "/" else b""
                self.send_response(200 if self.path == "/" else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.origin = "http://127.0.0.1:%d" % self.port
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def embedding_page(frame_url):
    return ("""<!doctype html><meta charset=utf-8><title>embed</title>
<script>
window.received = [];
window.addEventListener("message", function (e) {
  window.received.push({origin: e.origin, data: e.data});
});
</script>
<iframe src="%s"></iframe>""" % frame_url).encode()


class LinkServer:
    def __init__(self, parent_port):
        self.proc = subprocess.Popen([SERVER, "http", "127.0.0.1", str(parent_port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        words = self.lines.get(timeout=10).split()
        assert words[0] == "ready", words
        self.port, self.token = int(words[1]), words[2]
        self.origin = "http://127.0.0.1:%d" % self.port
        self.frame_url = "%s/clutch/%s/frame" % (self.origin, self.token)
        self.readers = None
        self.baseline = self.wait_readers(lambda n: True)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def wait_readers(self, test, timeout=5.0):
        """Waits until the reader count passes `test`; returns it or None."""
        end = time.monotonic() + timeout
        while True:
            if self.readers is not None and test(self.readers):
                return self.readers
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if line.startswith("readers "):
                self.readers = int(line.split()[1])

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def close(self):
        try:
            self.command("quit")
            self.proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class DevTools:
    """The DevTools protocol over --remote-debugging-pipe (fds 3 and 4)."""

    def __init__(self, chromium):
        self.profile = tempfile.mkdtemp(prefix="vantro-chromium-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = [chromium, "--headless", "--remote-debugging-pipe", "--user-data-dir=" + self.profile,
                "--disable-gpu", "--disable-background-networking", "--no-first-run",
                "--disable-component-update", "--disable-sync", "about:blank"]
        if os.geteuid() == 0:
            args.insert(2, "--no-sandbox")

        def fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        # fds 3 and 4 are made in the child and kept by pass_fds.
        self.proc = subprocess.Popen(args, preexec_fn=fds, pass_fds=(3, 4),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b""
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    raise RuntimeError("browser closed the pipe")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(reply["error"])
                return reply["result"]

    def navigate(self, url):
        self.call("Page.navigate", session=self.session, url=url)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=self.session, expression=expression, returnByValue=True)
        return result["result"].get("value")

    def received(self):
        return self.evaluate("JSON.stringify(window.received || null)")

    def wait_received(self, count, timeout=5.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            text = self.received()
            got = json.loads(text) if text else None
            if got is not None and len(got) >= count:
                return got
            time.sleep(0.05)
        text = self.received()
        return json.loads(text) if text else None

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)


CHROMIUM = find_chromium()


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class FrameRelayTest(unittest.TestCase):
    def setUp(self):
        self.parent = PageServer()
        self.stranger = PageServer()
        self.link = LinkServer(self.parent.port)
        self.parent.html = embedding_page(self.link.frame_url)
        self.stranger.html = embedding_page(self.link.frame_url)
        self.browser = DevTools(CHROMIUM)

    def tearDown(self):
        self.browser.close()
        self.link.close()
        self.parent.close()
        self.stranger.close()

    def test_relay_and_framing(self):
        link, browser = self.link, self.browser
        baseline = link.baseline

        # Another origin cannot frame the page, so no socket and no message.
        browser.navigate(self.stranger.origin + "/")
        time.sleep(1.5)
        self.assertEqual(browser.wait_received(0), [])
        self.assertEqual(link.wait_readers(lambda n: n != baseline, timeout=0.2), None)

        # Outside a frame the script opens no socket.
        browser.navigate(link.frame_url)
        time.sleep(1.0)
        self.assertEqual(link.wait_readers(lambda n: n != baseline, timeout=0.2), None)
        self.assertEqual(browser.evaluate("document.documentElement.dataset.parent"), self.parent.origin)

        # The web app's page gets the current record at once, then every
        # publication, then the close notice, all from the link's origin.
        browser.navigate(self.parent.origin + "/")
        got = browser.wait_received(1)
        self.assertEqual(got, [{"origin": link.origin, "data": {"type": "message", "data": '{"n":1}'}}])
        self.assertIsNotNone(link.wait_readers(lambda n: n > baseline))
        link.command("publish 2")
        got = browser.wait_received(2)
        self.assertEqual(got[1], {"origin": link.origin, "data": {"type": "message", "data": '{"n":2}'}})
        link.command("drop")
        got = browser.wait_received(3)
        self.assertEqual(got[2], {"origin": link.origin, "data": {"type": "close"}})
        time.sleep(0.3)
        self.assertEqual(len(browser.wait_received(3)), 3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
