"""The stand-in yt-dlp.exe as the program runs it: the fixed head of the
arguments, rules, the download at the -o template and its log."""

import unittest

import harness

HEAD = ["--no-config", "--no-warnings", "--no-playlist", "--no-progress", "--no-color"]


class StandInYtdlpTest(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.exe = harness.install_ytdlp(self.sandbox)

    def run_ytdlp(self, *args):
        return harness.run_windows(self.exe, *args, env=harness.ytdlp_env(self.sandbox))

    def test_arguments_out_of_form_exit_2(self):
        harness.set_ytdlp_rules(self.sandbox, [{"stdout": "never"}])
        for args in ([], HEAD + ["target"], HEAD[1:] + ["--", "t"], HEAD + ["--", "t", "extra"]):
            with self.subTest(args=args):
                proc = self.run_ytdlp(*args)
                self.assertEqual(proc.returncode, 2)
                self.assertIn(b"unexpected argv", proc.stderr)
                self.assertEqual(proc.stdout, b"")

    def test_rule_answers_and_download_fills_the_template(self):
        folder = self.sandbox.root / "audio 100%"
        folder.mkdir()
        harness.set_ytdlp_rules(self.sandbox, [
            {"match": "ytsearch5:", "stdout": '{"entries":[]}'},
            {"match": "watch", "download": "audio-bytes", "ext": "opus"},
        ])
        proc = self.run_ytdlp(*HEAD, "--flat-playlist", "--", "ytsearch5:song")
        self.assertEqual((proc.returncode, proc.stdout), (0, b'{"entries":[]}'))
        template = harness.winpath(folder).replace("%", "%%") + "\\track.%(ext)s"
        proc = self.run_ytdlp(*HEAD, "-o", template, "--", "https://www.youtube.com/watch?v=x")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual((folder / "track.opus").read_bytes(), b"audio-bytes")
        proc = self.run_ytdlp(*HEAD, "--", "https://elsewhere.test/")
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"Unsupported URL", proc.stderr)

        done = harness.ytdlp_records(self.sandbox)
        self.assertEqual([d["rule"] for d in done], [0, 1, None])
        self.assertEqual(done[1]["download"], harness.winpath(folder) + "\\track.opus")
        run = harness.ytdlp_records(self.sandbox, "run")[0]
        self.assertEqual(run["argv"], HEAD + ["--flat-playlist", "--", "ytsearch5:song"])
        self.assertEqual(run["target"], "ytsearch5:song")


if __name__ == "__main__":
    unittest.main()
