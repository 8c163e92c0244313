"""The remembered token is kept under the user's data protection with the
parent origin as entropy: the system call alone, outside the program, gives
back exactly the 64 characters, and no other origin opens it."""

import hashlib

import harness

INVITE = "https://example.test/#join=0123456789abcdefABCDEF0123456789"
TOKEN = "0123456789abcdefABCDEF" + "c" * 42


class AccountTokenFileTest(harness.E2ETestCase):
    def test_remembered_file_unprotects_to_the_token(self):
        _, _, keys = self.open_session(INVITE)
        local = harness.local_origin(int(keys["accountPort"]))
        base = f"{local}/account/{keys['accountToken']}"
        headers = {"Content-Type": "application/json", "Origin": local}
        remember = harness.http_request("POST", base, headers, '{"type":"remember","token":"%s"}' % TOKEN)
        self.assertEqual(remember.status, 200)

        name = hashlib.sha256(b"https://example.test").hexdigest() + ".dat"
        sealed = self.sandbox.data_dir / "remembered" / name
        self.assertTrue(sealed.is_file())
        self.assertNotIn(TOKEN.encode(), sealed.read_bytes())

        plain = harness.run_tool("unprotect", harness.winpath(sealed), "https://example.test", timeout=60)
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.assertEqual(plain.stdout, TOKEN)
        other = harness.run_tool("unprotect", harness.winpath(sealed), "https://other.test", timeout=60)
        self.assertEqual(other.returncode, 1)
        self.assertEqual(other.stdout, "")


if __name__ == "__main__":
    import unittest

    unittest.main()
