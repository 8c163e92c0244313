"""A user whose profile folder holds letters outside ASCII gets everything a
user under an ASCII folder gets. One session of the real program with
LOCALAPPDATA and USERPROFILE under "C:\\users\\Gäste Łódź 東京" (made in the
test prefix) covers every store and every child program that takes a path:
the last room, shortcuts.json and voice-keys.json, the remembered token, a
setup file in Downloads shown by Explorer, the browser's profile folder, the
music helper's tools folder, search and get, and the hand-off to the running
instance. The stand-ins log what they
were handed (their UTF-16 command lines and paths as UTF-8), and each must be
the folder's exact name. The same session runs in an ASCII sandbox too."""

from __future__ import annotations

import hashlib
import json
import os
import re
import shutil
import time
import unittest
from pathlib import Path
from typing import Optional

import harness

# Wine turns the launcher's Linux arguments (the environment it hands the
# program) into UTF-16 by the locale's character set; only UTF-8 keeps the
# profile name.
os.environ["LC_ALL"] = "C.UTF-8"

CODE = "0123456789abcdefABCDEF0123456789"
ORIGIN = "https://rooms.example:8443"
INVITE = f"{ORIGIN}/#join={CODE}"
TOKEN = "0123456789abcdef" * 4
SETUP = "VantroChat-0.11.0-Setup.exe"
# Ctrl+Alt with F13 to F19: keys that no other program of the session holds.
CTRL_ALT = 3
F13, F14, F15, F16, F17, F18, F19 = range(124, 131)


class ProfileSandbox(harness.Sandbox):
    """A sandbox whose LOCALAPPDATA and USERPROFILE are
    C:\\users\\{profile}\\AppData\\Local and C:\\users\\{profile} of the
    prefix (the rest stays in the temporary folder)."""

    def __init__(self, name: str, profile: str):
        super().__init__(name)
        self.profile_root = harness.prefix_dir() / "drive_c" / "users" / profile
        shutil.rmtree(self.profile_root, ignore_errors=True)  # left by a run that was killed
        self.userprofile = self.profile_root
        self.localappdata = self.profile_root / "AppData" / "Local"
        for folder in (self.localappdata, self.userprofile / "Downloads"):
            folder.mkdir(parents=True, exist_ok=True)

    def env(self) -> dict:
        env = super().env()
        env["LOCALAPPDATA"] = windows_path(self.localappdata)
        env["USERPROFILE"] = windows_path(self.userprofile)
        return env

    def cleanup(self) -> None:
        super().cleanup()
        shutil.rmtree(self.profile_root, ignore_errors=True)


def windows_path(path: Path) -> str:
    """The Windows name of a Linux path: C:\\ inside the prefix, else Z:\\."""
    drive_c = harness.prefix_dir() / "drive_c"
    try:
        relative = Path(path).relative_to(drive_c)
    except ValueError:
        return harness.winpath(path)
    return "C:\\" + "\\".join(relative.parts)


class ProfileSession:
    """The session; PROFILE None keeps the harness's ASCII sandbox."""

    PROFILE: Optional[str] = None

    def setUp(self) -> None:
        super().setUp()
        if self.PROFILE is not None:
            self.sandbox.cleanup()
            self.sandbox = ProfileSandbox(self._testMethodName[:40], self.PROFILE)
        self.local_app_data = windows_path(self.sandbox.localappdata)
        self.user_profile = windows_path(self.sandbox.userprofile)
        self.data = self.sandbox.data_dir

    # -- the page's requests
    def post(self, path: str, body, timeout: float = 30.0) -> harness.Response:
        if not isinstance(body, (bytes, str)):
            body = json.dumps(body)
        headers = {"Origin": self.local}
        if isinstance(body, str):
            headers["Content-Type"] = "application/json"
        return harness.http_request("POST", self.account + path, headers, body, timeout=timeout)

    def press_until(self, ws: harness.WebSocket, steps: list, done) -> list:
        """Types the steps until a message that done() accepts arrives; a
        loaded Wine session now and then drops a synthesized press."""
        messages: list = []
        for _ in range(3):
            harness.send_keys(*steps)
            messages = harness.read_until(ws, lambda m: done(m[-1]), timeout=5)
            if messages and done(messages[-1]):
                return messages
        self.fail(f"no event for {steps}: {messages}")

    def audio_folders(self) -> list:
        """audio-* folders in the sandbox and anywhere under C:\\users (where
        a folder name read in the wrong code page would land)."""
        roots = [self.sandbox.root, harness.prefix_dir() / "drive_c" / "users"]
        return [p for root in roots for p in root.rglob("audio-*")]

    # -- before the start
    def prepare(self) -> None:
        self.data.mkdir(parents=True, exist_ok=True)
        (self.data / "shortcuts.json").write_text(json.dumps({
            "clutch": {"key": F13, "modifiers": CTRL_ALT},
            "whisper": {"key": F14, "modifiers": CTRL_ALT},
            "echo": {"key": F15, "modifiers": CTRL_ALT}}))
        (self.data / "voice-keys.json").write_text(json.dumps({
            "ptt": None, "mute": {"key": F16, "modifiers": CTRL_ALT},
            "deafen": {"key": F17, "modifiers": CTRL_ALT}}))
        harness.install_ytdlp(self.sandbox)
        (self.data / "tools" / "yt-dlp.checked").write_bytes(b"")  # no update check
        harness.set_ytdlp_rules(self.sandbox, [
            {"match": "ytsearch5:gäste", "stdout": json.dumps({"entries": [
                {"url": "https://www.youtube.com/watch?v=00000000001", "title": "Łódź", "channel": "東京",
                 "duration": 201}]})},
            {"match_args": ["--dump-json"], "stdout": json.dumps({"duration": 95, "track": "Song"})},
            {"match_args": ["-f"], "download_b64": "AAECAw==", "ext": "opus"},
        ])
        harness.install_explorer()
        self.explorer_log = self.sandbox.logs / "explorer.jsonl"
        self.sandbox.extra_env["VANTRO_EXPLORER_LOG"] = harness.winpath(self.explorer_log)

    def test_every_store_and_child_program(self):
        self.prepare()
        app, _, keys = self.open_session(INVITE, timeout=30)
        self.local = harness.local_origin(int(keys["accountPort"]))
        self.account = f"{self.local}/account/{keys['accountToken']}"

        # The browser got the exact profile folder.
        profile = self.local_app_data + "\\VantroChat\\Browser"
        start = self.sandbox.browser_records("start")[-1]
        self.assertEqual(start["argv"][1], "--user-data-dir=" + profile)
        self.assertEqual(start["env"]["LOCALAPPDATA"], self.local_app_data)

        self.check_shortcuts(keys)
        self.check_voice_keys(keys)
        self.check_token()
        self.check_setup_file()
        self.check_music()

        # The page saves the room; the next start reads it back and opens a
        # link for that room at once.
        room = self.post("", {"type": "room", "name": "Gäste-Raum", "server": "abc", "channel": ""})
        self.assertEqual(room.status, 200, room)
        self.assertTrue((self.data / "remembered" / "last-room.dat").is_file())
        app.stop()
        harness.stop_browsers(self.sandbox)
        fetches = len(self.sandbox.browser_records("fetch"))
        again = self.start_app(f"vantro://join/rooms.example:8443/#invite={CODE}")
        fetch = self.sandbox.wait_browser_record("fetch", timeout=30, count=fetches + 1)
        self.assertTrue(fetch["location"].startswith(f"{ORIGIN}/#invite={CODE}&"), fetch)
        self.assertTrue(harness.no_message_box(pid=again.pid, within=0.5))
        start = self.sandbox.browser_records("start")[-1]
        self.assertEqual(start["argv"][1], "--user-data-dir=" + profile)
        # One instance per LOCALAPPDATA: a later start hands its link over.
        later = self.start_app(f"https://other.example/#invite={CODE}")
        self.assertEqual(later.wait_exit(timeout=20), 0)
        fetch = self.sandbox.wait_browser_record("fetch", timeout=30, count=fetches + 2)
        self.assertTrue(fetch["location"].startswith(f"https://other.example/#invite={CODE}&"), fetch)
        self.assertTrue(again.running())
        again.stop()

    def check_shortcuts(self, keys: dict) -> None:
        self.assertEqual(keys.get("clutchBinding"), "Ctrl%2BAlt%2BF13")
        self.assertEqual(keys.get("whisperBinding"), "Ctrl%2BAlt%2BF14")
        self.assertEqual(keys.get("echoBinding"), "Ctrl%2BAlt%2BF15")
        clutch = f"ws://127.0.0.1:{keys['clutchPort']}/clutch/{keys['clutchToken']}"
        with harness.WebSocket.connect(clutch, origin=ORIGIN) as ws:
            released = '{"held":false,"shortcut":"Ctrl+Alt+F13"}'
            # The main key goes down twice: Wine can show the first key-down
            # late to the hold check.
            self.press_until(ws, ["down:ctrl", "down:alt", "down:f13", "sleep:60", "down:f13", "sleep:150",
                                  "up:f13", "up:alt", "up:ctrl"], lambda m: m == released)
        changed = self.post("/keys", {"op": "set", "action": "clutch", "key": F19, "modifiers": CTRL_ALT})
        self.assertEqual(changed.status, 200, changed)
        self.assertEqual(changed.json()["clutch"], "Ctrl+Alt+F19")
        stored = json.loads((self.data / "shortcuts.json").read_text())
        self.assertEqual(stored, {"clutch": {"key": F19, "modifiers": CTRL_ALT},
                                  "whisper": {"key": F14, "modifiers": CTRL_ALT},
                                  "echo": {"key": F15, "modifiers": CTRL_ALT}})

    def check_voice_keys(self, keys: dict) -> None:
        url = f"ws://127.0.0.1:{keys['voicePort']}/voice/{keys['voiceToken']}"
        with harness.WebSocket.connect(url, origin=ORIGIN) as ws:
            state = json.loads(ws.recv(timeout=10))
            self.assertEqual((state["muteLabel"], state["deafenLabel"]), ("Ctrl+Alt+F16", "Ctrl+Alt+F17"))
            self.press_until(ws, ["press:ctrl+alt+f16"], lambda m: json.loads(m)["mute"] >= 1)
            ws.send_json({"ptt": F18})
            states = harness.read_until(ws, lambda m: json.loads(m[-1])["ptt"] == F18)
            self.assertTrue(states)
            self.assertEqual(json.loads(states[-1])["pttLabel"], "F18")
        stored = json.loads((self.data / "voice-keys.json").read_text())
        self.assertEqual(stored, {"ptt": F18, "mute": {"key": F16, "modifiers": CTRL_ALT},
                                  "deafen": {"key": F17, "modifiers": CTRL_ALT}})

    def check_token(self) -> None:
        self.assertEqual(self.post("", {"type": "remember", "token": TOKEN}).status, 200)
        sealed = self.data / "remembered" / (hashlib.sha256(ORIGIN.encode()).hexdigest() + ".dat")
        self.assertTrue(sealed.is_file())
        self.assertEqual(self.post("", {"type": "read"}).json(), {"token": TOKEN})
        plain = harness.run_tool("unprotect", windows_path(sealed), ORIGIN, timeout=60)
        self.assertEqual((plain.returncode, plain.stdout), (0, TOKEN), plain.stderr)

    def check_setup_file(self) -> None:
        body = b"MZ" + bytes(4096)
        kept = self.post(f"/update?name={SETUP}&sha256={hashlib.sha256(body).hexdigest()}", body)
        self.assertEqual(kept.status, 200, kept)
        self.assertEqual(kept.json(), {"file": SETUP, "folder": "Downloads"})
        self.assertEqual((self.sandbox.userprofile / "Downloads" / SETUP).read_bytes(), body)

        def logged():
            return harness._read_jsonl(self.explorer_log, None)

        harness.wait_until(logged, timeout=10, what="explorer started")
        self.assertEqual(logged()[0]["cmdline"],
                         f'"C:\\windows\\explorer.exe" /select,"{self.user_profile}\\Downloads\\{SETUP}"')

    def check_music(self) -> None:
        tools = self.local_app_data + "\\VantroChat\\tools"
        self.assertEqual(self.post("/music/status", {}).json(), {"installed": True, "off": False})
        found = self.post("/music/search", {"text": "gäste", "job": "s1"})
        self.assertEqual(found.status, 200, found)
        self.assertEqual([r["title"] for r in found.json()["results"]], ["Łódź"])
        run = harness.ytdlp_records(self.sandbox, "run")[-1]
        self.assertEqual(run["path"], tools + "\\yt-dlp.exe")
        self.assertEqual(run["env"]["LOCALAPPDATA"], self.local_app_data)

        got = self.post("/music/get", {"text": "https://youtu.be/abc", "job": "g1"})
        self.assertEqual(got.status, 200, got)
        self.assertEqual(got.body, b"\x00\x01\x02\x03")
        self.assertEqual(got.header("x-vantro-ext"), "opus")
        download = [d for d in harness.ytdlp_records(self.sandbox) if "-f" in d["argv"]][-1]
        form = download["argv"][download["argv"].index("-o") + 1]
        self.assertRegex(form, "^" + re.escape(tools + "\\audio-") + r"[0-9a-f-]{36}\\track\.%\(ext\)s$")
        self.assertEqual(download["download"], form.replace("%(ext)s", "opus"))
        self.assertEqual(download["exit"], 0)
        self.assertEqual(self.audio_folders(), [])


class AsciiProfileFolders(ProfileSession, harness.E2ETestCase):
    PROFILE = None


class ProfileFoldersOutsideAscii(ProfileSession, harness.E2ETestCase):
    PROFILE = "Gäste Łódź 東京"


if __name__ == "__main__":
    unittest.main()
