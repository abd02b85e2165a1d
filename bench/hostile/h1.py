"""HTTP/1.1 clients on raw sockets: one answer read, one request sent, and non-blocking
connections (H1Conn) pumped together."""

import select
import socket
import time
import urllib.request

from .net import HOST


def read_answer(sock):
    """Reads one HTTP/1.1 answer (Content-Length or up to the close); returns (status, keep)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before an answer")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip().lower()
    if "content-length" in fields:
        remaining = int(fields["content-length"]) - len(body)
        while remaining > 0:
            chunk = sock.recv(min(remaining, 1 << 20))
            if not chunk:
                break
            remaining -= len(chunk)
        return status, fields.get("connection") != "close"
    while sock.recv(1 << 20):
        pass
    return status, False


def get(port, path, timeout):
    """One GET over a fresh connection: (status, seconds) or raises."""
    started = time.monotonic()
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n".encode())
        status, _ = read_answer(s)
    return status, time.monotonic() - started


SPACES = memoryview(b" " * (1 << 20))


class H1Conn:
    """An HTTP/1.1 connection on a non-blocking socket: the bytes queued to send (then `filler`
    bytes of white space), the first bytes of the server's answer, and when they came and when
    the server closed the connection."""

    def __init__(self, port):
        self.sock = socket.create_connection((HOST, port), timeout=5)
        self.sock.setblocking(False)
        self.out = bytearray()
        self.filler = 0
        self.answer = b""
        self.answered_at = None
        self.closed_at = None

    def idle(self):
        """Whether all that was queued is sent."""
        return not self.out and not self.filler

    def queue(self, data=b"", filler=0):
        self.out += data
        self.filler += filler
        self.flush()

    def flush(self):
        while self.closed_at is None and not self.idle():
            piece = self.out or SPACES[: min(self.filler, len(SPACES))]
            try:
                n = self.sock.send(piece)
            except BlockingIOError:
                return
            except OSError:
                self.read()
                self.closed_at = self.closed_at or time.monotonic()
                return
            if self.out:
                del self.out[:n]
            else:
                self.filler -= n

    def read(self):
        while self.closed_at is None:
            try:
                chunk = self.sock.recv(65536)
            except BlockingIOError:
                return
            except OSError:
                chunk = b""
            if not chunk:
                self.closed_at = time.monotonic()
                return
            self.answered_at = self.answered_at or time.monotonic()
            self.answer = (self.answer + chunk)[:64]

    def status(self):
        whole = self.answer[:9] == b"HTTP/1.1 " and len(self.answer) >= 12
        return int(self.answer[9:12]) if whole else None


def h1_pump(conns, seconds, done=None):
    """Sends what the open connections have queued and reads what the server sends, for `seconds`
    or until done() holds."""
    deadline = time.monotonic() + seconds
    while not (done and done()):
        poller = select.poll()
        by_fd = {}
        for c in conns:
            if c.closed_at is None:
                poller.register(c.sock, select.POLLIN | (0 if c.idle() else select.POLLOUT))
                by_fd[c.sock.fileno()] = c
        left = deadline - time.monotonic()
        if left <= 0 or not by_fd:
            time.sleep(max(0.0, left))
            return
        for fd, events in poller.poll(min(left, 0.1) * 1000):
            if events & ~select.POLLOUT:
                by_fd[fd].read()
            if events & select.POLLOUT:
                by_fd[fd].flush()


def upload(port, path, body, timeout):
    """One POST of `body` over a fresh HTTP/1.1 connection at full speed: (outcome, seconds)."""
    started = time.monotonic()
    head = (f"POST {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    outcome = ""
    try:
        with socket.create_connection((HOST, port), timeout=timeout) as s:
            try:
                s.sendall(head)
                s.sendall(body)
            except OSError as e:
                outcome = f" (sending stopped: {e.__class__.__name__})"
            outcome = str(read_answer(s)[0]) + outcome
    except (OSError, ValueError) as e:
        outcome = f"no answer ({e.__class__.__name__}){outcome}"
    return outcome, time.monotonic() - started


def post_h1(port, head, payload, timeout):
    """Sends `head` and then `payload` on a fresh HTTP/1.1 connection at full speed, stopping once
    the server answers or closes: (status or None when there was no answer, bytes of the payload
    sent)."""
    sent = 0
    try:
        s = socket.create_connection((HOST, port), timeout=timeout)
    except OSError:
        return None, 0
    with s:
        try:
            s.sendall(head)
            view = memoryview(payload)
            while sent < len(view) and not select.select([s], [], [], 0)[0]:
                sent += s.send(view[sent : sent + (1 << 20)])
        except OSError:
            pass
        try:
            return read_answer(s)[0], sent
        except (OSError, ValueError, IndexError):
            return None, sent


def post_head(port, path, length=None):
    """An HTTP/1.1 POST head with Connection: close, its body chunked when no length is given."""
    framing = "Transfer-Encoding: chunked" if length is None else f"Content-Length: {length}"
    return (f"POST {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: application/json\r\n"
            f"{framing}\r\nConnection: close\r\n\r\n").encode()


def answer_size(port, path):
    with urllib.request.urlopen(f"http://{HOST}:{port}{path}", timeout=60) as f:
        return len(f.read())


def h1_get(port, path, timeout):
    return get(port, path, timeout)[0]
