"""The account link of the real program: its keys in the web-app URL, the
frame page and script on its port, exact paths, and no keys at all when the
data folder is unusable."""

import time

import harness

INVITE = "https://example.test/#join=0123456789abcdefABCDEF0123456789"


class AccountLinkTest(harness.E2ETestCase):
    def test_keys_frame_page_and_paths(self):
        _, _, keys = self.open_session(INVITE)
        self.assertEqual(keys["appVersion"], "0.11.0")
        self.assertEqual(keys["appKind"], "portable")
        port, token = int(keys["accountPort"]), keys["accountToken"]
        self.assertRegex(token, r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        local = harness.local_origin(port)
        base = f"{local}/account/{token}"

        page = harness.http_request("GET", base + "/frame")
        self.assertEqual(page.status, 200)
        self.assertEqual(page.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(page.header("Cache-Control"), "no-store")
        self.assertEqual(page.header("Referrer-Policy"), "no-referrer")
        self.assertEqual(page.header("Content-Security-Policy"),
                         f"default-src 'none'; script-src 'self'; connect-src 'self' ws://127.0.0.1:{port}; "
                         "frame-ancestors https://example.test; base-uri 'none'")
        self.assertEqual(page.body.decode(),
                         '<!doctype html><html lang=en data-parent="https://example.test"><meta charset=utf-8>'
                         "<title>VantroChat local link</title><script src=/account-frame.js defer></script></html>")
        script = harness.http_request("GET", local + "/account-frame.js")
        self.assertEqual(script.status, 200)
        self.assertEqual(script.header("Content-Type"), "application/javascript")
        self.assertIn(b"\r\n", script.body)

        self.assertEqual(harness.http_request("GET", base).status, 405)
        self.assertEqual(harness.http_request("POST", base + "/frame", body="").status, 405)
        self.assertEqual(harness.http_request("GET", base + "/frame/").status, 404)

        # The commands answer only the frame's own origin.
        read = '{"type":"read"}'
        json_type = {"Content-Type": "application/json"}
        self.assertEqual(harness.http_request("POST", base, dict(json_type, Origin=local), read).body,
                         b'{"token":null}')
        for origin in [local + "/", local.upper(), "null", "https://example.test"]:
            self.assertEqual(harness.http_request("POST", base, dict(json_type, Origin=origin), read).status, 403)
        self.assertEqual(harness.http_request("POST", base, json_type, read).status, 403)
        first_counts = harness.http_request("POST", base, [("Content-Type", "application/json"),
                                                           ("Origin", local), ("Origin", "null")], read)
        self.assertEqual(first_counts.status, 200)

        # A new opening has a new token; the old one is unknown there.
        _, _, again = self.open_session(INVITE)
        new_base = f"{harness.local_origin(int(again['accountPort']))}/account/{token}/frame"
        self.assertNotEqual(again["accountToken"], token)
        self.assertEqual(harness.http_request("GET", new_base).status, 404)

    def test_relative_data_folder_gives_no_account_keys(self):
        _, _, keys = self.open_session(INVITE, env={"LOCALAPPDATA": "relative\\Local"})
        self.assertNotIn("accountPort", keys)
        self.assertIn("join", keys)
        self.assertIn("clutchPort", keys)


class AccountPagesKeepTheProgramTest(harness.E2ETestCase):
    def test_exit_follows_the_last_alive_socket(self):
        app, _, keys = self.open_session(INVITE, timeout=30)
        local = harness.local_origin(int(keys["accountPort"]))
        alive = f"ws://127.0.0.1:{keys['accountPort']}/account/{keys['accountToken']}/alive"
        with self.assertRaises(harness.HandshakeError) as refused:
            harness.WebSocket.connect(alive, origin="https://example.test")
        self.assertEqual(refused.exception.response.status, 403)

        first = harness.WebSocket.connect(alive, origin=local)
        second = harness.WebSocket.connect(alive, origin=local)
        first.close()
        time.sleep(6)
        self.assertTrue(app.running(), "ended while a page was open")
        second.close()
        closed = time.monotonic()
        self.assertEqual(app.wait_exit(timeout=60), 0)
        self.assertGreaterEqual(time.monotonic() - closed, 2.5)


class AccountKeysTest(harness.E2ETestCase):
    def test_page_reads_sets_and_restores_bindings(self):
        _, _, keys = self.open_session(INVITE, timeout=30)
        local = harness.local_origin(int(keys["accountPort"]))
        url = f"{local}/account/{keys['accountToken']}/keys"
        headers = {"Content-Type": "application/json", "Origin": local}

        def ask(body):
            return harness.http_request("POST", url, headers, body, timeout=15)

        read = ask('{"op":"read"}')
        self.assertEqual(read.status, 200)
        self.assertEqual(read.header("Cache-Control"), "no-store")
        self.assertEqual(read.body, b'{"clutch":"Ctrl+Shift+F8","deafen":"Ctrl+Shift+F4","echo":"Ctrl+Shift+F7",'
                                    b'"mute":"Ctrl+Shift+F5","notice":"","whisper":"Ctrl+Shift+F10"}')
        changed = ask('{"op":"set","action":"clutch","key":65,"modifiers":3}')
        self.assertEqual(changed.status, 200, changed)
        self.assertEqual(changed.json()["clutch"], "Ctrl+Alt+A")
        taken = ask('{"op":"set","action":"whisper","key":116,"modifiers":6}')
        self.assertEqual(taken.status, 422)
        self.assertEqual(taken.header("Content-Type"), "application/json")
        self.assertIsNone(taken.header("Cache-Control"))
        self.assertEqual(taken.json(), {"error": "Toggle mute already uses Ctrl+Shift+F5."})
        restored = ask('{"op":"restore"}')
        self.assertEqual(restored.status, 200)
        self.assertEqual(restored.json()["notice"], "Shortcuts restored.")
        self.assertEqual(restored.json()["clutch"], "Ctrl+Shift+F8")
        self.assertEqual(ask('{"op":"READ"}').status, 422)

    def test_changed_clutch_binding_fires(self):
        _, _, keys = self.open_session(INVITE, timeout=30)
        local = harness.local_origin(int(keys["accountPort"]))
        url = f"{local}/account/{keys['accountToken']}/keys"
        headers = {"Content-Type": "application/json", "Origin": local}
        clutch = f"ws://127.0.0.1:{keys['clutchPort']}/clutch/{keys['clutchToken']}"
        with harness.WebSocket.connect(clutch, origin="https://example.test") as ws:
            changed = harness.http_request("POST", url, headers,
                                           '{"op":"set","action":"clutch","key":65,"modifiers":3}', timeout=15)
            self.assertEqual(changed.status, 200, changed)
            self.assertEqual(changed.json()["clutch"], "Ctrl+Alt+A")
            released = '{"held":false,"shortcut":"Ctrl+Alt+A"}'
            messages = []
            for _ in range(2):
                # The main key goes down twice: Wine can show the first
                # key-down late and repeat the hot key for it. A loaded
                # session now and then drops a synthesized press: try again.
                harness.send_keys("down:ctrl", "down:alt", "down:a", "sleep:60", "down:a",
                                  "sleep:250", "up:a", "up:alt", "up:ctrl")
                messages = harness.read_until(ws, lambda m: m[-1] == released, timeout=5)
                if messages:
                    break
            # Wine can show the key state late to the hold check, so a press
            # may be reported as released only; the new shortcut is what counts.
            self.assertEqual(messages[-1], released, messages)
            for m in messages[:-1]:
                self.assertEqual(m, '{"held":true,"shortcut":"Ctrl+Alt+A"}')


class AccountUpdateTest(harness.E2ETestCase):
    def test_setup_file_is_kept_once_and_shown(self):
        import hashlib
        import json

        harness.install_explorer()
        log = self.sandbox.root / "explorer-log.jsonl"
        downloads = self.sandbox.userprofile / "Downloads"
        downloads.mkdir(parents=True, exist_ok=True)
        _, _, keys = self.open_session(INVITE, env={"VANTRO_EXPLORER_LOG": harness.winpath(log)}, timeout=30)
        local = harness.local_origin(int(keys["accountPort"]))
        base = f"{local}/account/{keys['accountToken']}/update"

        def send(body, origin=local):
            query = "name=VantroChat-0.11.0-Setup.exe&sha256=" + hashlib.sha256(body).hexdigest()
            return harness.http_request("POST", f"{base}?{query}", {"Origin": origin}, body, timeout=60)

        def logged():
            return [json.loads(l) for l in log.read_text().splitlines()] if log.exists() else []

        body = b"MZ" + bytes(2 << 20)
        first = send(body)
        self.assertEqual(first.status, 200, first)
        self.assertEqual(first.json(), {"file": "VantroChat-0.11.0-Setup.exe", "folder": "Downloads"})
        kept = downloads / "VantroChat-0.11.0-Setup.exe"
        self.assertEqual(kept.read_bytes(), body)
        harness.wait_until(lambda: len(logged()) == 1, timeout=10, what="explorer started")
        self.assertEqual(logged()[0]["cmdline"].split(" /select,")[1], '"' + harness.winpath(kept) + '"')
        mtime = kept.stat().st_mtime_ns

        self.assertEqual(send(body).status, 200)
        self.assertEqual(kept.stat().st_mtime_ns, mtime)
        harness.wait_until(lambda: len(logged()) == 2, timeout=10, what="explorer started again")

        other = send(b"MZ other")
        self.assertEqual(other.json()["file"], "VantroChat-0.11.0-Setup (2).exe")
        harness.wait_until(lambda: len(logged()) == 3, timeout=10, what="explorer for (2)")
        self.assertTrue(logged()[2]["cmdline"].endswith('(2).exe"'))

        self.assertEqual(send(b"MZ web", origin="https://example.test").status, 403)
        self.assertFalse((downloads / "VantroChat-0.11.0-Setup (3).exe").exists())


if __name__ == "__main__":
    import unittest

    unittest.main()
