"""Wingman remote control as the page's frame drives it: the control socket
takes only the frame's own origin and one session at a time; a request puts
up the prompt, Yes makes the session active with its bar, a key press is
refused as a possible password field (stock Wine has no UI Automation), and
a gap in the pulses ends the session and takes the bar down."""

import unittest

import harness

INVITE = "https://example.test/#join=0123456789abcdefABCDEF0123456789"


class WingmanTest(harness.E2ETestCase):
    def test_request_yes_active_then_the_pulse_gap_ends_it(self):
        app, _, keys = self.open_session(INVITE)
        port = int(keys["wingmanPort"])
        url = f"ws://127.0.0.1:{port}/wingman/{keys['wingmanToken']}/events"

        with self.assertRaises(harness.HandshakeError) as refused:
            harness.WebSocket.connect(url, origin="https://example.test")
        self.assertEqual(refused.exception.status, 403)

        with harness.WebSocket.connect(url, origin=harness.local_origin(port)) as ws:
            with self.assertRaises(harness.HandshakeError) as busy:
                harness.WebSocket.connect(url, origin=harness.local_origin(port))
            self.assertEqual(busy.exception.status, 409)

            ws.send_json({"type": "request", "minutes": 2, "helper": "Ann <3"})
            box = app.message_box(click="yes", timeout=15)
            self.assertIsNotNone(box)
            self.assertEqual(box["title"], "Vantro Wingman")
            self.assertTrue(box["text"].startswith(
                "Allow this helper to control your mouse and keyboard for 2 minutes?\n\nHelper: Ann 3 "
                "(name reported by the room)\nRoom: https://example.test\n\n"), box["text"])
            self.assertEqual(ws.recv_json(timeout=10), {"state": "active"})
            bar = harness.wait_window(cls="VantroChatOverlay", timeout=5)
            self.assertEqual(bar["pid"], app.pid)

            ws.send_json({"type": "pulse"})
            ws.send_json({"type": "key", "key": 65, "down": True})
            self.assertEqual(ws.recv_json(timeout=5), {"state": "password"})
            closed = ws.expect_closed(timeout=6)
            self.assertFalse(closed.clean)
        self.assertTrue(harness.wait_window_gone(cls="VantroChatOverlay", timeout=5))
        self.assertTrue(app.running())

    def test_a_real_click_on_the_bar_takes_back_control(self):
        app, _, keys = self.open_session(INVITE)
        port = int(keys["wingmanPort"])
        url = f"ws://127.0.0.1:{port}/wingman/{keys['wingmanToken']}/events"
        with harness.WebSocket.connect(url, origin=harness.local_origin(port)) as ws:
            ws.send_json({"type": "request"})
            self.assertIsNotNone(app.message_box(click="yes", timeout=15))
            self.assertEqual(ws.recv_json(timeout=10), {"state": "active"})
            bar = harness.wait_window(cls="VantroChatOverlay", timeout=5)
            left, top, right, _ = bar["rect"]

            def pulses_until_closed(count: int) -> bool:
                # Pulses keep the session alive: only a click can end it.
                for _ in range(count):
                    try:
                        ws.send_json({"type": "pulse"})
                        ws.recv(timeout=0.3)
                    except TimeoutError:  # (an OSError too: tested first)
                        continue
                    except (harness.WebSocketClosed, OSError):
                        return True
                return False

            # Beside the button (on the title) a real click does nothing.
            harness.xtest_click(left + 50, top + 24)
            self.assertFalse(pulses_until_closed(5), "a click beside the button ended the session")
            # The middle of the button: 296 to 124 px from the right edge.
            harness.xtest_click(right - 210, top + 24)
            self.assertTrue(pulses_until_closed(10), "the session did not end after the click")
        self.assertTrue(harness.wait_window_gone(cls="VantroChatOverlay", timeout=5))


if __name__ == "__main__":
    unittest.main()
