"""Opening the web app: the program starts the stand-in browser on the
one-shot /open address, which redirects to the web-app URL with the servers'
keys in its fragment; without a browser it says so and starts nothing."""

import re
import unittest

import harness

CODE = "0123456789abcdefABCDEF0123456789"
INVITE = f"https://example.test/#join={CODE}"
PROFILE_ARGS = [
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-sync",
    "--disable-features=msImplicitSignin,msEdgeSignin",
]
# Groups of fragment keys in the order the servers append them.
KEY_GROUPS = [
    ["clutchPort", "clutchToken", "clutchBinding"],
    ["whisperPort", "whisperToken", "whisperBinding"],
    ["echoPort", "echoToken", "echoBinding"],
    ["zeroPort", "zeroToken"],
    ["accountPort", "accountToken", "appVersion", "appKind"],
    ["wingmanPort", "wingmanToken"],
    ["voicePort", "voiceToken"],
]


class OpenWebAppTest(harness.E2ETestCase):
    def test_invite_opens_the_browser_through_the_hand_off(self):
        browser = self.sandbox.install_browser("edge")
        app = self.start_app(INVITE)
        start = self.sandbox.wait_browser_record("start", timeout=20)
        fetch = self.sandbox.wait_browser_record("fetch", timeout=20)

        # Exactly the hand-off address and the five profile arguments.
        argv = start["argv"]  # the arguments after the program
        self.assertRegex(argv[0], r"^--app=http://127\.0\.0\.1:\d+/open$")
        profile = harness.winpath(self.sandbox.data_dir / "Browser")
        self.assertEqual(argv[1:], ["--user-data-dir=" + profile] + PROFILE_ARGS)
        self.assertEqual(harness.linuxpath(start["exe"]).resolve(), browser.resolve())
        # No token and no fragment on the command line.
        self.assertNotIn("#", start["cmdline"])
        self.assertNotIn(CODE, start["cmdline"])
        self.assertNotIn("Token", start["cmdline"])

        self.assertEqual(fetch["url"], argv[0][len("--app="):])
        self.assertEqual(fetch["status"], 303)
        location = fetch["location"]
        self.assertTrue(location.startswith(INVITE), location)
        keys = list(harness.fragment_keys(location))
        self.assertEqual(keys[0], "join")
        # Whatever servers started, their groups come whole and in order.
        expected = [key for group in KEY_GROUPS if group[0] in keys for key in group]
        self.assertEqual(keys[1:], expected)
        self.assertIn(f"join={CODE}&", location + "&")

        # The address is single use: it is gone after the redirect.
        port = int(re.search(r":(\d+)/open$", argv[0]).group(1))
        harness.wait_until(lambda: not _connects(port), timeout=5, what="hand-off closed")
        self.assertTrue(app.running())

    def test_no_browser_for_a_second_invite_keeps_the_session(self):
        browser = self.sandbox.install_browser("edge")
        app = self.start_app(INVITE)
        fetch = self.sandbox.wait_browser_record("fetch", timeout=20)
        keys = harness.fragment_keys(fetch["location"])
        ports = [int(keys[k]) for k in ("clutchPort", "whisperPort", "echoPort") if k in keys]
        browser.unlink()

        # A second start hands its invite over and ends; the running program
        # finds no browser and keeps its session.
        second = self.start_app("https://example.test/#join=ffffffffffffffffffffffffffffffff")
        box = app.message_box(click="ok", timeout=15)
        self.assertIsNotNone(box)
        self.assertEqual(box["text"], "Install Microsoft Edge or Google Chrome to open this Windows app.")
        second.wait_exit(timeout=15)
        self.assertEqual(len(self.sandbox.browser_records("start")), 1)
        for port in ports:
            self.assertTrue(_connects(port), f"link server on {port} stopped")
        self.assertTrue(app.running())

    def test_without_a_browser_nothing_starts(self):
        app = self.start_app(INVITE)
        box = app.message_box(click="ok", timeout=15)
        self.assertIsNotNone(box)
        self.assertEqual(box["text"], "Install Microsoft Edge or Google Chrome to open this Windows app.")
        self.assertEqual(self.sandbox.browser_records(), [])
        self.assertFalse((self.sandbox.data_dir / "Browser").exists())
        self.assertFalse((self.sandbox.data_dir / "browser-process.json").exists())


def _connects(port: int) -> bool:
    import socket

    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
