"""Clients that read answers slowly or not at all: never-reading connections, slow
downloads over HTTP/1.1 and h2c, a proxy's h2c connection with many users, the honest
slow readers of items 42-44, readers whose bytes move in bursts, answers kept just old, and
connections that stop reading and come back."""

import collections
import select
import socket
import threading
import time
import urllib.parse

from .h1 import post_head
from .h2 import (CONTINUATION, END_HEADERS, END_STREAM, ERROR_NAMES, HEADERS, WIDEST,
                 FrameReader, HalfWindowReader, PacedWindows, close_all, frame, h2_connect,
                 rate_readers, request_block, settings, wide_open)
from .h2_streams import h2_gets, h2_post_start, pump, pump_until, send_ready, slow_gets
from .net import HOST, close_reset
from .payloads import LARGE_PATH
from .text import closed_summary, counts_text, latency_text, resets_summary, times_summary


def unread_waves(port, per_wave, every, streams, hold, size):
    """`per_wave` new h2c connections every `every` s for `hold` s, each announcing the widest
    windows, sending `streams` GET /markets (answers of `size` bytes) at once and never reading its
    socket, each kept until the server closes it: (the text, the seconds, the sockets still
    open)."""
    block = request_block("GET", "/markets", f"{HOST}:{port}")
    asks = b"".join(frame(HEADERS, END_STREAM | END_HEADERS, 2 * i + 1, block) for i in range(streams))
    poller = select.poll()
    held = {}  # descriptor -> (socket, when opened)
    lifetimes, failed, opened = [], 0, 0
    started = next_wave = time.monotonic()
    while time.monotonic() - started < hold:
        if time.monotonic() >= next_wave:
            for _ in range(per_wave):
                try:
                    # The client never reads: no SETTINGS acknowledged, no frame read.
                    r = h2_connect(port, wait_settings=False, rcvbuf=2048,
                                   own_settings=settings(HEADER_TABLE_SIZE=0, INITIAL_WINDOW_SIZE=WIDEST),
                                   connection_window=WIDEST - 65535)
                except OSError:
                    failed += 1
                    continue
                opened += 1
                r.send(asks)
                held[r.sock.fileno()] = (r.sock, time.monotonic())
                # A close or reset by the server; what it sent stays unread.
                poller.register(r.sock, select.POLLRDHUP)
            next_wave += every
        left = min(next_wave, started + hold) - time.monotonic()
        for fd, _ in poller.poll(max(0.0, left) * 1000):
            sock, at = held.pop(fd)
            poller.unregister(fd)
            lifetimes.append(time.monotonic() - at)
            close_reset(sock)
    secs = time.monotonic() - started
    waves = (f"{per_wave} new h2c connections every {every:.0f} s for {secs:.0f} s" if every < hold else
             f"{per_wave} h2c connections held {secs:.0f} s")
    text = (f"{waves} ({opened} opened, {failed} failed), each announcing stream and connection windows "
            f"of {WIDEST:,}, sending {streams} GET /markets (a {size:,}-byte answer) at once and never reading its socket (receive buffer "
            f"2 KB): closed by the server {len(lifetimes)}/{opened}, after {times_summary(lifetimes)} open")
    return text, secs, [sock for sock, _ in held.values()]


class Proxy:
    """One h2c connection (RateReader) carrying `readers` users each reading GET /markets at `rate`
    B/s (0: a user that reads nothing, whose stream window stays shut after its first 65,535
    bytes), each asking again once its answer ended when `again`, and `quote_users` GET
    `quote_path` and `swap_users` POST /swap users each sending its next request once its last is
    answered: run() for a time, then finish()."""

    def __init__(self, port, quote_path, swap, readers, rate, quote_users, swap_users, again=True):
        self.r = rate_readers(port, 1)[0]
        self.quote_path, self.swap, self.rate, self.again = quote_path, swap, rate, again
        self.counts = (readers, quote_users, swap_users)
        self.started = time.monotonic()
        self.downloads = slow_gets([self.r], "/markets", readers, rate)
        self.every_download = list(self.downloads)
        self.users = [("quote", None, 0.0)] * quote_users + [("swap", None, 0.0)] * swap_users
        self.bodies_left, self.content = {}, {}
        self.times = {"quote": [], "swap": []}
        self.outcomes = {"quote": collections.Counter(), "swap": collections.Counter()}
        self.kind_of = {s: "GET /markets" for _, s in self.downloads}
        self.pending = {"quote": [], "swap": []}
        self.secs = 0.0

    def settle_user(self, i):
        r = self.r
        kind, stream, at = self.users[i]
        if stream is None:
            return True
        if r.alive(stream):
            return False
        if stream in r.ended_at:
            self.times[kind].append(r.ended_at[stream] - at)
        if stream in r.statuses:
            outcome = r.statuses[stream]
        elif stream in r.reset_at:
            outcome = f"reset {ERROR_NAMES.get(r.reset_codes.get(stream), r.reset_codes.get(stream))}"
        else:
            outcome = "closed"
        self.outcomes[kind][outcome] += 1
        return True

    def run(self, secs, stop=None):
        """The users' requests for `secs` s from the start, until the connection closed or `stop`
        is set."""
        r = self.r
        while time.monotonic() - self.started < secs and not r.closed and not (stop and stop.is_set()):
            for i, (kind, _, _) in enumerate(self.users):
                if not self.settle_user(i):
                    continue
                if kind == "quote":
                    ((_, stream),) = h2_gets(r, self.quote_path, 1)
                    self.kind_of[stream] = "GET /quote"
                else:
                    remaining, body = h2_post_start(r, "/swap", self.swap)
                    ((_, stream),) = remaining
                    self.bodies_left.update(remaining)
                    self.content.update(body)
                    self.kind_of[stream] = "POST /swap"
                self.users[i] = (kind, stream, time.monotonic())
            send_ready(self.bodies_left, self.content)
            for i, (_, stream) in enumerate(self.downloads):
                if self.again and not r.alive(stream):
                    self.downloads[i] = slow_gets([r], "/markets", 1, self.rate)[0]
                    self.every_download.append(self.downloads[i])
                    self.kind_of[self.downloads[i][1]] = "GET /markets"
            pump([r], 0.01, tick=0.01)
        self.secs = time.monotonic() - self.started

    def finish(self, wait=15):
        """Waits at most `wait` s for the requests still pending (the downloads read on)."""
        r = self.r
        wait_until = time.monotonic() + wait
        while any(s is not None and r.alive(s) for _, s, _ in self.users) and time.monotonic() < wait_until:
            send_ready(self.bodies_left, self.content)
            pump_until([r], time.monotonic() + 0.01)
        self.pending = {kind: [time.monotonic() - at for k, s, at in self.users
                               if k == kind and s is not None and r.alive(s)] for kind in self.times}
        for i in range(len(self.users)):
            self.settle_user(i)

    def kind_text(self, kind):
        late = self.pending[kind]
        return (f"{kind}s {sum(self.outcomes[kind].values())} done ({counts_text(self.outcomes[kind])}), "
                f"{latency_text(self.times[kind])}"
                + (f", {len(late)} still pending after {max(late):.0f} s" if late else ""))

    def text(self):
        readers, quote_users, swap_users = self.counts
        return (f"{readers} users reading GET /markets at {self.rate / 1000:g} KB/s, {quote_users} GET "
                f"{urllib.parse.urlsplit(self.quote_path).path} and {swap_users} POST /swap users looping "
                f"for {self.secs:.0f} s: {self.kind_text('quote')}; {self.kind_text('swap')}; "
                f"{closed_summary([self.r], self.started)}")

    def heard(self):
        """Every RST_STREAM the connection received (by request kind and error code: the streams
        and when) and every GOAWAY (last stream id, error code, when), times since the start."""
        r = self.r
        groups = collections.defaultdict(list)
        for stream, at in sorted(r.reset_at.items()):
            code = r.reset_codes.get(stream)
            groups[(self.kind_of.get(stream, "?"), ERROR_NAMES.get(code, code))].append((stream, at))
        resets = "; ".join(
            f"{kind} {code} x{len(got)} (stream{'s' if len(got) > 1 else ''} "
            f"{', '.join(str(s) for s, _ in got[:8])}{', ...' if len(got) > 8 else ''}) at "
            f"{times_summary([at - self.started for _, at in got])}"
            for (kind, code), got in sorted(groups.items(), key=str))
        goaways = "; ".join(f"last stream {last}, {ERROR_NAMES.get(code, code)}, at {at - self.started:.2f} s"
                            for last, code, at in r.goaways)
        closed = (f"closed by the server at {r.closed_at - self.started:.2f} s" if r.closed_at is not None
                  else "open")
        return (f"RST_STREAM received: {resets or 'none'}; GOAWAY received: {goaways or 'none'}; "
                f"connection {closed} (last stream it opened {2 * getattr(r, 'next_index', 1) - 1})")

    def downloads_text(self):
        r = self.r
        ended = sum(1 for _, s in self.every_download if s in r.ended_at)
        taken = sum(r.data_bytes.get(s, 0) for _, s in self.every_download)
        return (f"GET /markets asked {len(self.every_download)}, ended {ended}, {taken:,} bytes read, "
                f"{sum(1 for _, s in self.every_download if r.alive(s))} open")


def proxy_users(port, quote_path, swap, readers, rate, quote_users, swap_users, secs, wait=15):
    """Proxy for `secs` s (then waiting at most `wait` s for the last requests): the text."""
    proxy = Proxy(port, quote_path, swap, readers, rate, quote_users, swap_users)
    proxy.run(secs)
    proxy.finish(wait)
    text = proxy.text()
    close_all([proxy.r])
    return text


class SlowDownload:
    """One POST `path` of `body` (None: a GET) whose answer is read at `rate` bytes/s, in a thread
    until stop(): over HTTP/1.1 (a receive buffer of `rcvbuf` bytes read at that rate, TCP
    segments of `mss` bytes when given) or h2c (the default stream window opened as the answer is read,
    RateReader)."""

    def __init__(self, port, body, rate, protocol, path=LARGE_PATH, mss=0, rcvbuf=65536):
        self.rate, self.protocol = rate, protocol
        self.started = time.monotonic()
        self.first_at, self.status, self.read, self.ended = None, None, 0, False
        # HTTP/1.1: the answer's head while it comes, its whole length once known, and how the
        # connection ended ("closed" or "reset") and when.
        self.head, self.length, self.cut, self.ended_at = b"", None, None, None
        self.whole_at = None  # when the whole answer was read (the server may keep the connection)
        self.done = threading.Event()
        if protocol == "h2c":
            self.reader = rate_readers(port, 1)[0]
            if body is None:
                ((_, self.stream),) = slow_gets([self.reader], path, 1, rate)
                self.remaining, self.content = {}, {}
            else:
                self.remaining, self.content = h2_post_start(self.reader, path, body)
                ((_, self.stream),) = self.remaining
                self.reader.read_at(self.stream, rate)
            run = self.run_h2
        else:
            self.sock = socket.socket()
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            if mss:
                self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, mss)
            self.sock.settimeout(60)
            self.sock.connect((HOST, port))
            get_head = f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n"
            self.request = get_head.encode() if body is None else post_head(port, path, len(body)) + body
            run = self.run_h1
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def run_h1(self):
        # The request, sent as the server takes it until it answers or closes (an answer before
        # the body's end is read below), or stop().
        sent, view = 0, memoryview(self.request)
        try:
            while sent < len(view) and not self.done.is_set():
                readable, writable, _ = select.select([self.sock], [self.sock], [], 0.1)
                if readable:
                    break
                if writable:
                    try:
                        sent += self.sock.send(view[sent : sent + (1 << 20)], socket.MSG_DONTWAIT)
                    except BlockingIOError:
                        pass
        except OSError:
            pass
        tick = 0.1
        while not self.done.is_set():
            try:
                self.sock.settimeout(0.5 if self.first_at else 60)
                chunk = self.sock.recv(max(1, int(self.rate * tick)) if self.first_at else 64)
            except socket.timeout:
                if self.first_at is None:
                    return
                continue
            except OSError:
                chunk, self.cut = b"", "reset"
            if not chunk:
                self.ended, self.ended_at = True, time.monotonic()
                self.cut = self.cut or "closed"
                return
            if self.first_at is None:
                self.first_at = time.monotonic()
                if chunk[:9] == b"HTTP/1.1 ":
                    self.status = chunk[9:12].decode("latin-1")
            if self.length is None and len(self.head) < 16384:
                self.head += chunk
                head, found, _ = self.head.partition(b"\r\n\r\n")
                fields = head.decode("latin-1").lower().split("\r\n")
                length = [f.split(":", 1)[1] for f in fields if f.startswith("content-length:")]
                if found and length:
                    self.length = len(head) + 4 + int(length[0])
            self.read += len(chunk)
            if self.whole_at is None and self.length is not None and self.read >= self.length:
                self.whole_at = time.monotonic()
            self.done.wait(len(chunk) / self.rate)

    def run_h2(self):
        r, stream = self.reader, self.stream
        while not self.done.is_set() and r.alive(stream):
            send_ready(self.remaining, self.content)
            pump_until([r], time.monotonic() + 0.05)
            if self.first_at is None and stream in r.statuses:
                self.first_at, self.status = r.status_at[stream], str(r.statuses[stream])
            self.read = r.data_bytes.get(stream, 0)
        self.ended = not r.alive(stream)

    def wait_answer(self, bound):
        deadline = time.monotonic() + bound
        while self.first_at is None and self.thread.is_alive() and time.monotonic() < deadline:
            time.sleep(0.1)

    def stop(self):
        self.done.set()
        self.thread.join(5)
        close_reset(self.reader.sock if self.protocol == "h2c" else self.sock)
        first = ("no answer" if self.first_at is None else
                 f"answer {self.status or '?'} began at {self.first_at - self.started:.1f} s")
        return (f"{first}, {self.read:,} bytes read at {self.rate / 1000:g} KB/s"
                + (", ended" if self.ended else ""))

    def outcome(self):
        """The answer's status, the bytes read, and whether it was read whole, or when (since the
        request) and at how many bytes the server closed or reset it; after stop()."""
        since = self.started
        status = (f"answer {self.status or '?'} began at {self.first_at - since:.1f} s"
                  if self.first_at is not None else "no answer")
        if self.protocol == "h2c":
            r, stream = self.reader, self.stream
            if stream in r.ended_at:
                end = f"read whole by {r.ended_at[stream] - since:.1f} s"
            elif stream in r.reset_at:
                code = r.reset_codes.get(stream)
                end = f"reset {ERROR_NAMES.get(code, code)} at {r.reset_at[stream] - since:.1f} s"
            elif r.closed_at is not None:
                end = f"connection closed by the server at {r.closed_at - since:.1f} s"
            else:
                end = "still reading"
        elif self.whole_at is not None:
            end = f"read whole by {self.whole_at - since:.1f} s"
        elif self.ended:
            end = f"connection {self.cut} by the server at {self.ended_at - since:.1f} s"
        else:
            end = "still reading"
        whole = f" of {self.length:,}" if self.length else ""
        # An HTTP/1.1 answer whose length could not be read: its first bytes, to tell why.
        unclear = self.protocol != "h2c" and self.status and self.length is None
        return (f"{status}, {self.read:,}{whole} bytes read, {end}"
                + (f" (head {self.head[:200]!r})" if unclear else ""))


class SlowReaders:
    """The honest slow readers, each in a thread until stop(), on their own connections: GET
    /markets over HTTP/1.1 read at 50 and 20 KB/s and at 20 KB/s in TCP segments of 1,400 bytes,
    GET /tokens at 20 KB/s, a valid large request (`body`) whose answer is read at 200 KB/s, GET
    /markets over h2c at 50 KB/s, and a proxy's h2c connection with 4 users reading GET /markets at
    50 KB/s (each asking again once read) and 5 users looping GET `quote_path`."""

    def __init__(self, port, quote_path, body):
        self.started = time.monotonic()
        self.downloads = [
            ("GET /markets HTTP/1.1 at 50 KB/s", SlowDownload(port, None, 50000, "HTTP/1.1", "/markets")),
            ("GET /markets HTTP/1.1 at 20 KB/s", SlowDownload(port, None, 20000, "HTTP/1.1", "/markets")),
            ("GET /markets HTTP/1.1 at 20 KB/s, TCP segments of 1,400 bytes",
             SlowDownload(port, None, 20000, "HTTP/1.1", "/markets", mss=1400)),
            ("GET /tokens HTTP/1.1 at 20 KB/s", SlowDownload(port, None, 20000, "HTTP/1.1", "/tokens")),
            (f"a {len(body):,}-byte POST {LARGE_PATH} read at 200 KB/s",
             SlowDownload(port, body, 200000, "HTTP/1.1")),
            ("GET /markets h2c at 50 KB/s", SlowDownload(port, None, 50000, "h2c", "/markets")),
        ]
        self.proxy = Proxy(port, quote_path, b"", 4, 50000, 5, 0)
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self.proxy.run, args=(float("inf"), self.stop_event),
                                       daemon=True)
        self.thread.start()

    def stop(self):
        """Ends the readers: what each got (times since it sent its request)."""
        self.stop_event.set()
        self.thread.join(30)
        self.proxy.finish(5)
        parts = []
        for name, download in self.downloads:
            download.stop()
            parts.append(f"{name}: {download.outcome()}")
        proxy = self.proxy
        parts.append(f"the proxy ({proxy.downloads_text()}; {proxy.kind_text('quote')}; "
                     f"{proxy.heard()})")
        close_all([proxy.r])
        return (f"honest slow readers for {time.monotonic() - self.started:.0f} s (times since each "
                "asked): " + "; ".join(parts))


def beside_slow_readers(port, quote_path, body, hold, pumped=()):
    """The honest slow readers for `hold` s while the connections `pumped` are read: their text."""
    readers = SlowReaders(port, quote_path, body)
    pump_until(list(pumped), time.monotonic() + hold)
    return readers.stop()


class Again:
    """One reader asking GET `path` again each time its answer ended (read whole, reset, or its
    connection closed), in a thread from start() until stop(): each answer's end, times since
    `since`."""

    def __init__(self, name, since):
        self.name, self.since = name, since
        self.ends = []  # (how it ended, when since `since`, bytes read of it)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def end(self, how, bytes_read, at=None):
        self.ends.append((how, (time.monotonic() if at is None else at) - self.since, bytes_read))

    def stop(self):
        self.done.set()
        self.thread.join(15)
        return f"{self.name}: {self.text()}"

    def text(self):
        by_how = collections.defaultdict(list)
        for how, at, _ in self.ends:
            by_how[how].append(at)
        whole = by_how.pop("read whole", [])
        read = sum(n for _, _, n in self.ends)
        parts = [f"answers read whole {len(whole)}" + (f" (at {times_summary(whole)})" if whole else "")]
        parts += [f"{how} {len(times)} at {times_summary(times)}"
                  for how, times in sorted(by_how.items()) if how != "still reading at the end"]
        if "still reading at the end" in by_how:
            parts.append("one still reading at the end")
        return ", ".join(parts) + f"; {read:,} bytes read"


class H1Again(Again):
    """Again over HTTP/1.1: each GET on a fresh connection (SlowDownload) whose receive buffer is
    `rcvbuf` bytes (set before connecting) and whose TCP segments are `mss` bytes, read at `rate`
    bytes/s."""

    def __init__(self, port, path, rate, since, mss=1400, rcvbuf=16384, name=None):
        super().__init__(name or (f"GET {path} HTTP/1.1 at {rate / 1000:g} KB/s, {rcvbuf // 1024} KB "
                                  f"receive buffer, TCP segments of {mss:,} bytes"), since)
        self.port, self.path, self.rate, self.mss, self.rcvbuf = port, path, rate, mss, rcvbuf

    def run(self):
        while not self.done.is_set():
            try:
                d = SlowDownload(self.port, None, self.rate, "HTTP/1.1", self.path, self.mss, self.rcvbuf)
            except OSError:
                self.end("connect failed", 0)
                self.done.wait(1)
                continue
            while not self.done.is_set() and d.whole_at is None and d.thread.is_alive():
                self.done.wait(0.05)
            d.stop()
            if d.whole_at is not None:
                self.end("read whole", d.read, d.whole_at)
            elif d.ended:
                self.end(f"connection {d.cut} by the server", d.read, d.ended_at)
            elif d.first_at is None and not self.done.is_set():
                self.end("no answer in 60 s", d.read)
            else:
                self.end("still reading at the end", d.read)


class HalfWindowAgain(Again):
    """Again over one h2c connection (a fresh one when the server closed it) whose client reads its
    socket at `rate` bytes/s and gives windows back only once half of them is consumed
    (HalfWindowReader); each GET asked once the last ended. The GOAWAYs it received, each as (last
    stream id, error code, when since `since`)."""

    def __init__(self, port, path, rate, since, name=None):
        super().__init__(name or (f"GET {path} h2c at {rate / 1000:g} KB/s, windows given back once "
                                  f"half consumed"), since)
        self.port, self.path, self.rate = port, path, rate
        self.goaways = []
        self.connections = 0

    def run(self):
        r = stream = None
        while not self.done.is_set():
            if r is None or r.closed:
                if r is not None:
                    if stream is not None:
                        self.settle(r, stream)
                    self.goaways += [(last, code, at - self.since) for last, code, at in r.goaways]
                    close_reset(r.sock)
                    r = None
                if self.connections >= 50:
                    break
                try:
                    r = h2_connect(self.port, own_settings=settings(HEADER_TABLE_SIZE=0),
                                   reader_class=HalfWindowReader, rate=self.rate)
                except OSError:
                    r = None
                    self.end("connect failed", 0)
                    self.done.wait(1)
                    continue
                self.connections += 1
                stream = None
            if stream is not None and not r.alive(stream):
                self.settle(r, stream)
                stream = None
            if stream is None and not r.closed:
                ((_, stream),) = h2_gets(r, self.path, 1)
            r.poll()
            self.done.wait(0.05)
        if r is not None:
            if stream is not None:
                self.settle(r, stream)
            self.goaways += [(last, code, at - self.since) for last, code, at in r.goaways]
            close_reset(r.sock)

    def settle(self, r, stream):
        read = r.data_bytes.get(stream, 0)
        if stream in r.ended_at:
            self.end("read whole", read, r.ended_at[stream])
        elif stream in r.reset_at:
            code = r.reset_codes.get(stream)
            self.end(f"RST_STREAM {ERROR_NAMES.get(code, code)}", read, r.reset_at[stream])
        elif r.closed:
            self.end(f"connection closed by the server{f' ({r.close_error})' if r.close_error else ''}",
                     read, r.closed_at)
        else:
            self.end("still reading at the end", read)

    def text(self):
        goaways = "; ".join(f"last stream {last}, {ERROR_NAMES.get(code, code)}, at {at:.1f} s"
                            for last, code, at in self.goaways)
        return (super().text() + f"; {self.connections} connection{'s' if self.connections != 1 else ''}"
                f"; GOAWAY {goaways or 'none'}")


class BurstyReaders:
    """Readers that keep the pace on average but whose bytes move in bursts, each asking GET
    `path` again once its answer ended, in threads until stop(): over h2c at each of `h2_rates`
    bytes/s with a client that gives windows back only once half of them is consumed, and over
    HTTP/1.1 at each of `h1_rates` with a 16 KB receive buffer and TCP segments of 1,400 bytes."""

    def __init__(self, port, path="/markets", h2_rates=(20000, 10000), h1_rates=(20000, 10000)):
        self.started = time.monotonic()
        self.readers = ([HalfWindowAgain(port, path, rate, self.started).start() for rate in h2_rates]
                        + [H1Again(port, path, rate, self.started).start() for rate in h1_rates])

    def stop(self):
        for reader in self.readers:
            reader.done.set()
        return (f"bursty readers for {time.monotonic() - self.started:.0f} s (times since they began): "
                + "; ".join(reader.stop() for reader in self.readers))


class PacedAnswers:
    """`conns` h2c connections each keeping `streams` GET `path` in flight (a new one as each ends),
    whose stream windows, the protocol's default of 65,535, open further at `pace` bytes/s from
    `lag` s after the answer's HEADERS (PacedWindows): what the server holds for them stays about
    `lag` s old. Read in a thread until stop()."""

    def __init__(self, port, path, conns, streams, pace=8192, lag=1.3):
        self.path, self.streams, self.pace, self.lag = path, streams, pace, lag
        self.started = time.monotonic()
        self.readers = [h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0), reader_class=PacedWindows,
                                   pace=pace, lag=lag) for _ in range(conns)]
        self.keys = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        live = {r: [] for r in self.readers}
        while not self.done.is_set():
            for r in self.readers:
                live[r] = [k for k in live[r] if r.alive(k[1])]
                if not r.closed and len(live[r]) < self.streams and len(self.keys) < 100_000:
                    asked = h2_gets(r, self.path, self.streams - len(live[r]))
                    live[r] += asked
                    self.keys += asked
                r.poll()
            self.done.wait(0.05)

    def stop(self):
        self.done.set()
        self.thread.join(10)
        ended = sum(1 for r, s in self.keys if s in r.ended_at)
        text = (f"{len(self.readers)} h2c connections x {self.streams} GET {self.path} (asked again as "
                f"each ends, {len(self.keys):,} asked) whose stream windows of 65,535 open further at "
                f"{self.pace:,} B/s from {self.lag:g} s after the answer's HEADERS: "
                f"{ended:,} read whole, "
                f"{sum(r.data_bytes.get(s, 0) for r, s in self.keys):,} bytes read, "
                f"{resets_summary(self.keys, self.started)}, {closed_summary(self.readers, self.started)}")
        close_all(self.readers)
        return text


class KindCounter(FrameReader):
    """A FrameReader that counts the frames of types HTTP/2 does not define: a stream of frames
    cut in the middle of one reads as such."""

    def __init__(self, sock, ack_settings=True):
        super().__init__(sock, ack_settings)
        self.unknown_kinds = collections.Counter()

    def on_frame(self, kind, flags, stream, payload):
        if kind > CONTINUATION:
            self.unknown_kinds[kind] += 1
        super().on_frame(kind, flags, stream, payload)


class PausedReader:
    """An h2c connection announcing the widest windows with `streams` GET `path` at once, its
    socket read until `read_first` bytes came, then not at all for `pause` s, then to its end (at
    most `bound` s): step() it until ended(); text() says what came after the pause, GOAWAY and
    RST_STREAM included, and whether the frames read end whole. `mss` and `rcvbuf`, when not 0,
    hold its TCP segments and its socket's receive buffer to those sizes."""

    def __init__(self, port, path, streams, read_first, pause, bound, mss=0, rcvbuf=0):
        self.read_first, self.pause, self.bound = read_first, pause, bound
        self.r = wide_open(port, reader_class=KindCounter, mss=mss, rcvbuf=rcvbuf)
        self.started = time.monotonic()
        self.keys = h2_gets(self.r, path, streams)
        self.before = self.after = 0
        self.stopped_at = None

    def step(self):
        r, now = self.r, time.monotonic()
        if self.stopped_at is None:
            self.before += r.poll(self.read_first - self.before)
            if self.before >= self.read_first or r.closed:
                self.stopped_at = now
        elif now >= self.stopped_at + self.pause and not r.closed:
            self.after += r.poll()

    def ended(self):
        return self.r.closed or time.monotonic() - self.started >= self.bound

    def text(self):
        r, stop = self.r, self.stopped_at or self.started
        resets = collections.Counter(ERROR_NAMES.get(c, c) for c in r.reset_codes.values())
        goaways = "; ".join(f"last stream {last}, {ERROR_NAMES.get(code, code)}, read at "
                            f"{at - stop:+.1f} s" for last, code, at in r.goaways)
        end = ("still open" if not r.closed else
               f"{r.close_error or 'EOF'} at {r.closed_at - stop:+.1f} s")
        broken = ""
        if r.closed and r.buf:
            broken += f", {len(r.buf):,} bytes of an unfinished frame left at its end"
        if r.unknown_kinds:
            broken += f", frames of unknown types {dict(r.unknown_kinds)}"
        return (f"paused {self.pause:g} s after {self.before:,} bytes (at {stop - self.started:.1f} s): "
                f"then {self.after:,} bytes, {self.before + self.after:,} in all; answers ended "
                f"{sum(1 for _, s in self.keys if s in r.ended_at)}/{len(self.keys)}; RST_STREAM "
                f"{counts_text(resets)}; GOAWAY {goaways or 'none'}; {end} (times since it stopped "
                f"reading){broken}")
