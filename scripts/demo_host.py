#!/usr/bin/env python3
"""A stand-in web-app host for `scripts/run.sh --demo`, on 127.0.0.1 only.

It serves a page (scripts/demo_page.html) that uses the links VantroChat
puts into the address's fragment as the real web app does, and prints on
the terminal one line for each thing the page reports: the links it
connected to, hot-key and voice-key events, the browser figures every 3 s,
the room the program remembered. It answers /health as a room host does,
so the program's host check finds it when it reopens the remembered room.
Python's standard library only; not part of the program.

    demo_host.py [--port 8765] [--ready FILE] [--remembered FILE]

--ready names a file written once the host listens; --remembered one
written when the page has had its room remembered.
"""

import argparse
import http.server
import json
import signal
import sys
from pathlib import Path

HEALTH_ANSWER = b"vantro-ok"  # what a room host's /health answers, no newline
PAGE = Path(__file__).with_name("demo_page.html")
REPORT_LIMIT = 4096


def say(text: str) -> None:
    # The page's text comes from the program's messages: keep it to one
    # printable line.
    line = "".join(c if c.isprintable() else " " for c in text)[:400]
    print("demo web app: " + line, flush=True)


def make_handler(origin: str, remembered: Path | None):
    page = PAGE.read_bytes()

    class Handler(http.server.BaseHTTPRequestHandler):
        def answer(self, status: int, body: bytes = b"", kind: str = "text/plain; charset=utf-8") -> None:
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path == "/":
                self.answer(200, page, "text/html; charset=utf-8")
            elif path == "/health":
                say("VantroChat checked that this host answers (/health)")
                self.answer(200, HEALTH_ANSWER)
            else:
                self.answer(404)

        do_HEAD = do_GET

        def do_POST(self):
            if self.path != "/report" or self.headers.get("Origin") != origin:
                return self.answer(404)
            length = int(self.headers.get("Content-Length") or 0)
            if not 0 < length <= REPORT_LIMIT:
                return self.answer(413)
            try:
                report = json.loads(self.rfile.read(length))
                text, kind = str(report["text"]), report.get("kind")
            except (ValueError, KeyError, TypeError):
                return self.answer(400)
            say(text)
            if kind == "room" and remembered is not None:
                remembered.write_text(origin + "\n")
            self.answer(204)

        def log_message(self, *args):
            pass

    return Handler


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8765)
    parser.add_argument("--ready", type=Path)
    parser.add_argument("--remembered", type=Path)
    args = parser.parse_args()
    origin = f"http://127.0.0.1:{args.port}"
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(origin, args.remembered))
    except OSError as error:
        print(f"demo web app: cannot listen on 127.0.0.1:{args.port} ({error.strerror}); "
              "choose another port with VANTRO_DEMO_PORT", file=sys.stderr, flush=True)
        return 1
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    say(f"serving {origin}/ on this machine only; it prints here what its page receives")
    if args.ready is not None:
        args.ready.write_text(origin + "\n")
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
