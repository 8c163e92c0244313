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
