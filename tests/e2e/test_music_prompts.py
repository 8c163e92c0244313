"""The music helper's consent prompts in the running program, answered with
msgbox.exe, against a release served by the stand-in curl.exe: the first
download (refused: the built-in manifest pins digests no file has) and an
update taken at once."""

import hashlib
import json
import threading
import unittest

import harness

INVITE = "https://example.test/#join=0123456789abcdef0123456789abcdef"
DOWNLOAD_PROMPT = ("Download yt-dlp to get music on this PC?\n\nA VantroChat room asked for it. VantroChat "
                   "gets the official yt-dlp (about 24 MB) from GitHub and keeps it up to date.\n\n"
                   "No turns \"Get music on this PC\" off.")
UPDATE_PROMPT = ("Update yt-dlp now?\n\nVantroChat gets the newest yt-dlp from GitHub, even if it came out "
                 "less than 2 days ago (updates normally wait 2 days). Use this when music stops working."
                 "\n\nOnly choose Yes if you asked for it.")
RELEASES = "https://github.com/yt-dlp/yt-dlp/releases/"


class MusicPromptTest(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.release = harness.tool("yt-dlp").read_bytes() + b"release 2026.12.20"
        release_file = self.sandbox.root / "release-yt-dlp.exe"
        release_file.write_bytes(self.release)
        sums = hashlib.sha256(self.release).hexdigest() + " *yt-dlp.exe\n"
        rules = [{"match": RELEASES + "latest", "effective_url": RELEASES + "tag/2026.12.20"}]
        for tag in ("2026.12.20", "2026.12.12"):
            rules += [{"match": f"{RELEASES}download/{tag}/SHA2-256SUMS", "body": sums},
                      {"match": f"{RELEASES}download/{tag}/yt-dlp.exe",
                       "body_file": harness.winpath(release_file)}]
        self.sandbox.set_curl_rules(rules)
        harness.set_ytdlp_rules(self.sandbox, [])

    def start(self):
        self.app, _, keys = self.open_session(INVITE)
        self.port = int(keys["accountPort"])
        self.base = f"http://127.0.0.1:{self.port}/account/{keys['accountToken']}/music/"

    def post(self, op, body=None, timeout=60.0):
        return harness.http_request(
            "POST", self.base + op, body=json.dumps(body or {}), timeout=timeout,
            headers={"Content-Type": "application/json", "Origin": harness.local_origin(self.port)})

    def post_answered(self, op, click):
        """Posts op, answers its prompt and returns (the box, the reply)."""
        result = {}
        thread = threading.Thread(target=lambda: result.update(reply=self.post(op)))
        thread.start()
        box = self.app.message_box(click=click, timeout=30)
        thread.join(90)
        return box, result.get("reply")

    def tools(self):
        return self.sandbox.data_dir / "tools"

    def test_first_download_is_refused_by_the_pinned_digest(self):
        self.start()
        box, reply = self.post_answered("install", "yes")
        self.assertIsNotNone(box, "no prompt")
        self.assertEqual(box["title"], "VantroChat")
        self.assertEqual(box["text"].replace("\r\n", "\n"), DOWNLOAD_PROMPT)
        self.assertEqual((reply.status, reply.json()), (422, {"reason": "helper"}))
        # Not allowed yet by the waiting rule, so the pinned release came, and
        # its digest is not the manifest's.
        self.assertIn("Could not get yt-dlp: yt-dlp.exe does not match SHA2-256SUMS",
                      harness.app_stderr_lines(self.app))
        names = sorted(p.name for p in self.tools().iterdir())
        self.assertEqual(names, ["yt-dlp.seen", "yt-dlp.tried"])
        self.assertEqual(self.sandbox.curl_records("run")[-1]["url"],
                         RELEASES + "download/2026.12.12/yt-dlp.exe")
        self.assertEqual(self.post("status").json(), {"installed": False, "off": False})

    def test_update_now_takes_the_newest_release(self):
        harness.install_ytdlp(self.sandbox, version="2026.12.12")
        (self.tools() / "yt-dlp.checked").write_bytes(b"")
        self.start()
        box, reply = self.post_answered("update", "no")
        self.assertEqual(box["text"].replace("\r\n", "\n"), UPDATE_PROMPT)
        self.assertEqual(reply.json(), {"declined": True})

        # A declined text is answered No at once, without a box.
        self.assertEqual(self.post("update").json(), {"declined": True})
        self.assertTrue(harness.no_message_box(self.app.pid, within=1.0))
        self.assertEqual(self.sandbox.curl_records("run"), [])

    def test_update_now_swaps_in_the_release(self):
        harness.install_ytdlp(self.sandbox, version="2026.12.12")
        (self.tools() / "yt-dlp.checked").write_bytes(b"")
        self.start()
        box, reply = self.post_answered("update", "yes")
        self.assertIsNotNone(box, "no prompt")
        self.assertEqual((reply.status, reply.json()), (200, {"updated": True, "version": "2026.12.20"}))
        self.assertEqual((self.tools() / "yt-dlp.exe").read_bytes(), self.release)
        self.assertEqual((self.tools() / "yt-dlp.version").read_text(), "2026.12.20")
        names = sorted(p.name for p in self.tools().iterdir())
        self.assertEqual(names, ["yt-dlp.checked", "yt-dlp.exe", "yt-dlp.version"])
        # The new copy is the one that runs.
        harness.set_ytdlp_rules(self.sandbox, [{"stdout": '{"entries":[]}'}])
        self.assertEqual(self.post("search", {"text": "x"}).json(), {"results": []})
        run = harness.ytdlp_records(self.sandbox, "run")[0]
        self.assertTrue(run["path"].lower().endswith("\\vantrochat\\tools\\yt-dlp.exe"), run["path"])


if __name__ == "__main__":
    unittest.main()
