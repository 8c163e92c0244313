"""End-to-end test harness: runs vantro-chat.exe under Wine with its own
temporary folders and stand-in programs, and talks to it as the page does.

Environment (set by ctest): VANTRO_EXE (the program), VANTRO_TOOLS (folder of
launcher.exe, winprobe.exe, msgbox.exe, send_keys.exe, msedge.exe (the stand-in browser),
curl.exe), VANTRO_WINE_RUN (build/windows/wine-run).

Typical test:

    class T(harness.E2ETestCase):
        def test_x(self):
            self.sandbox.install_browser("edge")
            app = self.start_app("https://example.test/#invite=abc")
            rec = self.sandbox.wait_browser_record("fetch")
            ...

The prefix is shared by every test of a run (ctest runs them in parallel):
each Sandbox has its own LOCALAPPDATA, USERPROFILE, ProgramFiles and
ProgramFiles(x86) (Linux temporary folders seen as Z:\\...), handed to the
program through launcher.exe because Wine ignores them when they come from
Linux. curl.exe must live in C:\\windows\\system32 (Wine fixes SystemRoot), so it
is installed there once and reads its rules and log paths from per-test
environment variables.

What there is:
  E2ETestCase        self.sandbox per test; start_app(*args, env=, cmdline=, exe=) -> App;
                     open_session(*args) -> (app, fetch record, fragment keys);
                     cleanup of every App and stand-in browser
  Sandbox            localappdata, userprofile, programfiles(_x86), data_dir, logs, env(),
                     install_browser(kind, root), browser_records(event),
                     wait_browser_record(event, count=), set_curl_rules(rules),
                     curl_records(event), curl_env()
  App                pid, running(), wait_exit(), main_window(), windows(), message_box(click=),
                     stop(), kill()
  windows            find_windows(cls=, title=, title_prefix=, pid=, has_prop=, props=,
                     visible=), wait_window(), wait_window_gone(), child_windows(),
                     send_message(), post_message(), send_copydata()
  processes          processes(name=, parent=), process_alive(), kill_process(tree=)
  input, boxes       send_keys(*steps), message_box(pid=, title=, click=), no_message_box()
  Windows programs   run_windows(), run_tool(), tool_json(), start_tool() -> Background,
                     winpath(), linuxpath(), prefix_dir(), install_curl(), reg_export()
  page side          http_request(), raw_http(), fragment_keys(), local_origin(),
                     WebSocket.connect(url, origin=) with send_text/recv/recv_json/
                     expect_closed (clean Close frame or a dropped stream), HandshakeError
  waiting            wait_until(predicate, timeout)

Only the standard library is used.
"""

from __future__ import annotations

import base64
import filecmp
import hashlib
import http.client
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
from pathlib import Path
from typing import Any, Iterable, Optional

MAIN_CLASS = "VantroChatInviteWindow"
MAIN_TITLE = "VantroChat v0.11.0"
SPLASH_CLASS = "VantroChatSplash"
MESSAGE_BOX_CLASS = "#32770"


# ---------------------------------------------------------------- environment

def _env_path(name: str) -> Path:
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest(f"{name} is not set (run through ctest of the windows build)")
    return Path(value)


def wine_run() -> Path:
    return _env_path("VANTRO_WINE_RUN")


def tools_dir() -> Path:
    return _env_path("VANTRO_TOOLS")


def program_exe() -> Path:
    return _env_path("VANTRO_EXE")


def tool(name: str) -> Path:
    path = tools_dir() / name
    if not name.endswith(".exe"):
        path = tools_dir() / (name + ".exe")
    return path


_wine_env_cache: Optional[dict] = None


def wine_env() -> dict:
    """WINEPREFIX, DISPLAY etc. as wine-run uses them."""
    global _wine_env_cache
    if _wine_env_cache is None:
        out = subprocess.run([str(wine_run()), "--env"], capture_output=True, text=True,
                             timeout=30, check=True).stdout
        env = {}
        for line in out.splitlines():
            key, _, value = line.partition("=")
            if key:
                env[key] = value
        _wine_env_cache = env
    return _wine_env_cache


def prefix_dir() -> Path:
    return Path(wine_env()["WINEPREFIX"])


def winpath(path: os.PathLike | str) -> str:
    """The Windows name of a Linux path (Z:\\ is /)."""
    p = os.path.abspath(os.fspath(path))
    return "Z:" + p.replace("/", "\\")


def linuxpath(path: str) -> Path:
    """The Linux path of a Windows path on Z: or C: (the prefix's drive_c)."""
    p = path.replace("\\", "/")
    if len(p) >= 2 and p[1] == ":":
        drive, rest = p[0].lower(), p[2:]
        if drive == "z":
            return Path(rest or "/")
        if drive == "c":
            return prefix_dir() / "drive_c" / rest.lstrip("/")
        raise ValueError(f"no Linux path for drive {drive}: in {path!r}")
    return Path(p)


def run_windows(program: os.PathLike | str, *args: str, timeout: float = 30,
                input: Optional[bytes] = None,
                env: Optional[dict] = None) -> subprocess.CompletedProcess:
    """Runs a Windows program under the shared prefix; output as bytes.

    Output goes through temporary files, not pipes: the first GUI program
    makes Wine start its desktop process, which inherits the pipes and would
    hold them open for seconds after the program ended. env adds variables
    (custom ones reach the program; Wine rebuilds LOCALAPPDATA and the like,
    for those use launcher.exe)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        if input is not None:
            stdin = tempfile.TemporaryFile()
            stdin.write(input)
            stdin.seek(0)
        else:
            stdin = subprocess.DEVNULL
        try:
            proc = subprocess.run([str(wine_run()), str(program), *map(str, args)],
                                  stdin=stdin, stdout=out, stderr=err, timeout=timeout,
                                  env={**os.environ, **env} if env else None)
        finally:
            if input is not None:
                stdin.close()
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(proc.args, proc.returncode, out.read(), err.read())


class Background:
    """A Windows program running under Wine while the test goes on; its
    standard output goes to a temporary file (see run_windows)."""

    def __init__(self, program: os.PathLike | str, *args: Any):
        self._out = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([str(wine_run()), str(program), *map(str, args)],
                                     stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=subprocess.DEVNULL)

    def output(self) -> str:
        self._out.seek(0)
        return self._out.read().decode("utf-8", "replace")

    def json_lines(self) -> list:
        return json_lines(self.output())

    def wait_json(self, count: int = 1, timeout: float = 10.0) -> list:
        """Waits until the program has printed count JSON lines."""
        return wait_until(lambda: (lambda lines: lines if len(lines) >= count else None)(
            self.json_lines()), timeout, 0.02, f"{count} JSON lines")

    def wait(self, timeout: float = 10.0) -> int:
        return self.proc.wait(timeout)

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        self._out.close()


def start_tool(name: str, *args: Any) -> Background:
    return Background(tool(name), *args)


def run_tool(name: str, *args: Any, timeout: float = 30,
             env: Optional[dict] = None) -> subprocess.CompletedProcess:
    """Runs one of the test tools; stdout decoded as UTF-8."""
    proc = run_windows(tool(name), *map(str, args), timeout=timeout, env=env)
    return subprocess.CompletedProcess(proc.args, proc.returncode,
                                       proc.stdout.decode("utf-8", "replace"),
                                       proc.stderr.decode("utf-8", "replace"))


def json_lines(text: str) -> list:
    """The JSON objects of a text of JSON lines (other lines are skipped)."""
    out = []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("{"):
            try:
                out.append(json.loads(line))
            except json.JSONDecodeError:
                pass
    return out


def tool_json(name: str, *args: Any, timeout: float = 30) -> tuple[int, list]:
    """Runs a tool and returns (exit code, its JSON lines)."""
    proc = run_tool(name, *args, timeout=timeout)
    return proc.returncode, json_lines(proc.stdout)


def wait_until(predicate, timeout: float = 5.0, interval: float = 0.05, what: str = "condition"):
    """Polls predicate until it returns a true value; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


# ------------------------------------------------------------ windows, keys

def find_windows(*, cls: Optional[str] = None, title: Optional[str] = None,
                 title_prefix: Optional[str] = None, pid: Optional[int] = None,
                 has_prop: Optional[str] = None, props: Iterable[str] = (),
                 visible: bool = False, timeout_ms: int = 0) -> list:
    """Top-level windows that match, as winprobe describes them: hwnd, class,
    title, pid, tid, visible, enabled, iconic, style, exstyle, rect, owner,
    foreground and, for each name in props, props[name] (value or None)."""
    args = _filters(cls, title, title_prefix, pid, has_prop, visible)
    for name in props:
        args += ["--prop", name]
    _, found = tool_json("winprobe", "find", *args, "--all", "--timeout", timeout_ms)
    return found


def _filters(cls, title, title_prefix, pid, has_prop, visible, hwnd=None) -> list:
    args: list = []
    if hwnd is not None:
        args += ["--hwnd", hwnd]
    if cls is not None:
        args += ["--class", cls]
    if title is not None:
        args += ["--title", title]
    if title_prefix is not None:
        args += ["--title-prefix", title_prefix]
    if pid is not None:
        args += ["--pid", pid]
    if has_prop is not None:
        args += ["--has-prop", has_prop]
    if visible:
        args.append("--visible")
    return args


def wait_window(timeout: float = 10.0, **filters) -> dict:
    """The first window that matches (see find_windows), waiting for it."""
    found = find_windows(timeout_ms=int(timeout * 1000), **filters)
    if not found:
        raise AssertionError(f"no window {filters} within {timeout} s")
    return found[0]


def child_windows(hwnd: int) -> list:
    """Descendant windows of hwnd: hwnd, parent, id, class, text, visible,
    enabled, style, rect."""
    _, found = tool_json("winprobe", "children", "--hwnd", hwnd)
    return found


def send_message(hwnd: int, msg: str | int, wparam: int = 0, lparam: int = 0,
                 text: Optional[str] = None, post: bool = False) -> dict:
    """SendMessageTimeout (or PostMessage with post=True) to a window.
    msg is a number or a name such as "WM_CLOSE" or "WM_APP+0x60"; text is
    passed as a string lParam (WM_SETTEXT). Returns {"ok", "result"}."""
    args = ["post" if post else "send", "--hwnd", hwnd, "--msg", msg,
            "--wparam", wparam, "--lparam", lparam]
    if text is not None:
        args += ["--text", text]
    _, out = tool_json("winprobe", *args)
    return out[0] if out else {"ok": False}


def post_message(hwnd: int, msg: str | int, wparam: int = 0, lparam: int = 0) -> dict:
    return send_message(hwnd, msg, wparam, lparam, post=True)


def send_copydata(hwnd: int, text: str, dwdata: int) -> dict:
    """WM_COPYDATA with the UTF-16 text (no terminating zero)."""
    _, out = tool_json("winprobe", "send", "--hwnd", hwnd, "--copydata", text,
                       "--dwdata", dwdata)
    return out[0] if out else {"ok": False}


def wait_window_gone(timeout: float = 5.0, **filters) -> bool:
    args = _filters(filters.get("cls"), filters.get("title"), filters.get("title_prefix"),
                    filters.get("pid"), filters.get("has_prop"), filters.get("visible", False),
                    filters.get("hwnd"))
    return run_tool("winprobe", "wait-gone", *args, "--timeout", int(timeout * 1000)).returncode == 0


def processes(name: Optional[str] = None, parent: Optional[int] = None) -> list:
    """Processes of the prefix: {"pid", "parent", "exe"}."""
    args: list = []
    if name:
        args += ["--name", name]
    if parent is not None:
        args += ["--parent", parent]
    return tool_json("winprobe", "procs", *args)[1]


def process_alive(pid: int) -> bool:
    return run_tool("winprobe", "alive", "--pid", pid).returncode == 0


def kill_process(pid: int, tree: bool = False, code: int = 1) -> None:
    args = ["kill", "--pid", pid, "--code", code]
    if tree:
        args.append("--tree")
    run_tool("winprobe", *args)


def send_keys(*steps: str) -> None:
    """Synthesized key presses through SendInput, e.g.
    send_keys("down:ctrl", "down:shift", "down:f8", "sleep:300", "up:f8",
              "up:shift", "up:ctrl") or send_keys("press:ctrl+shift+f8")."""
    proc = run_tool("send_keys", *steps)
    if proc.returncode != 0:
        raise AssertionError(f"send_keys failed: {proc.stderr.strip()}")


def message_box(pid: Optional[int] = None, title: Optional[str] = None,
                click: Optional[str] = None, timeout: float = 5.0) -> Optional[dict]:
    """Waits for a visible message box (optionally of one process and title),
    clicks a button when asked ("yes", "no", "ok", "cancel" or an id) and
    returns {"hwnd", "pid", "title", "text", "buttons": [{"id", "text"}],
    "clicked", "closed"}; None when none appeared in time."""
    args: list = ["--timeout", int(timeout * 1000)]
    if pid is not None:
        args += ["--pid", pid]
    if title is not None:
        args += ["--title", title]
    if click is not None:
        args += ["--click", click]
    code, out = tool_json("msgbox", *args, timeout=timeout + 30)
    if code == 1 or not out:
        return None
    if code != 0:
        raise AssertionError(f"msgbox failed ({code}): {out}")
    return out[0]


def no_message_box(pid: Optional[int] = None, within: float = 1.0) -> bool:
    """True when no message box of pid appears within the time given."""
    return message_box(pid=pid, timeout=within) is None


# ------------------------------------------------------------------ sandbox

def _copy_if_different(source: Path, target: Path) -> None:
    """Copies atomically unless the target already has the same bytes, so
    parallel tests can install the same stand-in into the shared prefix."""
    if target.exists() and filecmp.cmp(source, target, shallow=False):
        return
    target.parent.mkdir(parents=True, exist_ok=True)
    temp = target.with_name(f".{target.name}.{os.getpid()}.{threading.get_ident()}.tmp")
    shutil.copyfile(source, temp)
    os.replace(temp, target)


def install_curl() -> Path:
    """Puts the stand-in curl.exe into C:\\windows\\system32 of the shared
    prefix (once; a copy with the same bytes is left alone)."""
    target = prefix_dir() / "drive_c" / "windows" / "system32" / "curl.exe"
    _copy_if_different(tool("curl"), target)
    return target


# One stand-in serves as both browsers; it records its own path.
BROWSERS = {
    "edge": "Microsoft/Edge/Application/msedge.exe",
    "chrome": "Google/Chrome/Application/chrome.exe",
}


class Sandbox:
    """Per-test temporary folders and the stand-ins' logs.

    root/                 the temporary folder (removed by cleanup)
      LocalAppData/       LOCALAPPDATA of the program (data folder VantroChat/)
      UserProfile/        USERPROFILE (Downloads/ inside)
      ProgramFiles/       ProgramFiles
      ProgramFilesX86/    ProgramFiles(x86)
      logs/               browser.jsonl, curl.jsonl, curl-rules.json, launcher output
    """

    def __init__(self, name: str = "e2e"):
        self.root = Path(tempfile.mkdtemp(prefix=f"vantro-{name}-"))
        self.localappdata = self.root / "LocalAppData"
        self.userprofile = self.root / "UserProfile"
        self.programfiles = self.root / "ProgramFiles"
        self.programfiles_x86 = self.root / "ProgramFilesX86"
        self.logs = self.root / "logs"
        for d in (self.localappdata, self.userprofile / "Downloads", self.programfiles,
                  self.programfiles_x86, self.logs):
            d.mkdir(parents=True, exist_ok=True)
        self.browser_log = self.logs / "browser.jsonl"
        self.curl_log = self.logs / "curl.jsonl"
        self.curl_rules = self.logs / "curl-rules.json"
        self.extra_env: dict[str, str] = {}

    @property
    def data_dir(self) -> Path:
        """%LOCALAPPDATA%\\VantroChat."""
        return self.localappdata / "VantroChat"

    def env(self) -> dict:
        """The Windows environment that the launcher gives the program."""
        env = {
            "LOCALAPPDATA": winpath(self.localappdata),
            "USERPROFILE": winpath(self.userprofile),
            "ProgramFiles": winpath(self.programfiles),
            "ProgramFiles(x86)": winpath(self.programfiles_x86),
            "VANTRO_STANDIN_LOG": winpath(self.browser_log),
            **self.curl_env(),
        }
        env.update(self.extra_env)
        return env

    # -- stand-in browser
    def install_browser(self, kind: str = "edge", root: str = "ProgramFiles(x86)") -> Path:
        """Copies the stand-in browser to {root}\\Microsoft\\Edge\\Application\\
        msedge.exe (kind "edge") or {root}\\Google\\Chrome\\Application\\chrome.exe
        ("chrome"); root is "ProgramFiles(x86)", "ProgramFiles" or
        "LOCALAPPDATA" of this sandbox. Returns the Linux path."""
        base = {"ProgramFiles(x86)": self.programfiles_x86, "ProgramFiles": self.programfiles,
                "LOCALAPPDATA": self.localappdata}[root]
        target = base / BROWSERS[kind]
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(tool("msedge"), target)
        return target

    def browser_records(self, event: Optional[str] = None) -> list:
        """JSON lines of every stand-in browser process of this sandbox:
        event "start" (pid, parent, argv, cmdline, exe, cwd, env, time_ms),
        "fetch" (url, status, location, headers, body, error), "close", "exit"."""
        return _read_jsonl(self.browser_log, event)

    def wait_browser_record(self, event: str = "fetch", timeout: float = 10.0,
                            count: int = 1) -> dict:
        """Waits until count records of the event exist; returns the last."""
        records = wait_until(lambda: (lambda r: r if len(r) >= count else None)(
            self.browser_records(event)), timeout, what=f"browser record {event!r}")
        return records[count - 1]

    def browser_pids(self) -> list:
        return [r["pid"] for r in self.browser_records("start")]

    # -- stand-in curl
    def set_curl_rules(self, rules: list) -> None:
        """Rules for the stand-in curl.exe, tried in order; the first match
        answers. Each rule: "match" (substring of the address, "" or missing
        matches all), "args_contain" (list of arguments that must all be
        present), "exit" (exit code, default 0), "stdout" / "stdout_b64",
        "stderr", "body" / "body_b64" / "body_file" (Windows path; written
        to the -o file, or to stdout without -o; exit 63 when larger than
        --max-filesize), "delay_ms", "fetch" (true: really GET an http://
        address), "http_code" and "effective_url" (for -w). Without a match
        curl exits 7. Written atomically, so a test may change them while the
        program runs (the next curl run reads the new rules)."""
        _write_atomically(self.curl_rules, json.dumps({"rules": rules}).encode())
        install_curl()

    def curl_records(self, event: str = "done") -> list:
        """Records of the curl runs: event "run" when one starts (argv, url,
        pid, parent, time_ms), "done" when it answered (also rule: index or
        None, exit, output: the -o path)."""
        return _read_jsonl(self.curl_log, event)

    def curl_env(self) -> dict:
        """What curl.exe needs to find this sandbox's rules and log."""
        return {"VANTRO_CURL_LOG": winpath(self.curl_log),
                "VANTRO_CURL_RULES": winpath(self.curl_rules)}

    def cleanup(self) -> None:
        shutil.rmtree(self.root, ignore_errors=True)


def _read_jsonl(path: Path, event: Optional[str]) -> list:
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        return []
    out = []
    for line in data.decode("utf-8", "replace").splitlines():
        if not line.strip():
            continue
        try:
            record = json.loads(line)
        except json.JSONDecodeError:
            continue  # a line still being written
        if event is None or record.get("event") == event:
            out.append(record)
    return out


def _write_atomically(path: Path, data: bytes) -> None:
    temp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    temp.write_bytes(data)
    os.replace(temp, path)


# --------------------------------------------------------------- the program

class App:
    """One vantro-chat.exe started through launcher.exe (which waits for it,
    so the exit code reaches Python)."""

    def __init__(self, sandbox: Sandbox, args: Iterable[str] = (), env: Optional[dict] = None,
                 exe: Optional[os.PathLike] = None, cmdline: Optional[str] = None,
                 name: str = "app"):
        self.sandbox = sandbox
        exe_path = Path(exe) if exe else program_exe()
        full_env = sandbox.env()
        full_env.update(env or {})
        self.stdout_path = sandbox.logs / f"{name}-launcher.out"
        self.pid_file = sandbox.logs / f"{name}.pid"
        launcher_args = [str(tool("launcher")), "--wait", "--null-stdio",
                         "--pid-file", winpath(self.pid_file)]
        for key, value in full_env.items():
            if value is None:
                launcher_args += ["--unset", key]
            else:
                launcher_args += ["--env", f"{key}={value}"]
        if cmdline is not None:
            launcher_args += ["--cmdline", cmdline]
        launcher_args += ["--", winpath(exe_path), *args]
        if not wine_env().get("DISPLAY"):
            raise AssertionError("Wine has no X display: run `wine-run --setup` first")
        self._out = open(self.stdout_path, "wb")
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen([str(wine_run()), *launcher_args], stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=subprocess.STDOUT)
        self.pid = self._read_pid()

    def _read_pid(self) -> int:
        def ready():
            if self.pid_file.exists():
                text = self.pid_file.read_text().strip()
                if text:
                    return int(text)
            if self.proc.poll() is not None:
                raise AssertionError(
                    f"launcher ended with {self.proc.returncode}: "
                    f"{self.stdout_path.read_text(errors='replace')}")
            return None
        return wait_until(ready, 20, 0.02, "the program to start")

    # -- state
    def running(self) -> bool:
        return self.proc.poll() is None

    def wait_exit(self, timeout: float = 10.0) -> int:
        """The program's exit code; raises when it still runs after timeout."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"vantro-chat.exe (pid {self.pid}) still runs after {timeout} s")

    def exit_code(self) -> Optional[int]:
        return self.proc.poll()

    # -- windows
    def main_window(self, timeout: float = 10.0) -> dict:
        """The main window ("VantroChatInviteWindow", "VantroChat v0.11.0")."""
        return wait_window(timeout, cls=MAIN_CLASS, pid=self.pid)

    def windows(self, **filters) -> list:
        return find_windows(pid=self.pid, **filters)

    def message_box(self, click: Optional[str] = None, timeout: float = 5.0,
                    title: Optional[str] = None) -> Optional[dict]:
        return message_box(pid=self.pid, title=title, click=click, timeout=timeout)

    def close_main_window(self) -> None:
        for window in find_windows(cls=MAIN_CLASS, pid=self.pid):
            post_message(window["hwnd"], "WM_CLOSE")

    # -- ending
    def stop(self, grace: float = 1.5) -> Optional[int]:
        """Ends the program: WM_CLOSE to its main window, then (after grace
        seconds, or at once when it has no main window) TerminateProcess of
        it and its child processes. Returns the exit code."""
        if self.running():
            windows = find_windows(cls=MAIN_CLASS, pid=self.pid)
            for window in windows:
                post_message(window["hwnd"], "WM_CLOSE")
            try:
                self.proc.wait(grace if windows else 0.01)
            except subprocess.TimeoutExpired:
                kill_process(self.pid, tree=True)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5)
        self._out.close()
        return self.proc.returncode

    def kill(self) -> None:
        if self.running():
            kill_process(self.pid, tree=True)
        self.stop(grace=0)


def stop_browsers(sandbox: Sandbox) -> None:
    """Ends every stand-in browser process that this sandbox started (only
    while that pid still names a stand-in: pids are reused)."""
    ours = set(sandbox.browser_pids())
    if not ours:
        return
    for p in processes():
        if p["pid"] in ours and p["exe"].lower() in ("msedge.exe", "chrome.exe"):
            kill_process(p["pid"], tree=True)


def local_origin(port: int | str) -> str:
    """A loopback server's own origin, as its frame page sends it."""
    return f"http://127.0.0.1:{port}"


def reg_export(key: str) -> str:
    """The text of `reg export` of a registry key ("" when it is missing),
    e.g. reg_export(r"HKCU\Software\Classes\vantro")."""
    with tempfile.TemporaryDirectory() as d:
        out = Path(d) / "key.reg"
        proc = run_windows("reg", "export", key, winpath(out), "/y")
        if proc.returncode != 0 or not out.exists():
            return ""
        data = out.read_bytes()
    return data.decode("utf-16" if data[:2] in (b"\xff\xfe", b"\xfe\xff") else "utf-8", "replace")


class E2ETestCase(unittest.TestCase):
    """A test case with a fresh Sandbox per test and cleanup of every
    program and stand-in it started (also when the test fails)."""

    def setUp(self) -> None:
        super().setUp()
        self.sandbox = Sandbox(self._testMethodName[:40])
        self.apps: list[App] = []
        self.addCleanup(self._cleanup)

    def start_app(self, *args: str, env: Optional[dict] = None, **kwargs) -> App:
        """Starts vantro-chat.exe (or exe=...) with the sandbox's environment
        plus env (a value None unsets the variable); args go on its command
        line, or cmdline="..." gives the whole command line verbatim."""
        app = App(self.sandbox, args, env=env, name=f"app{len(self.apps)}", **kwargs)
        self.apps.append(app)
        return app

    def open_session(self, *args: str, browser: str = "edge", env: Optional[dict] = None,
                     timeout: float = 15.0) -> tuple[App, dict, dict]:
        """Installs the stand-in browser, starts the program with args (an
        invite link, say) and waits until the browser has followed /open.
        Returns (app, the browser's fetch record, the fragment keys of the
        web-app URL it was redirected to)."""
        roots = (self.sandbox.programfiles_x86, self.sandbox.programfiles,
                 self.sandbox.localappdata)
        if not any((root / relative).exists() for root in roots for relative in BROWSERS.values()):
            self.sandbox.install_browser(browser)
        seen = len(self.sandbox.browser_records("fetch"))
        app = self.start_app(*args, env=env)
        fetch = self.sandbox.wait_browser_record("fetch", timeout=timeout, count=seen + 1)
        return app, fetch, fragment_keys(fetch.get("location") or "")

    def _cleanup(self) -> None:
        for app in reversed(self.apps):
            try:
                app.stop()
            except Exception:  # cleanup goes on for the others
                pass
        try:
            stop_browsers(self.sandbox)
        finally:
            if os.environ.get("VANTRO_KEEP_SANDBOX"):
                print(f"sandbox kept: {self.sandbox.root}")
            else:
                self.sandbox.cleanup()


# ------------------------------------------------------------------ HTTP

class Response:
    def __init__(self, status: int, reason: str, headers: list, body: bytes):
        self.status = status
        self.reason = reason
        self.headers = headers  # [(name, value)] as received
        self.body = body

    def header(self, name: str) -> Optional[str]:
        """The first value of a header (name without regard to case)."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def header_all(self, name: str) -> list:
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def json(self) -> Any:
        return json.loads(self.body)

    def __repr__(self) -> str:
        return f"Response({self.status}, {self.headers}, {self.body[:200]!r})"


def http_request(method: str, url: str, headers: Optional[dict | list] = None,
                 body: Optional[bytes | str] = None, timeout: float = 5.0,
                 host: Optional[str] = None) -> Response:
    """One request on a fresh connection. Only the headers given are sent,
    plus Host (the URL's authority, or host when given; host="" sends none)
    and Content-Length when there is a body. headers may be a list of pairs
    to send a name twice."""
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=timeout)
    path = parts.path or "/"
    if parts.query:
        path += "?" + parts.query
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        host_value = parts.netloc if host is None else host
        if host_value:
            conn.putheader("Host", host_value)
        pairs = list(headers.items()) if isinstance(headers, dict) else list(headers or [])
        for key, value in pairs:
            conn.putheader(key, value)
        data = body.encode() if isinstance(body, str) else body
        if data is not None:
            conn.putheader("Content-Length", str(len(data)))
        conn.endheaders(data)
        resp = conn.getresponse()
        payload = b"" if method == "HEAD" else resp.read()
        return Response(resp.status, resp.reason, resp.getheaders(), payload)
    finally:
        conn.close()


def raw_http(host: str, port: int, request: bytes, timeout: float = 5.0) -> bytes:
    """Sends raw bytes and returns everything until the peer closes."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(request)
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks)


def fragment_keys(url: str) -> dict:
    """The "&"-joined key=value pairs of a URL's fragment (first value wins)."""
    fragment = urllib.parse.urlsplit(url).fragment
    keys: dict = {}
    for part in fragment.split("&") if fragment else []:
        key, _, value = part.partition("=")
        keys.setdefault(key, value)
    return keys


# ---------------------------------------------------------------- WebSocket

class WebSocketClosed(Exception):
    """The connection ended. clean: a Close frame came (code, reason);
    otherwise the TCP stream ended or broke without one."""

    def __init__(self, clean: bool, code: Optional[int] = None, reason: str = ""):
        super().__init__(f"closed clean={clean} code={code} reason={reason!r}")
        self.clean = clean
        self.code = code
        self.reason = reason


class HandshakeError(Exception):
    def __init__(self, response: Response):
        super().__init__(f"WebSocket handshake answered {response.status}")
        self.response = response
        self.status = response.status


_WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class WebSocket:
    """A minimal client WebSocket (RFC 6455): masked frames from the client,
    text and binary messages, fragments reassembled, pings answered."""

    OP_CONT, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0, 1, 2, 8, 9, 10

    def __init__(self, sock: socket.socket, response: Response, leftover: bytes = b""):
        self.sock = sock
        self.response = response
        self._buffer = leftover
        self.closed: Optional[WebSocketClosed] = None

    @classmethod
    def connect(cls, url: str, origin: Optional[str] = None,
                headers: Optional[list] = None, timeout: float = 5.0,
                host: Optional[str] = None) -> "WebSocket":
        """Opens ws://host:port/path. Raises HandshakeError (with the
        response) when the answer is not 101 with the right accept key."""
        parts = urllib.parse.urlsplit(url)
        path = (parts.path or "/") + (("?" + parts.query) if parts.query else "")
        sock = socket.create_connection((parts.hostname, parts.port or 80), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: {parts.netloc if host is None else host}",
                 "Upgrade: websocket", "Connection: Upgrade", f"Sec-WebSocket-Key: {key}",
                 "Sec-WebSocket-Version: 13"]
        if origin is not None:
            lines.append(f"Origin: {origin}")
        for name, value in headers or []:
            lines.append(f"{name}: {value}")
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                sock.close()
                raise HandshakeError(Response(0, "closed", [], data))
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        status_line, *header_lines = head.decode("latin-1").split("\r\n")
        status = int(status_line.split(" ")[1])
        reason = status_line.split(" ", 2)[2] if status_line.count(" ") >= 2 else ""
        hdrs = []
        for line in header_lines:
            name, _, value = line.partition(":")
            hdrs.append((name.strip(), value.strip()))
        response = Response(status, reason, hdrs, b"")
        expected = base64.b64encode(hashlib.sha1((key + _WS_GUID).encode()).digest()).decode()
        if status != 101 or response.header("Sec-WebSocket-Accept") != expected:
            # Read the body the server sent with its refusal, if any.
            length = int(response.header("Content-Length") or 0)
            body = rest
            sock.settimeout(1.0)
            try:
                while len(body) < length:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    body += chunk
            except OSError:
                pass
            sock.close()
            response.body = body[:length] if length else body
            raise HandshakeError(response)
        return cls(sock, response, rest)

    # -- sending
    def send_frame(self, opcode: int, payload: bytes = b"", fin: bool = True,
                   mask: bool = True, rsv: int = 0) -> None:
        self.sock.sendall(encode_frame(opcode, payload, fin, mask, rsv))

    def send_text(self, text: str) -> None:
        self.send_frame(self.OP_TEXT, text.encode())

    def send_json(self, value: Any) -> None:
        self.send_text(json.dumps(value))

    def send_binary(self, data: bytes) -> None:
        self.send_frame(self.OP_BINARY, data)

    def ping(self, data: bytes = b"") -> None:
        self.send_frame(self.OP_PING, data)

    def close(self, code: int = 1000, reason: str = "") -> None:
        """Sends a Close frame (if still open) and closes the socket."""
        try:
            if self.closed is None:
                self.send_frame(self.OP_CLOSE, struct.pack("!H", code) + reason.encode())
        except OSError:
            pass
        self.sock.close()

    # -- receiving
    def _read_exact(self, n: int, deadline: float) -> bytes:
        while len(self._buffer) < n:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("WebSocket read timed out")
            self.sock.settimeout(remaining)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise TimeoutError("WebSocket read timed out") from None
            except (ConnectionResetError, ConnectionAbortedError, BrokenPipeError):
                chunk = b""
            if not chunk:
                self.closed = WebSocketClosed(False)
                raise self.closed
            self._buffer += chunk
        data, self._buffer = self._buffer[:n], self._buffer[n:]
        return data

    def recv_frame(self, timeout: float = 5.0) -> tuple[bool, int, bytes]:
        """One raw frame: (fin, opcode, payload). Raises WebSocketClosed on
        end of stream, TimeoutError when nothing came in time."""
        if self.closed is not None:
            raise self.closed
        deadline = time.monotonic() + timeout
        b0, b1 = self._read_exact(2, deadline)
        fin, opcode = bool(b0 & 0x80), b0 & 0x0F
        masked, length = bool(b1 & 0x80), b1 & 0x7F
        if length == 126:
            length = struct.unpack("!H", self._read_exact(2, deadline))[0]
        elif length == 127:
            length = struct.unpack("!Q", self._read_exact(8, deadline))[0]
        mask_key = self._read_exact(4, deadline) if masked else b""
        payload = self._read_exact(length, deadline)
        if masked:
            payload = apply_mask(payload, mask_key)
        return fin, opcode, payload

    def recv(self, timeout: float = 5.0) -> str | bytes:
        """The next text (str) or binary (bytes) message. Pings are answered;
        a Close frame raises WebSocketClosed(clean=True, code, reason) after
        echoing it."""
        deadline = time.monotonic() + timeout
        parts: list = []
        first_op = None
        while True:
            fin, op, payload = self.recv_frame(max(0.0, deadline - time.monotonic()))
            if op == self.OP_PING:
                self.send_frame(self.OP_PONG, payload)
                continue
            if op == self.OP_PONG:
                continue
            if op == self.OP_CLOSE:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                reason = payload[2:].decode("utf-8", "replace")
                try:
                    self.send_frame(self.OP_CLOSE, payload[:2])
                except OSError:
                    pass
                self.closed = WebSocketClosed(True, code, reason)
                raise self.closed
            if op in (self.OP_TEXT, self.OP_BINARY):
                first_op = op
            parts.append(payload)
            if fin:
                data = b"".join(parts)
                return data.decode("utf-8") if first_op == self.OP_TEXT else data

    def recv_json(self, timeout: float = 5.0) -> Any:
        return json.loads(self.recv(timeout))

    def expect_closed(self, timeout: float = 5.0) -> WebSocketClosed:
        """Reads until the connection ends (messages are dropped) and returns
        how it ended; raises TimeoutError when it stays open."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.recv(max(0.0, deadline - time.monotonic()))
            except WebSocketClosed as closed:
                return closed

    def __enter__(self) -> "WebSocket":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def apply_mask(payload: bytes, key: bytes) -> bytes:
    if not payload:
        return b""
    repeated = (key * (len(payload) // 4 + 1))[:len(payload)]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(repeated, "big")).to_bytes(
        len(payload), "big")


def encode_frame(opcode: int, payload: bytes, fin: bool = True, mask: bool = True,
                 rsv: int = 0) -> bytes:
    head = bytes([(0x80 if fin else 0) | (rsv & 7) << 4 | (opcode & 0x0F)])
    n = len(payload)
    mask_bit = 0x80 if mask else 0
    if n < 126:
        head += bytes([mask_bit | n])
    elif n < 65536:
        head += bytes([mask_bit | 126]) + struct.pack("!H", n)
    else:
        head += bytes([mask_bit | 127]) + struct.pack("!Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + apply_mask(payload, key)


def read_until(ws: WebSocket, done, timeout: float = 5.0) -> list:
    """The text messages that arrive until done(messages so far) is true or
    `timeout` seconds pass without it; possibly none."""
    messages: list = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            text = ws.recv(timeout=max(0.05, deadline - time.monotonic()))
        except TimeoutError:
            break
        messages.append(text)
        if done(messages):
            break
    return messages


def install_explorer() -> Path:
    """Puts the stand-in explorer.exe into C:\\windows of the shared prefix
    (once; a copy with the same bytes is left alone)."""
    target = prefix_dir() / "drive_c" / "windows" / "explorer.exe"
    _copy_if_different(tool("explorer"), target)
    return target
