"""The music endpoint of the running program, driven over loopback as the
account frame posts, with the stand-in yt-dlp.exe in the tools folder and
the stand-in curl.exe in system32: search, get, cancel and the switch."""

import json
import threading
import time
import unittest

import harness

INVITE = "https://example.test/#join=0123456789abcdef0123456789abcdef"


def entry(n, url=None, **extra):
    return {"url": url or f"https://www.youtube.com/watch?v={n:011d}", "title": f"Title {n}",
            "channel": f"Channel {n}", "duration": 200 + n, **extra}


class MusicEndpointTest(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        harness.install_ytdlp(self.sandbox)
        # A copy checked just now: no background update starts.
        (self.sandbox.data_dir / "tools" / "yt-dlp.checked").write_bytes(b"")
        harness.set_ytdlp_rules(self.sandbox, [])
        self.app, _, keys = self.open_session(INVITE)
        self.port = int(keys["accountPort"])
        self.base = f"http://127.0.0.1:{self.port}/account/{keys['accountToken']}/music/"

    def post(self, op, body, timeout=30.0):
        return harness.http_request(
            "POST", self.base + op, body=json.dumps(body), timeout=timeout,
            headers={"Content-Type": "application/json", "Origin": harness.local_origin(self.port)})

    def tools_names(self):
        return sorted(p.name for p in (self.sandbox.data_dir / "tools").iterdir())

    def test_search_gives_five_items_and_falls_back_to_soundcloud(self):
        harness.set_ytdlp_rules(self.sandbox, [
            {"match": "ytsearch5:first song", "stdout": json.dumps({"entries": [entry(n) for n in range(6)]})},
            {"match": "ytsearch5:", "stdout": json.dumps({"entries": [{"url": "https://x.test/", "title": "t"}]})},
            {"match": "scsearch5:", "stdout": json.dumps({"entries": [
                entry(9, url="https://soundcloud.com/a/b", duration=None)]})},
        ])
        reply = self.post("search", {"text": "  first so\tng \n", "job": "s1"})
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(reply.header("Cache-Control"), "no-store")
        results = reply.json()["results"]
        self.assertEqual([r["title"] for r in results], [f"Title {n}" for n in range(5)])
        self.assertEqual(results[0], {"channel": "Channel 0", "duration": 200.0, "source": "youtube",
                                      "title": "Title 0",
                                      "url": "https://www.youtube.com/watch?v=00000000000"})
        run = harness.ytdlp_records(self.sandbox, "run")[-1]
        self.assertEqual(run["argv"], ["--no-config", "--no-warnings", "--no-playlist", "--no-progress",
                                       "--no-color", "--flat-playlist", "--dump-single-json", "--",
                                       "ytsearch5:first song"])
        self.assertTrue(run["in_job"])

        reply = self.post("search", {"text": "other", "job": "s2"})
        self.assertEqual(reply.json(), {"results": [{"channel": "Channel 9", "duration": None, "source": "soundcloud",
                                                      "title": "Title 9",
                                                      "url": "https://soundcloud.com/a/b"}]})

    def test_get_of_a_video_link(self):
        harness.set_ytdlp_rules(self.sandbox, [
            {"match_args": ["--dump-json"], "stdout": json.dumps({"duration": 95.46, "track": "Rock & Roll"})},
            {"match_args": ["-f"], "download_b64": "AAECAw==", "ext": "opus"},
        ])
        reply = self.post("get", {"text": "https://youtu.be/abc", "job": "g1"})
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(reply.body, b"\x00\x01\x02\x03")
        names = [name.lower() for name, _ in reply.headers]
        wanted = ["x-vantro-title", "x-vantro-match", "x-vantro-ext", "x-vantro-duration", "content-type",
                  "cache-control"]
        self.assertEqual([n for n in names if n in wanted], wanted)
        self.assertEqual(reply.header("x-vantro-title"), "Rock+%26+Roll")
        self.assertEqual(reply.header("x-vantro-match"), "")
        self.assertEqual(reply.header("x-vantro-ext"), "opus")
        self.assertEqual(reply.header("x-vantro-duration"), "95.5")
        download = harness.ytdlp_records(self.sandbox, "run")[-1]["argv"]
        self.assertEqual(download[5:13], ["-f", "bestaudio[ext=m4a]/bestaudio[acodec=opus]/bestaudio",
                                          "--max-filesize", "30M", "--match-filter", "duration<=900", "-o",
                                          download[12]])
        self.assertTrue(download[12].endswith("\\track.%(ext)s"), download[12])
        self.assertFalse([n for n in self.tools_names() if n.startswith("audio-")])

    def test_spotify_page_is_matched_through_the_parsed_link(self):
        page = ('<meta property="og:title" content="Song">'
                '<meta property="og:description" content="Band \u00b7 Song \u00b7 2021">'
                '<meta name="music:duration" content="200">')
        self.sandbox.set_curl_rules([{"match": "open.spotify.com", "body": page}])
        harness.set_ytdlp_rules(self.sandbox, [
            {"match": "ytsearch5:Band - Song", "stdout": json.dumps({"entries": [
                {"url": "https://www.youtube.com/watch?v=match", "title": "Song", "channel": "Band",
                 "duration": 201}]})},
            {"match_args": ["--dump-json"], "stdout": "{}"},
            {"match_args": ["-f"], "download": "audio", "ext": "m4a"},
        ])
        reply = self.post("get", {"text": "https://open.spotify.com\\@127.0.0.1:9/track/x", "job": "g2"})
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(reply.header("x-vantro-title"), "Song")
        self.assertEqual(reply.header("x-vantro-match"), "%E2%80%9CSong%E2%80%9D+%C2%B7+Band")
        self.assertEqual(reply.header("x-vantro-duration"), "200.0")
        curl = self.sandbox.curl_records("run")[-1]
        self.assertEqual(curl["argv"][-1], "https://open.spotify.com/@127.0.0.1:9/track/x")
        self.assertEqual(curl["argv"][10], "4194304")
        self.assertFalse([n for n in self.tools_names() if n.startswith(("page.", "audio-"))])

    def run_hanging_get(self, job):
        harness.set_ytdlp_rules(self.sandbox, [
            {"match_args": ["--dump-json"], "stdout": "{}"},
            {"match_args": ["-f"], "spawn": True, "hang": True},
        ])
        result = {}

        def get():
            result["reply"] = self.post("get", {"text": "https://youtu.be/slow", "job": job}, timeout=60)
            result["at"] = time.monotonic()

        thread = threading.Thread(target=get)
        thread.start()
        deadline = time.monotonic() + 30
        while not [d for d in harness.ytdlp_records(self.sandbox) if d["argv"][5:6] == ["-f"]]:
            self.assertLess(time.monotonic(), deadline, "the download never started")
            time.sleep(0.05)
        done = [d for d in harness.ytdlp_records(self.sandbox) if d["argv"][5:6] == ["-f"]][-1]
        return thread, result, done

    def assert_stopped(self, thread, result, done, since):
        thread.join(30)
        self.assertEqual(result["reply"].status, 422)
        self.assertEqual(result["reply"].json(), {"reason": "helper"})
        self.assertLess(result["at"] - since, 1.0)
        for pid in (done["pid"], done["grandchild"]):
            self.assertFalse(harness.process_alive(pid), pid)
        self.assertFalse([n for n in self.tools_names() if n.startswith("audio-")])

    def test_cancel_stops_a_download_and_its_grandchild(self):
        thread, result, done = self.run_hanging_get("g3")
        since = time.monotonic()
        reply = self.post("cancel", {"job": "g3"})
        self.assertEqual(reply.json(), {"cancelled": True})
        self.assert_stopped(thread, result, done, since)

    def test_turning_the_helper_off_stops_a_download(self):
        thread, result, done = self.run_hanging_get("g4")
        since = time.monotonic()
        self.assertEqual(self.post("set", {"text": "off"}).json(), {"off": True})
        self.assert_stopped(thread, result, done, since)
        self.assertEqual(self.post("status", {}).json(), {"installed": True, "off": True})
        self.assertEqual(self.post("search", {"text": "x"}).json(), {"reason": "helper"})


if __name__ == "__main__":
    unittest.main()
