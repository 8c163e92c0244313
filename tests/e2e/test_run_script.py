"""scripts/run.sh as a new user meets it: without a display it says where
the virtual screen is, creates its own Wine prefix once and starts the
program; a second run.sh with an invite hands the link over and says so, and
the running program opens it in Chromium. Ctrl+C ends it all."""

import os
import signal
import subprocess
import time
import unittest
from pathlib import Path

import harness
import test_run_with_chromium as chromium

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "run.sh"
CODE = chromium.CODE


class RunScript(harness.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.host = chromium.WebAppHost()
        self.addCleanup(self.host.close)
        self.run_dir = self.sandbox.root / "run"
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WINEPREFIX", "WINEDEBUG")}
        self.env.update({"VANTRO_RUN_DIR": str(self.run_dir), "VANTRO_RUN_SKIP_BUILD": "1",
                         "VANTRO_CHROMIUM_FLAGS": "--headless=new --disable-gpu"})
        self.first = None
        self.addCleanup(self.stop_first)

    def start(self, *args: str, name: str) -> tuple[subprocess.Popen, Path]:
        out = self.sandbox.logs / f"{name}.out"
        with open(out, "wb") as f:
            proc = subprocess.Popen(["bash", str(SCRIPT), *args], stdin=subprocess.DEVNULL, stdout=f,
                                    stderr=subprocess.STDOUT, env=self.env, start_new_session=True)
        return proc, out

    def stop_first(self):
        if self.first is not None and self.first.poll() is None:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
                os.killpg(self.first.pid, sig)
                try:
                    self.first.wait(20)
                    break
                except subprocess.TimeoutExpired:
                    pass
        chromium.RunWithChromium.stop_chromium(self)

    def test_second_start_hands_its_link_over_and_says_so(self):
        self.first, first_out = self.start(name="first")
        harness.wait_until(lambda: b"Starting VantroChat" in first_out.read_bytes() or self.first.poll() is not None,
                           timeout=180, interval=0.2, what="the first run.sh to start the program")
        text = first_out.read_text()
        self.assertIsNone(self.first.poll(), text)
        self.assertIn("No DISPLAY: the program runs on a virtual screen, Xvfb display :", text)
        self.assertIn("Creating the Wine prefix", text)
        self.assertIn("Starting VantroChat: it shows its Join page", text)
        self.assertNotIn("wine32", text)  # Wine's own noise goes to the log
        time.sleep(3)  # the program takes its single-instance place

        invite = f"http://127.0.0.1:{self.host.port}/#join={CODE}"
        second, second_out = self.start(invite, name="second")
        self.assertEqual(second.wait(90), 0, second_out.read_text())
        text = second_out.read_text()
        self.assertIn("VantroChat already runs (started by run.sh", text)
        self.assertIn("Handed over: the running VantroChat takes it from here.", text)

        # The running program opened the invite in Chromium.
        report = harness.wait_until(lambda: self.host.reports[0] if self.host.reports else None,
                                    timeout=60, what="the web app page to report its fragment")
        self.assertTrue(report["hash"].startswith(f"#join={CODE}&"), report)

        screen = self.run_dir / "screen.png"
        harness.wait_until(screen.exists, timeout=30, what="the screen picture")
        self.assertEqual(screen.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")

        os.killpg(self.first.pid, signal.SIGINT)
        self.first.wait(30)
        self.assertIn("Stopped: VantroChat and its Wine session end.", first_out.read_text())
        self.assertFalse((self.run_dir / "running.pid").exists())


if __name__ == "__main__":
    unittest.main()
