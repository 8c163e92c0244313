"""Zero metrics: the page's socket on /zero/{token} gets a snapshot of the
browser's process tree at once and every 3 s; with the test pdh.dll the GPU
figure is the busiest engine of the measured processes."""

import json
import time
import unittest

import harness

INVITE = "https://example.test/#join=0123456789abcdef0123456789abcdef"
WEB_ORIGIN = "https://example.test"
ENGINE = "luid_0x00000000_0x0000a1b2_phys_0_eng_{}_engtype_3D"
# Two items of this program on one engine (30 + 25), one on another (40),
# and a process that is not measured on a third (90).
GPU_ITEMS = [
    (f"pid_SELF_{ENGINE.format(0)}", 30.0),
    (f"pid_SELF_{ENGINE.format(0)}", 25.0),
    (f"pid_SELF_{ENGINE.format(1)}", 40.0),
    (f"pid_1_{ENGINE.format(2)}", 90.0),
]
KEYS = ["cpu", "ram", "ram_private", "gpu", "browser_count"]


class ZeroMetricsTest(harness.E2ETestCase):
    def open_zero(self, children: int = 0):
        harness.install_fake_pdh()
        self.sandbox.extra_env["VANTRO_STANDIN_CHILDREN"] = str(children)
        app, fetch, keys = self.open_session(INVITE, env=harness.fake_pdh_env(GPU_ITEMS))
        # The browser is published right after its record is written; the
        # stand-in may have fetched /open a moment before that.
        record = self.sandbox.data_dir / "browser-process.json"
        harness.wait_until(record.exists, timeout=10, what="browser-process.json")
        time.sleep(0.3)
        return app, keys

    def test_snapshots_at_once_and_every_three_seconds(self):
        app, keys = self.open_zero(children=2)
        names = list(keys)
        self.assertIn("zeroPort", names)
        # The zero keys follow the event links' keys.
        before = names[names.index("zeroPort") - 1]
        self.assertIn(before, ("join", "clutchBinding", "whisperBinding", "echoBinding"))
        self.assertEqual(names[names.index("zeroPort") + 1], "zeroToken")
        url = f"ws://127.0.0.1:{keys['zeroPort']}/zero/{keys['zeroToken']}"

        opened = time.monotonic()
        with harness.WebSocket.connect(url, origin=WEB_ORIGIN) as page:
            first_text = page.recv(timeout=5)
            first_at = time.monotonic() - opened
            first = json.loads(first_text)
            self.assertEqual(list(first), KEYS, first_text)
            self.assertLess(first_at, 2.0)
            self.assertIsNone(first["cpu"])
            self.assertIn('"gpu":55.0', first_text)
            self.assertIsInstance(first["ram"], int)
            self.assertGreater(first["ram"], 0)
            # The stand-in and its two children.
            self.assertEqual(first["browser_count"], 3, first_text)

            second = page.recv_json(timeout=6)
            second_at = time.monotonic() - opened
            self.assertAlmostEqual(second_at - first_at, 3.0, delta=1.0)
            self.assertIsInstance(second["cpu"], float)
            self.assertEqual(second["browser_count"], 3)

            # The frame page's socket carries the same stream.
            events = f"{url}/events"
            with harness.WebSocket.connect(events, origin=harness.local_origin(keys["zeroPort"])) as frame:
                self.assertEqual(frame.recv_json(timeout=5)["gpu"], 55.0)
            with self.assertRaises(harness.HandshakeError) as refused:
                harness.WebSocket.connect(events, origin=WEB_ORIGIN)
            self.assertEqual(refused.exception.status, 403)

            for pid in self.sandbox.browser_pids():
                harness.kill_process(pid, tree=True)
            gone = harness.wait_until(lambda: (lambda s: s if s["browser_count"] == 0 else None)(
                page.recv_json(timeout=6)), timeout=15, what="browser_count 0")
            self.assertEqual(gone["gpu"], 55.0)
        self.assertTrue(app.running())

    def test_page_text_ends_the_socket_without_a_close_frame(self):
        app, keys = self.open_zero()
        url = f"ws://127.0.0.1:{keys['zeroPort']}/zero/{keys['zeroToken']}"
        with harness.WebSocket.connect(url, origin=WEB_ORIGIN) as page:
            page.recv(timeout=5)
            page.send_text("")
            self.assertFalse(page.expect_closed(timeout=5).clean)
        # The server goes on for new sockets.
        with harness.WebSocket.connect(url, origin=WEB_ORIGIN) as page:
            self.assertIn("browser_count", page.recv_json(timeout=5))


if __name__ == "__main__":
    unittest.main()
