"""Invite links given on the command line or handed over by a later start:
refused links show their exact message, HTTPS invites and vantro:// links
for the remembered room open the web app at once, and other vantro:// links
ask first. A room saved by another process is read back at start."""

import json
import unittest
from pathlib import Path

import harness

CODE = "abcdefghijABCDEFGHIJ0123456789-_abcdefgh"

PASTE_FULL = "Paste the full HTTPS invite link from your VantroChat host."
INCOMPLETE = "This invite code looks incomplete. Copy the full link and try again."
APP_LINK_INVALID = "This VantroChat link is not valid. Ask for a new invite."
# What open_web_app answers when the sandbox has no browser: proof that the
# link went on to open the web app.
NO_BROWSER = "Install Microsoft Edge or Google Chrome to open this Windows app."


def room_helper() -> Path:
    """The Wine test program that saves or loads a room under its LOCALAPPDATA."""
    return harness.tools_dir().parent / "tests" / "last_room_store_test.exe"


class InviteLinkTest(harness.E2ETestCase):
    def save_room(self, **fields) -> None:
        record = {"origin": "", "name": "", "server": "", "channel": "", "signed_out": False}
        record.update(fields)
        helper = harness.App(self.sandbox, env={"VANTRO_TEST_ROOM_SAVE": json.dumps(record)},
                             exe=room_helper(), name=f"save{len(self.apps)}")
        self.apps.append(helper)
        self.assertEqual(helper.wait_exit(timeout=20), 0)

    def expect_warning(self, app: harness.App, text: str) -> None:
        box = app.message_box(click="ok", timeout=10)
        self.assertIsNotNone(box, f"no message box for {text!r}")
        self.assertEqual(box["title"], "VantroChat")
        self.assertEqual(box["text"], text)

    def test_refused_links_show_their_message(self):
        cases = [
            ("https://rooms.example/#Join=" + CODE, PASTE_FULL),
            ("  https://rooms.example/#invite=" + CODE[:31] + "  ", INCOMPLETE),
            ("vantro://join/rooms.example#setup=" + CODE, APP_LINK_INVALID),
            ("vantro://join/rooms.example%23join=short", INCOMPLETE),
        ]
        for argument, text in cases:
            with self.subTest(argument=argument):
                app = self.start_app(argument)
                self.expect_warning(app, text)
                self.assertTrue(app.running())
                app.close_main_window()
                self.assertEqual(app.wait_exit(timeout=10), 0)

    def test_https_invite_goes_on_to_open_the_web_app(self):
        app = self.start_app("https://rooms.example:8443/lobby?x=1#join=" + CODE)
        self.expect_warning(app, NO_BROWSER)

    def test_handed_over_links_are_handled_by_the_running_instance(self):
        first = self.start_app()
        first.main_window()
        self.assertTrue(harness.no_message_box(pid=first.pid, within=0.5))
        for argument, text in (("vantro://JOIN/rooms.example#join=" + CODE, APP_LINK_INVALID),
                               ("https://rooms.example/#join=" + CODE, NO_BROWSER)):
            later = self.start_app(argument)
            self.assertEqual(later.wait_exit(timeout=20), 0)
            self.expect_warning(first, text)
        self.assertTrue(first.running())

    def test_app_link_for_the_remembered_room_opens_at_once(self):
        self.save_room(origin="https://rooms.example:8443", name="Lobby", server="abc")
        # Another process reads the saved room back.
        loaded = self.sandbox.logs / "loaded.json"
        loader = harness.App(self.sandbox, env={"VANTRO_TEST_ROOM_LOAD": harness.winpath(loaded)},
                             exe=room_helper(), name="load")
        self.apps.append(loader)
        self.assertEqual(loader.wait_exit(timeout=20), 0)
        self.assertEqual(json.loads(loaded.read_text()),
                         {"origin": "https://rooms.example:8443", "name": "Lobby", "server": "abc",
                          "channel": "", "signed_out": False})
        self.assertNotIn(b"rooms.example", (self.sandbox.data_dir / "remembered" / "last-room.dat").read_bytes())

        app = self.start_app("vantro://join/rooms.example:8443/#invite=" + CODE)
        self.expect_warning(app, NO_BROWSER)

    def opened_address(self, count: int = 1) -> str:
        """Where the stand-in browser was sent by the count-th /open."""
        record = self.sandbox.wait_browser_record("fetch", timeout=20, count=count)
        self.assertIn(record["status"], (302, 303, 307))
        return record["location"]

    def test_https_invite_opens_the_web_app_with_the_invite_first(self):
        self.sandbox.install_browser("edge")
        app = self.start_app("https://ROOMS.example:8443/lobby?x=1#join=" + CODE)
        address = self.opened_address()
        self.assertTrue(address.startswith("https://rooms.example:8443/#join=" + CODE + "&"), address)
        self.assertEqual(harness.fragment_keys(address)["join"], CODE)
        self.assertTrue(harness.no_message_box(pid=app.pid, within=0.5))

    def test_handed_over_invites_open_in_the_running_instance(self):
        self.sandbox.install_browser("edge")
        self.save_room(origin="https://rooms.example", server="abc")
        first = self.start_app("https://other.example/#invite=" + CODE)
        self.assertTrue(self.opened_address(1).startswith("https://other.example/#invite=" + CODE + "&"))
        # A vantro:// link for the remembered room, handed over by a later start.
        later = self.start_app("vantro://join/rooms.example#join=" + CODE)
        self.assertEqual(later.wait_exit(timeout=20), 0)
        self.assertTrue(self.opened_address(2).startswith("https://rooms.example/#join=" + CODE + "&"))
        self.assertTrue(first.running())

    def test_app_link_for_another_origin_asks_first(self):
        # A signed-out record, or a room of another host or port: no attempt
        # to open the web app, so no warning.
        for record, link in (({"signed_out": True}, "vantro://join/rooms.example#join=" + CODE),
                             ({"origin": "https://rooms.example"},
                              "vantro://join/rooms.example:8443#join=" + CODE),
                             ({"origin": "https://rooms.example"},
                              "vantro://join/other.example#invite=" + CODE)):
            with self.subTest(link=link, record=record):
                self.save_room(**record)
                app = self.start_app(link)
                app.main_window()
                self.assertTrue(harness.no_message_box(pid=app.pid, within=1.0))
                self.assertTrue(app.running())
                app.close_main_window()
                self.assertEqual(app.wait_exit(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
