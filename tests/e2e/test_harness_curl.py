"""The stand-in curl.exe, run from C:\\windows\\system32 of the prefix as the
program runs it: rule choice, what reaches standard output, the output file
and the size limit, real fetches, and its log."""

import base64
import http.server
import threading
import unittest

import harness

HOST_CHECK = ["-s", "--proto", "=https,http", "--max-time", "2", "--max-filesize", "64", "--"]


class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"healthy!!" if self.path == "/health" else b"missing"
        self.send_response(200 if self.path == "/health" else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class StandInCurlTest(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.curl = harness.install_curl()

    def curl_run(self, *args):
        return harness.run_windows(self.curl, *args, env=self.sandbox.curl_env())

    def test_first_matching_rule_answers_byte_for_byte(self):
        self.sandbox.set_curl_rules([
            {"match": "://down.test/", "exit": 28},
            {"match": "/health", "match_args": ["--max-filesize", "64"], "stdout": "ok-health"},
            {"match": "/health", "stdout": "wrong rule"},
            {"stdout_b64": base64.b64encode(b"\x00\xffbin").decode(), "stderr": "note"},
        ])
        cases = [
            (HOST_CHECK + ["https://room.test/health"], 0, b"ok-health", 1),
            (HOST_CHECK + ["https://down.test/health"], 28, b"", 0),
            (["-s", "--", "https://room.test/health"], 0, b"wrong rule", 2),
            (["https://other.test/"], 0, b"\x00\xffbin", 3),
        ]
        for args, code, stdout, rule in cases:
            with self.subTest(args=args):
                proc = self.curl_run(*args)
                self.assertEqual(proc.returncode, code)
                self.assertEqual(proc.stdout, stdout)
                self.assertEqual(self.sandbox.curl_records()[-1]["rule"], rule)
        self.assertEqual(self.curl_run("https://other.test/").stderr, b"note")

        records = self.sandbox.curl_records()
        self.assertEqual(records[0]["argv"], HOST_CHECK + ["https://room.test/health"])
        self.assertEqual(records[0]["url"], "https://room.test/health")
        self.assertEqual(len(self.sandbox.curl_records("run")), len(records))

    def test_no_rule_or_no_rule_file_is_a_failed_connection(self):
        proc = self.curl_run(*HOST_CHECK, "https://room.test/health")
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (7, b"", b""))
        self.sandbox.set_curl_rules([{"match": "elsewhere"}])
        proc = self.curl_run("-fsSL", "--", "https://room.test/x")
        self.assertEqual(proc.returncode, 7)
        self.assertIn(b"curl: (7)", proc.stderr)  # -S shows errors despite -s

    def test_download_to_file_with_size_limit_and_write_out(self):
        target = self.sandbox.root / "out.part"
        self.sandbox.set_curl_rules([{"match": "/big", "body": "x" * 65},
                                     {"match": "/sums", "body": "abc  yt-dlp.exe\n"},
                                     {"match": "/latest", "effective_url": "https://r.test/tag/v2"}])
        download = ["-fsSL", "--max-filesize"]
        proc = self.curl_run(*download, "64", "-o", harness.winpath(target), "--",
                             "https://r.test/sums")
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(target.read_bytes(), b"abc  yt-dlp.exe\n")
        self.assertEqual(self.sandbox.curl_records()[-1]["output"], harness.winpath(target))

        target.unlink()
        proc = self.curl_run(*download, "64", "-o", harness.winpath(target), "--",
                             "https://r.test/big")
        self.assertEqual(proc.returncode, 63)
        self.assertIn(b"Maximum file size exceeded", proc.stderr)
        self.assertFalse(target.exists())

        proc = self.curl_run("-fsSIL", "-o", "NUL", "-w", "%{url_effective}", "--",
                             "https://r.test/latest")
        self.assertEqual((proc.returncode, proc.stdout), (0, b"https://r.test/tag/v2"))

    def test_fetch_rule_reads_a_real_server(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Health)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        self.sandbox.set_curl_rules([{"fetch": True}])
        proc = self.curl_run(*HOST_CHECK, base + "/health")
        self.assertEqual((proc.returncode, proc.stdout), (0, b"healthy!!"))
        proc = self.curl_run("-fsS", "--", base + "/nothing")
        self.assertEqual(proc.returncode, 22)
        server.shutdown()
        server.server_close()
        proc = self.curl_run(*HOST_CHECK, base + "/health")
        self.assertEqual(proc.returncode, 7)


if __name__ == "__main__":
    unittest.main()
