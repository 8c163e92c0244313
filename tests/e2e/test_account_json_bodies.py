"""JSON bodies the JSON library alone would misread, sent to the account
link's JSON routes: a NUL byte inside or after the text, and brackets nested
deeper than any of the program's texts (as deep as the routes' body limits
let them be). Each is answered 400, nothing is stored, and the program goes
on answering."""

import hashlib

import harness

INVITE = "https://example.test/#join=0123456789abcdefABCDEF0123456789"
TOKEN = "ef" * 32


def deep(levels: int, rest: str) -> bytes:
    return ('{"x":' + "[" * levels + "]" * levels + "," + rest[1:]).encode()


class AccountJsonBodiesTest(harness.E2ETestCase):
    def test_nul_bytes_and_deep_nesting_are_400_on_every_json_route(self):
        _, _, keys = self.open_session(INVITE)
        local = harness.local_origin(int(keys["accountPort"]))
        base = f"{local}/account/{keys['accountToken']}"
        headers = {"Content-Type": "application/json", "Origin": local}
        remember = '{"type":"remember","token":"%s"}' % TOKEN
        routes = [(base, remember), (base + "/keys", '{"op":"read"}'), (base + "/music/status", '{"job":"j1"}')]
        for url, body in routes:
            refused = [
                body.encode() + b"\x00garbage",
                body.encode() + b"\x00\xff junk",
                body.encode()[:-1] + b"\x00}",
                deep(65, body),
                deep(400, body),
            ]
            for text in refused:
                answer = harness.http_request("POST", url, headers, text, timeout=15)
                self.assertEqual(answer.status, 400, (url, text[:40], answer))
        token_file = self.sandbox.data_dir / "remembered" / (hashlib.sha256(b"https://example.test").hexdigest() + ".dat")
        self.assertFalse(token_file.exists())
        read = harness.http_request("POST", base, headers, '{"type":"read"}')
        self.assertEqual(read.status, 200)
        self.assertEqual(read.json(), {"token": None})
        keys_read = harness.http_request("POST", base + "/keys", headers, '{"op":"read"}', timeout=15)
        self.assertEqual(keys_read.status, 200)


if __name__ == "__main__":
    import unittest

    unittest.main()
