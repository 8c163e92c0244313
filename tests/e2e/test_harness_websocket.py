"""The harness's WebSocket client against a tiny server written here, so the
end-to-end tests can trust what it reports (no Wine needed)."""

import base64
import hashlib
import socket
import struct
import threading
import unittest

import harness


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_client_frame(conn):
    b0, b1 = read_exact(conn, 2)
    length = b1 & 0x7F
    if length == 126:
        length = struct.unpack("!H", read_exact(conn, 2))[0]
    elif length == 127:
        length = struct.unpack("!Q", read_exact(conn, 8))[0]
    masked = bool(b1 & 0x80)
    key = read_exact(conn, 4) if masked else b""
    payload = read_exact(conn, length)
    return b0 & 0x0F, masked, harness.apply_mask(payload, key) if masked else payload


class TinyServer:
    """Answers the handshake (or refuses it with 403 for the path /refuse),
    then acts on each text message: "frag" sends a fragmented message with a
    ping between the parts, "close" sends a Close frame, "drop" ends the TCP
    stream without one, "big" sends 70000 bytes, anything else is echoed
    with a note whether it arrived masked."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.pongs = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def session(self, conn):
        with conn:
            request = b""
            while b"\r\n\r\n" not in request:
                request += conn.recv(4096)
            lines = request.decode().split("\r\n")
            headers = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip()
                       for l in lines[1:] if ":" in l}
            if lines[0].split(" ")[1] == "/refuse":
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 4\r\n\r\nnope")
                return
            accept = base64.b64encode(hashlib.sha1(
                (headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
                .encode()).digest()).decode()
            conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          f"Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n"
                          ).encode() + harness.encode_frame(1, headers.get("origin", "").encode(),
                                                            mask=False))
            while True:
                try:
                    op, masked, payload = read_client_frame(conn)
                except (EOFError, OSError):
                    return
                if op == 10:
                    self.pongs.append(payload)
                    continue
                if op == 8:
                    conn.sendall(harness.encode_frame(8, payload[:2], mask=False))
                    return
                text = payload.decode()
                if text == "frag":
                    conn.sendall(harness.encode_frame(1, b"hel", fin=False, mask=False) +
                                 harness.encode_frame(9, b"p1", mask=False) +
                                 harness.encode_frame(0, b"lo", mask=False))
                elif text == "close":
                    conn.sendall(harness.encode_frame(8, struct.pack("!H", 4001) + b"bye",
                                                      mask=False))
                elif text == "drop":
                    return
                elif text == "big":
                    conn.sendall(harness.encode_frame(2, b"x" * 70000, mask=False))
                else:
                    conn.sendall(harness.encode_frame(
                        1, (("masked:" if masked else "plain:") + text).encode(), mask=False))

    def url(self, path="/ws"):
        return f"ws://127.0.0.1:{self.port}{path}"

    def close(self):
        self.listener.close()


class WebSocketClientTest(unittest.TestCase):
    def setUp(self):
        self.server = TinyServer()
        self.addCleanup(self.server.close)

    def test_handshake_sends_origin_and_frames_are_masked(self):
        with harness.WebSocket.connect(self.server.url(), origin="http://127.0.0.1:5") as ws:
            self.assertEqual(ws.response.status, 101)
            self.assertEqual(ws.recv(), "http://127.0.0.1:5")
            ws.send_text("héllo")
            self.assertEqual(ws.recv(), "masked:héllo")
            ws.send_text("big")
            self.assertEqual(ws.recv(), b"x" * 70000)

    def test_fragments_are_joined_and_pings_answered(self):
        with harness.WebSocket.connect(self.server.url()) as ws:
            ws.recv()
            ws.send_text("frag")
            self.assertEqual(ws.recv(), "hello")
            ws.send_text("sync")  # the pong went out before this
            self.assertEqual(ws.recv(), "masked:sync")
            self.assertEqual(self.server.pongs, [b"p1"])

    def test_close_frame_and_plain_end_of_stream_are_told_apart(self):
        ws = harness.WebSocket.connect(self.server.url())
        ws.recv()
        ws.send_text("close")
        closed = ws.expect_closed()
        self.assertTrue(closed.clean)
        self.assertEqual((closed.code, closed.reason), (4001, "bye"))
        ws.close()

        ws = harness.WebSocket.connect(self.server.url())
        ws.recv()
        ws.send_text("drop")
        closed = ws.expect_closed()
        self.assertFalse(closed.clean)
        self.assertIsNone(closed.code)
        ws.close()

    def test_refused_handshake_keeps_the_response(self):
        with self.assertRaises(harness.HandshakeError) as caught:
            harness.WebSocket.connect(self.server.url("/refuse"))
        self.assertEqual(caught.exception.status, 403)
        self.assertEqual(caught.exception.response.body, b"nope")

    def test_silence_times_out(self):
        with harness.WebSocket.connect(self.server.url()) as ws:
            ws.recv()
            with self.assertRaises(TimeoutError):
                ws.recv(timeout=0.2)


class FragmentKeysTest(unittest.TestCase):
    def test_first_value_wins_and_empty_fragment_gives_nothing(self):
        self.assertEqual(harness.fragment_keys("https://a.test/#server=x&accountPort=5&server=y"),
                         {"server": "x", "accountPort": "5"})
        self.assertEqual(harness.fragment_keys("https://a.test/"), {})


if __name__ == "__main__":
    unittest.main()
