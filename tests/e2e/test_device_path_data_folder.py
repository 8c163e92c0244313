"""LOCALAPPDATA given as a device path ("\\\\?\\Z:\\...\\Local"), as folder
redirection can leave it: the stores still work. A room saved by one
process is read back by the next start, a custom shortcuts.json becomes
the live keys, and the browser profile folder is created under a parent
that did not exist."""

import json
import unittest

import harness
import test_invite_links

CODE = test_invite_links.CODE
APP = "https://app.example.test"


class DevicePathDataFolder(harness.E2ETestCase):
    def setUp(self) -> None:
        super().setUp()
        # Neither "Redirected" nor "Local" exists yet.
        self.local = self.sandbox.root / "Redirected" / "Local"
        self.device_env = {"LOCALAPPDATA": "\\\\?\\" + harness.winpath(self.local)}
        self.sandbox.install_browser("edge")

    def opened_address(self, count: int = 1) -> str:
        record = self.sandbox.wait_browser_record("fetch", timeout=30, count=count)
        self.assertIn(record["status"], (302, 303, 307))
        return record["location"]

    def test_saved_room_is_read_back_by_the_next_start(self):
        record = {"origin": "https://rooms.example:8443", "name": "Lobby", "server": "abc",
                  "channel": "", "signed_out": False}
        saver = harness.App(self.sandbox, exe=test_invite_links.room_helper(), name="save",
                            env={**self.device_env, "VANTRO_TEST_ROOM_SAVE": json.dumps(record)})
        self.apps.append(saver)
        self.assertEqual(saver.wait_exit(timeout=20), 0)
        self.assertTrue((self.local / "VantroChat" / "remembered" / "last-room.dat").is_file())

        # A link for the remembered room opens the web app at once, without
        # asking: the start read the room back.
        app = self.start_app("vantro://join/rooms.example:8443/#invite=" + CODE, env=self.device_env)
        address = self.opened_address()
        self.assertTrue(address.startswith("https://rooms.example:8443/#invite=" + CODE + "&"), address)
        start = self.sandbox.browser_records("start")[-1]
        profile = "--user-data-dir=" + self.device_env["LOCALAPPDATA"] + "\\VantroChat\\Browser"
        self.assertIn(profile, start["argv"])
        self.assertTrue(harness.no_message_box(pid=app.pid, within=0.5))

    def test_custom_shortcuts_are_the_live_keys(self):
        folder = self.local / "VantroChat"
        folder.mkdir(parents=True)
        stored = b'{"clutch": [124, 3], "whisper": {"key": 125, "modifiers": 3}, "echo": null}'
        (folder / "shortcuts.json").write_bytes(stored)
        app, _, keys = self.open_session(APP, env=self.device_env, timeout=30)
        self.assertEqual(keys.get("clutchBinding"), "Ctrl%2BAlt%2BF13")
        self.assertEqual(keys.get("whisperBinding"), "Ctrl%2BAlt%2BF14")
        self.assertEqual((folder / "shortcuts.json").read_bytes(), stored)
        app.stop()


if __name__ == "__main__":
    unittest.main()
