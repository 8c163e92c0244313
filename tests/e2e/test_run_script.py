"""scripts/run.sh as a new user meets it: without a display it says where
the virtual screen is, creates its own Wine prefix once and starts the
program; a second run.sh with an invite hands the link over and says so, and
the running program opens it in Chromium. Ctrl+C ends it all.

run.sh --demo: the demo host's page in Chromium reports on the terminal each
link it reached, a hot key pressed in the run's Wine and the browser figures;
the room it had remembered reopens on the next start without a link, after
the splash. A link the program refuses shows its text on the terminal.
SIGTERM or SIGINT to run.sh's own process leaves nothing of the run behind."""

import os
import re
import signal
import socket
import subprocess
import time
import unittest
from pathlib import Path

import harness
import test_run_with_chromium as chromium

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "run.sh"
CODE = chromium.CODE


# What the demo page reports once it reached each link.
DEMO_LINKS = ["page connected to the Clutch link (", "page connected to the Whisper link (",
              "page connected to the Echo link (", "page connected to the voice keys: ",
              "page connected to the zero-metrics link", "page connected to the account link (",
              "page connected to the Wingman link"]
ZERO_LINE = re.compile(r"demo web app: browser: cpu (n/a|\d+\.\d %), ram \d+ MB, \d+ process")


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def processes_naming(text: str) -> list[str]:
    """Processes whose command line or environment holds the text."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and entry.name != str(os.getpid()):
            try:
                data = (entry / "cmdline").read_bytes() + b"\0" + (entry / "environ").read_bytes()
            except OSError:
                continue
            if text.encode() in data:
                program = data.split(b"\0")[0].decode(errors="replace")
                found.append(f"{entry.name}: {program}")
    return found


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

    def wait_output(self, proc: subprocess.Popen, out: Path, texts: list[str], timeout: float,
                    what: str) -> str:
        def seen():
            text = out.read_text(errors="replace")
            if all(t in text for t in texts):
                return text
            if proc.poll() is not None:
                raise AssertionError(f"run.sh ended ({proc.returncode}) before {what}:\n{text}")
            return None
        try:
            return harness.wait_until(seen, timeout=timeout, interval=0.2, what=what)
        except AssertionError as error:
            raise AssertionError(f"{error}\n{out.read_text(errors='replace')}") from None

    def stop_and_check_nothing_left(self, proc: subprocess.Popen, sig: signal.Signals):
        """The signal goes to run.sh's own process only, as kill(1) sends it;
        within 5 s run.sh has ended and no process of the run is left."""
        started = time.monotonic()
        os.kill(proc.pid, sig)
        proc.wait(10)
        self.assertLess(time.monotonic() - started, 5.0, "run.sh took too long to end")
        while True:
            left = processes_naming(str(self.run_dir))
            if not left or time.monotonic() - started >= 5.0:
                break
            time.sleep(0.1)
        self.assertEqual(left, [], f"left running {time.monotonic() - started:.1f} s after {sig.name}")

    def test_demo_links_deliver_and_the_remembered_room_reopens(self):
        self.env["VANTRO_DEMO_PORT"] = str(free_port())
        started = time.monotonic()
        self.first, out = self.start("--demo", name="demo")
        text = self.wait_output(self.first, out, DEMO_LINKS, timeout=60, what="the page to reach every link")
        self.assertLess(time.monotonic() - started, 60)
        self.assertIn("Creating the Wine prefix", text)
        self.assertIn("page opened the invite (join code vantro-demo-", text)
        self.assertIn("local network access prompt does not apply", text)
        harness.wait_until(lambda: ZERO_LINE.search(out.read_text()), timeout=10, what="a zero-metrics line")
        self.wait_output(self.first, out, ['room remembered: "Demo room" (server demo)'], timeout=10,
                         what="the room to be remembered")

        # The Clutch key, sent into the run's Wine with send_keys.exe.
        clutch = re.search(r"page connected to the Clutch link \((.+?)\)", text).group(1)
        self.assertEqual(clutch, "Ctrl+Shift+F8")
        press = subprocess.run(["bash", str(SCRIPT), "--hold", clutch.lower()], env=self.env,
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(press.returncode, 0, press.stdout + press.stderr)
        self.wait_output(self.first, out, [f"Clutch pressed: {clutch}", f"Clutch released: {clutch}"],
                         timeout=10, what="the Clutch key's lines")
        self.stop_and_check_nothing_left(self.first, signal.SIGTERM)
        self.assertIn("Stopped: VantroChat and its Wine session end.", out.read_text())

        # Without a link: the splash, the host check, the remembered room.
        self.first, out = self.start(name="reopen")
        text = self.wait_output(self.first, out, ["page opened the remembered room (server demo)"], timeout=60,
                                what="the remembered room to open")
        self.assertIn("The remembered room is the demo's", text)
        self.assertIn("Starting VantroChat: it reopens the remembered room after its splash", text)
        self.assertIn("VantroChat shows its splash", text)
        self.assertIn("VantroChat checked that this host answers (/health)", text)
        self.assertLess(text.index("VantroChat shows its splash"), text.index("page opened the remembered room"))
        self.stop_and_check_nothing_left(self.first, signal.SIGINT)

        # A link the program refuses: its message box's text.
        self.first, out = self.start("hello", name="refused")
        self.wait_output(self.first, out,
                         ['VantroChat shows: "Paste the full HTTPS invite link from your VantroChat host."'],
                         timeout=60, what="the refusal text")
        self.stop_and_check_nothing_left(self.first, signal.SIGTERM)

    def test_second_start_hands_its_link_over_and_says_so(self):
        self.first, first_out = self.start(name="first")
        harness.wait_until(lambda: b"Starting VantroChat" in first_out.read_bytes() or self.first.poll() is not None,
                           timeout=180, interval=0.2, what="the first run.sh to start the program")
        text = first_out.read_text()
        self.assertIsNone(self.first.poll(), text)
        self.assertIn("No DISPLAY: the program runs on a virtual screen, Xvfb display :", text)
        self.assertIn("Creating the Wine prefix", text)
        self.assertIn("Starting VantroChat: it shows its Join page", text)
        self.wait_output(self.first, first_out, ['VantroChat shows its Join page ("Join a room")'], timeout=30,
                         what="the Join page's line")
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
