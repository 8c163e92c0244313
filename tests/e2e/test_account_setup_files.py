"""Setup files kept by the real program under Wine: the fallback folder when
the user has no Downloads folder, and the size limit of one upload."""

import hashlib
import socket
import time
import unittest

import harness

INVITE = "https://example.test/#join=0123456789abcdefABCDEF0123456789"
NAME = "VantroChat-0.11.0-Setup.exe"
LIMIT = 128 << 20


class SetupFilesTest(harness.E2ETestCase):
    def open_update(self):
        harness.install_explorer()
        log = self.sandbox.root / "explorer-log.jsonl"
        _, _, keys = self.open_session(INVITE, env={"VANTRO_EXPLORER_LOG": harness.winpath(log)}, timeout=30)
        local = harness.local_origin(int(keys["accountPort"]))
        return local, int(keys["accountPort"]), f"/account/{keys['accountToken']}/update"

    def send(self, local, path, body, timeout=60):
        query = f"name={NAME}&sha256=" + hashlib.sha256(body).hexdigest()
        return harness.http_request("POST", f"{local}{path}?{query}", {"Origin": local}, body, timeout=timeout)

    def test_without_downloads_the_file_goes_to_updates(self):
        (self.sandbox.userprofile / "Downloads").rmdir()
        updates = self.sandbox.data_dir / "updates"
        local, _, path = self.open_update()
        self.assertFalse(updates.exists(), "made before any file was stored")
        body = b"MZ" + bytes(4096)
        kept = self.send(local, path, body)
        self.assertEqual(kept.status, 200, kept)
        self.assertEqual(kept.json(), {"file": NAME, "folder": "updates"})
        self.assertEqual((updates / NAME).read_bytes(), body)
        self.assertFalse((self.sandbox.userprofile / "Downloads").exists())

    def test_largest_file_is_stored_and_one_byte_more_is_refused_unsent(self):
        downloads = self.sandbox.userprofile / "Downloads"
        local, port, path = self.open_update()
        body = b"MZ" + bytes(LIMIT - 2)
        started = time.monotonic()
        kept = self.send(local, path, body, timeout=120)
        self.assertEqual(kept.status, 200, kept)
        self.assertEqual(kept.json(), {"file": NAME, "folder": "Downloads"})
        stored = downloads / NAME
        self.assertEqual(stored.stat().st_size, LIMIT)
        with stored.open("rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(body).digest())
        print(f"128 MiB stored in {time.monotonic() - started:.1f} s")

        # One byte more is refused on its headers alone: the answer comes
        # while the body is still unsent, and nothing is written.
        query = f"name={NAME}&sha256=" + "0" * 64
        head = (f"POST {path}?{query} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: {local}\r\n"
                f"Content-Length: {LIMIT + 1}\r\n\r\n").encode()
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(head)
            answer = s.recv(65536)
        self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer)
        self.assertEqual(sorted(p.name for p in downloads.iterdir()), [NAME])


if __name__ == "__main__":
    unittest.main()
