"""account-frame.js in headless Chromium against the real account link: a
page of the web app's origin embeds the account frame, gets the ready
message, reads and remembers its token, sees its page counted while the
frame lives; foreign messages and top-level loads get nothing."""

import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from test_frame_relay import CHROMIUM, BUILD, DevTools, PageServer

SERVER = os.path.join(BUILD, "tests", "account_test_server")
TOKEN = "0123456789abcdefABCDEF" + "7" * 42


def embedding_page(frame_url):
    return ("""<!doctype html><meta charset=utf-8><title>embed</title>
<script>
window.received = [];
window.addEventListener("message", function (e) {
  window.received.push({origin: e.origin, data: e.data});
});
window.ask = function (message) {
  document.querySelector("iframe").contentWindow.postMessage(message, "*");
};
</script>
<iframe src="%s"></iframe>""" % frame_url).encode()


class AccountServer:
    def __init__(self, parent_port):
        self.data = tempfile.mkdtemp(prefix="vantro-account-")
        env = dict(os.environ, LOCALAPPDATA=self.data)
        self.proc = subprocess.Popen([SERVER, "http", "127.0.0.1", str(parent_port)], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        words = self.lines.get(timeout=10).split()
        assert words[0] == "ready", words
        self.port, self.token = int(words[1]), words[2]
        self.origin = "http://127.0.0.1:%d" % self.port
        self.frame_url = "%s/account/%s/frame" % (self.origin, self.token)
        self.pages = 0

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def wait_pages(self, count, timeout=5.0):
        end = time.monotonic() + timeout
        while self.pages != count:
            left = end - time.monotonic()
            if left <= 0:
                return False
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return False
            if line.startswith("pages "):
                self.pages = int(line.split()[1])
        return True

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.data, ignore_errors=True)


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class AccountFrameTest(unittest.TestCase):
    def setUp(self):
        self.parent = PageServer()
        self.stranger = PageServer()
        self.account = AccountServer(self.parent.port)
        self.parent.html = embedding_page(self.account.frame_url)
        self.stranger.html = embedding_page(self.account.frame_url)
        self.browser = DevTools(CHROMIUM)

    def tearDown(self):
        self.browser.close()
        self.account.close()
        self.parent.close()
        self.stranger.close()

    def ask(self, message, count):
        self.browser.evaluate("window.ask(%s)" % json.dumps(message))
        return self.browser.wait_received(count, timeout=8.0)

    def test_frame_relays_commands(self):
        account, browser = self.account, self.browser

        # Outside a frame: no socket, no ready message.
        browser.navigate(account.frame_url)
        time.sleep(1.0)
        self.assertFalse(account.wait_pages(1, timeout=0.3))
        self.assertEqual(browser.evaluate("typeof window.vantro"), "undefined")

        # Another origin cannot frame it.
        browser.navigate(self.stranger.origin + "/")
        time.sleep(1.0)
        self.assertEqual(browser.wait_received(0), [])

        browser.navigate(self.parent.origin + "/")
        got = browser.wait_received(1)
        self.assertEqual(got, [{"origin": account.origin, "data": {"accountReady": True}}])
        self.assertTrue(account.wait_pages(1))

        got = self.ask({"id": "a", "command": {"type": "read"}}, 2)
        self.assertEqual(got[1]["data"], {"id": "a", "accountResult": {"token": None}})
        got = self.ask({"id": "b", "command": {"type": "remember", "token": TOKEN}}, 3)
        self.assertEqual(got[2]["data"], {"id": "b", "accountResult": {}})
        got = self.ask({"id": "c", "command": {"type": "read", "x": 1}}, 4)
        self.assertEqual(got[3]["data"], {"id": "c", "accountResult": {"token": TOKEN}})
        got = self.ask({"id": "d", "command": {"type": "remember", "token": "short"}}, 5)
        self.assertEqual(got[4]["data"], {"id": "d", "accountError": True})

        # Ignored: a numeric id, an unknown type, no command.
        for message in ({"id": 7, "command": {"type": "read"}}, {"id": "e", "command": {"type": "nope"}},
                        {"id": "f"}, None):
            browser.evaluate("window.ask(%s)" % json.dumps(message))
        time.sleep(0.5)
        self.assertEqual(len(browser.wait_received(5)), 5)

        # A view is no ArrayBuffer: refused unsent.
        browser.evaluate('window.ask({id: "g", command: {type: "update", bytes: new Uint8Array([77, 90]),'
                         ' name: "VantroChat-0.11.0-Setup.exe", sha256: "x"}})')
        got = browser.wait_received(6)
        self.assertEqual(got[5]["data"], {"id": "g", "accountError": True})
        # An ArrayBuffer with the wrong digest: the server's 422 is "mismatch".
        browser.evaluate('window.ask({id: "h", command: {type: "update", bytes: new Uint8Array([77, 90]).buffer,'
                         ' name: "VantroChat-0.11.0-Setup.exe", sha256: "00"}})')
        got = browser.wait_received(7)
        self.assertEqual(got[6]["data"], {"id": "h", "accountError": "mismatch"})

        # Keys: the UI side's answer, a long refusal cut to 160, a body the
        # reader refuses (not JSON) as the generic text.
        got = self.ask({"id": "k", "command": {"type": "keys", "op": "read"}}, 8)
        self.assertEqual(got[7]["data"], {"id": "k", "accountResult": {"clutch": "Ctrl+Shift+F8", "notice": ""}})
        got = self.ask({"id": "l", "command": {"type": "keys", "op": "set", "action": "clutch", "key": 65,
                                                "modifiers": 2}}, 9)
        self.assertEqual(got[8]["data"], {"id": "l", "accountError": "e" * 160})
        got = self.ask({"id": "m", "command": {"type": "keys", "op": "set", "action": "clutch", "key": "x",
                                                "modifiers": 2}}, 10)
        self.assertEqual(got[9]["data"], {"id": "m", "accountError": "The Windows app did not answer. Try again."})
        # A music op that does not exist is refused unsent.
        got = self.ask({"id": "n", "command": {"type": "music", "op": "dance"}}, 11)
        self.assertEqual(got[10]["data"], {"id": "n", "accountError": True})

        # Removing the frame releases its page.
        browser.evaluate('document.querySelector("iframe").remove()')
        self.assertTrue(account.wait_pages(0))


if __name__ == "__main__":
    unittest.main(verbosity=2)
