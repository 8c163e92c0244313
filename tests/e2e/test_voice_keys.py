"""The voice keys of the running program as the page sees them: the state
on the /voice/ socket, its Origin rules, mute and deafen counted from keys
typed with SendInput, and a push-to-talk key chosen by the page, stored in
voice-keys.json and reported while it is held."""

from __future__ import annotations

import json
import time
import unittest

import harness

APP = "https://app.example.test"
DEFAULT_STATE = ('{"beat":0,"deafen":0,"deafenLabel":"Ctrl+Shift+F4","held":false,"mute":0,'
                 '"muteLabel":"Ctrl+Shift+F5","open":0,"ptt":null,"pttLabel":null}')


class VoiceKeys(harness.E2ETestCase):
    def voice_url(self, keys: dict, suffix: str = "") -> str:
        return f"ws://127.0.0.1:{keys['voicePort']}/voice/{keys['voiceToken']}{suffix}"

    def open_voice(self):
        """Opens the web app and its voice socket; returns (app, keys, socket,
        first state text). Other tests' programs register the same default
        keys; while one holds them ours has no label, so try again."""
        deadline = time.monotonic() + 30
        while True:
            app, fetch, keys = self.open_session(APP, timeout=30)
            self.assertIn("voiceToken", keys, fetch)
            ws = harness.WebSocket.connect(self.voice_url(keys), origin=APP)
            first = ws.recv(timeout=10)
            state = json.loads(first)
            if (state["muteLabel"] and state["deafenLabel"]) or time.monotonic() > deadline:
                return app, fetch, keys, ws, first
            ws.close()
            app.stop()
            harness.stop_browsers(self.sandbox)
            time.sleep(0.5)

    def read_until(self, ws: harness.WebSocket, done, timeout: float = 5.0) -> list:
        """The states that arrive until done(latest state) is true."""
        texts = harness.read_until(ws, lambda m: done(json.loads(m[-1])), timeout)
        return [json.loads(text) for text in texts]

    def test_default_state_and_origin_rules(self):
        app, fetch, keys, ws, first = self.open_voice()
        with ws:
            self.assertEqual(first, DEFAULT_STATE)
            # The voice keys come last of all server keys.
            location = fetch["location"]
            self.assertTrue(location.endswith(
                f"&voicePort={keys['voicePort']}&voiceToken={keys['voiceToken']}"), location)
            port = keys["voicePort"]
            with self.assertRaises(harness.HandshakeError) as refused:
                harness.WebSocket.connect(self.voice_url(keys), origin=harness.local_origin(port))
            self.assertEqual(refused.exception.status, 403)
            self.assertEqual(refused.exception.response.body, b"")
            with self.assertRaises(harness.HandshakeError) as refused:
                harness.WebSocket.connect(self.voice_url(keys, "/events"), origin=APP)
            self.assertEqual(refused.exception.status, 403)
            # The frame's own socket gets the same state.
            with harness.WebSocket.connect(self.voice_url(keys, "/events"),
                                           origin=harness.local_origin(port)) as relay:
                self.assertEqual(relay.recv(timeout=10), DEFAULT_STATE)
            # An invalid text ends the socket without a closing handshake.
            ws.send_text('{"ptt":13}')
            self.assertFalse(ws.expect_closed().clean)
        self.assertFalse((self.sandbox.data_dir / "voice-keys.json").exists())
        app.stop()

    def test_mute_and_deafen_presses_count(self):
        app, _, _, ws, _ = self.open_voice()
        with ws:
            for combo, field, expected in (("ctrl+shift+f5", "mute", 1),
                                           ("ctrl+shift+f4", "deafen", 1),
                                           ("ctrl+shift+f5", "mute", 2)):
                harness.send_keys(f"press:{combo}")
                states = self.read_until(ws, lambda s: s[field] >= expected, timeout=3)
                if not states:
                    # Under a loaded Wine session a synthesized press now and
                    # then yields no WM_HOTKEY at all; press again.
                    harness.send_keys(f"press:{combo}")
                    states = self.read_until(ws, lambda s: s[field] >= expected)
                self.assertTrue(states, f"no state after {combo}")
                self.assertEqual(states[-1][field], expected, states)
            final = states[-1]
            self.assertEqual((final["mute"], final["deafen"]), (2, 1), final)
            self.assertEqual(final["beat"], 0)
            self.assertFalse(final["held"])
        app.stop()

    def test_push_to_talk_key_from_the_page(self):
        app, _, _, ws, _ = self.open_voice()
        with ws:
            ws.send_json({"ptt": 124})
            states = self.read_until(ws, lambda s: s["ptt"] == 124)
            self.assertTrue(states)
            self.assertEqual(states[-1]["pttLabel"], "F13")
            self.assertFalse(states[-1]["held"])
            stored = json.loads((self.sandbox.data_dir / "voice-keys.json").read_text())
            self.assertEqual(stored, {"ptt": 124, "mute": {"key": 116, "modifiers": 6},
                                      "deafen": {"key": 115, "modifiers": 6}})

            harness.send_keys("down:f13", "sleep:1000", "up:f13")
            states = self.read_until(ws, lambda s: not s["held"], timeout=8)
            held = [s for s in states if s["held"]]
            self.assertTrue(held, states)
            self.assertFalse(states[-1]["held"], states)
            # Published again while down, each time with a larger beat.
            self.assertGreaterEqual(len(held), 2, states)
            beats = [s["beat"] for s in states]
            self.assertEqual(beats, sorted(set(beats)), states)
            # Up stays quiet.
            self.assertEqual(self.read_until(ws, lambda s: True, timeout=0.5), [])

            # The one-element array clears it again.
            ws.send_text("[0]")
            states = self.read_until(ws, lambda s: s["ptt"] is None)
            self.assertTrue(states)
            self.assertIsNone(states[-1]["pttLabel"])
            self.assertIn('"ptt": null,', (self.sandbox.data_dir / "voice-keys.json").read_text())
        app.stop()


if __name__ == "__main__":
    unittest.main()
