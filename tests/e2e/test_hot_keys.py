"""The Clutch and Echo hot keys of the running program reach the page over
their event links: keys typed with SendInput from another Wine process,
events read on the links' WebSockets as the page reads them."""

from __future__ import annotations

import json
import time
import unittest

import harness

APP = "https://app.example.test"


class HotKeys(harness.E2ETestCase):
    def open_with_defaults(self):
        """Opens the web app; returns (app, fragment keys). Every instance
        registers the same default keys, and another test's program may hold
        one for a moment: then ours has a fallback, so try again."""
        deadline = time.monotonic() + 20
        while True:
            app, _, keys = self.open_session(APP, timeout=30)
            if keys.get("clutchBinding") == "Ctrl%2BShift%2BF8" or time.monotonic() > deadline:
                return app, keys
            app.stop()
            harness.stop_browsers(self.sandbox)
            time.sleep(0.5)

    def link(self, keys: dict, name: str) -> harness.WebSocket:
        url = f"ws://127.0.0.1:{keys[name + 'Port']}/{name}/{keys[name + 'Token']}"
        return harness.WebSocket.connect(url, origin=APP)

    def read_until(self, ws: harness.WebSocket, done, timeout: float = 5.0) -> list:
        return harness.read_until(ws, done, timeout)

    def test_clutch_hold_and_release(self):
        app, keys = self.open_with_defaults()
        self.assertEqual(keys.get("clutchBinding"), "Ctrl%2BShift%2BF8")
        with self.link(keys, "clutch") as ws:
            # The main key goes down a second time after 60 ms: Wine can show
            # the first key-down to GetAsyncKeyState late and repeats the hot
            # key for it, while Windows drops the repeat.
            harness.send_keys("down:ctrl", "down:shift", "down:f8", "sleep:60", "down:f8",
                              "sleep:250", "up:f8", "up:shift", "up:ctrl")
            released = '{"held":false,"shortcut":"Ctrl+Shift+F8"}'
            messages = self.read_until(ws, lambda m: m[-1] == released)
            self.assertTrue(messages, "no Clutch event")
            self.assertEqual(messages[-1], released, messages)
            held = [m for m in messages[:-1]]
            self.assertTrue(held, messages)
            for m in held:
                self.assertEqual(m, '{"held":true,"shortcut":"Ctrl+Shift+F8"}')
            # Exactly one release, and nothing after it.
            self.assertEqual(self.read_until(ws, lambda m: True, timeout=0.3), [])
        app.stop()

    def test_echo_presses_count_up(self):
        app, keys = self.open_with_defaults()
        self.assertEqual(keys.get("echoBinding"), "Ctrl%2BShift%2BF7")
        with self.link(keys, "echo") as ws:
            numbers = []
            for expected in (1, 2, 3):
                harness.send_keys("press:ctrl+shift+f7")
                counted = lambda m: json.loads(m[-1])["number"] >= expected
                messages = self.read_until(ws, counted, timeout=3)
                if not messages:
                    # Under a heavily loaded Wine session a synthesized press
                    # now and then yields no WM_HOTKEY at all; press again.
                    harness.send_keys("press:ctrl+shift+f7")
                    messages = self.read_until(ws, counted)
                self.assertTrue(messages, f"no Echo event for press {expected}")
                for text in messages:
                    event = json.loads(text)
                    self.assertEqual(list(event), ["number", "sampled", "shortcut"])
                    self.assertEqual(event["shortcut"], "Ctrl+Shift+F7")
                    self.assertGreater(event["sampled"], 1_600_000_000_000)
                    numbers.append(event["number"])
                self.assertEqual(numbers[-1], expected)
            self.assertEqual(numbers[-1], 3)
            self.assertEqual(numbers, sorted(set(numbers)))
        app.stop()

    def test_stored_bindings_are_the_live_keys(self):
        stored = ('{"clutch": [124, 3], "whisper": {"key": 125, "modifiers": 3}, '
                  '"echo": null, "note": "kept"}')
        self.sandbox.data_dir.mkdir(parents=True, exist_ok=True)
        path = self.sandbox.data_dir / "shortcuts.json"
        path.write_bytes(stored.encode())
        app, _, keys = self.open_session(APP, timeout=30)
        self.assertEqual(keys.get("clutchBinding"), "Ctrl%2BAlt%2BF13")
        self.assertEqual(keys.get("whisperBinding"), "Ctrl%2BAlt%2BF14")
        # A file without Echo gets Ctrl+Shift+F7, unless another program
        # holds it at this moment.
        self.assertIn(keys.get("echoBinding"), ("Ctrl%2BShift%2BF7", "Ctrl%2BShift%2BF6", None))
        with self.link(keys, "clutch") as ws:
            harness.send_keys("down:ctrl", "down:alt", "down:f13", "sleep:60", "down:f13",
                              "sleep:150", "up:f13", "up:alt", "up:ctrl")
            released = '{"held":false,"shortcut":"Ctrl+Alt+F13"}'
            messages = self.read_until(ws, lambda m: m[-1] == released)
            self.assertIn('{"held":true,"shortcut":"Ctrl+Alt+F13"}', messages)
            self.assertEqual(messages[-1], released)
        # Loading never rewrites the file.
        self.assertEqual(path.read_bytes(), stored.encode())
        app.stop()


if __name__ == "__main__":
    unittest.main()
