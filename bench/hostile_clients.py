#!/usr/bin/env python3
"""Hostile and careless clients against a server on 127.0.0.1, and the monitor that measures the
server while they run. Used by bench/hostile_clients.sh; HTTP/2 frames are built by hand (h2c
with prior knowledge). Every client is bounded in count and time and prints one summary line.

Clients (PORT is the server's API port):
  flood PORT SECONDS RATE            connect-then-close: half closed at once, half after 0.2 s
  slow PORT SLOW IDLE HOLD [PID]     heads sent a byte a second, silent and kept-alive connections
  hpack PORT STREAMS HOLD            one 4 KB table entry, then blocks of 1-byte references to it
  bodies PORT CONNS STREAMS BYTES HOLD  POST /swap bodies without END_STREAM, as flow control allows
  chunkext PORT MEGABYTES            one chunked request with a huge chunk extension
  methods PORT METRICS_PORT COUNT    requests with made-up methods; GET /metrics before and after
  resets PORT CONNS STREAMS PATH     GET streams each reset right after its HEADERS
Measurement:
  monitor PID PORT OUT               probes /health until SIGUSR1 (clients ended), samples until
                                     SIGTERM ("after")
  table FILE...                      prints the monitors' results as one table
"""
import json
import os
import random
import select
import selectors
import signal
import socket
import statistics
import struct
import sys
import threading
import time
import urllib.request

HOST = "127.0.0.1"

# ---------------------------------------------------------------------------------------------
# HTTP/2 frames and HPACK

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0x0, 0x1, 0x3, 0x4, 0x6, 0x7, 0x8
END_STREAM, ACK, END_HEADERS = 0x1, 0x1, 0x4
SETTINGS_INITIAL_WINDOW_SIZE, SETTINGS_MAX_FRAME_SIZE = 0x4, 0x5
CANCEL = 0x8


def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def hpack_int(value, prefix_bits, flags):
    """An HPACK integer (RFC 7541 §5.1) with `flags` in the bits above the prefix."""
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([flags | value])
    out = bytearray([flags | limit])
    value -= limit
    while value >= 128:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def hpack_str(data):
    """A string literal without Huffman coding."""
    if isinstance(data, str):
        data = data.encode()
    return hpack_int(len(data), 7, 0) + data


def literal(name_index, value):
    """A field without indexing, its name from the static table."""
    return hpack_int(name_index, 4, 0x00) + hpack_str(value)


def literal_indexed_new_name(name, value):
    """A field with incremental indexing and a new name: it enters the dynamic table."""
    return b"\x40" + hpack_str(name) + hpack_str(value)


def request_block(method, path, authority, extra=b""):
    # :method GET (2) or POST (3), :scheme http (6), :path (name 4), :authority (name 1)
    start = b"\x82" if method == "GET" else b"\x83"
    return start + b"\x86" + literal(4, path) + literal(1, authority) + extra


class FrameReader:
    """Reads and counts the server's frames on a non-blocking socket, answering SETTINGS and PING,
    and keeps the flow-control windows the server grants."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.closed = False
        self.counts = {}
        self.goaway_codes = []
        self.conn_window = 65535
        self.initial_window = 65535
        self.max_frame = 16384
        self.stream_window = {}
        self.reset_streams = set()
        self.got_settings = False

    def poll(self):
        while not self.closed:
            try:
                chunk = self.sock.recv(1 << 16)
            except (BlockingIOError, socket.timeout):
                break
            except OSError:
                self.closed = True
                break
            if not chunk:
                self.closed = True
                break
            self.buf += chunk
        while len(self.buf) >= 9:
            length = int.from_bytes(self.buf[:3], "big")
            if len(self.buf) < 9 + length:
                break
            kind, flags = self.buf[3], self.buf[4]
            stream = int.from_bytes(self.buf[5:9], "big") & 0x7FFFFFFF
            payload = self.buf[9 : 9 + length]
            self.buf = self.buf[9 + length :]
            self.on_frame(kind, flags, stream, payload)

    def on_frame(self, kind, flags, stream, payload):
        self.counts[kind] = self.counts.get(kind, 0) + 1
        if kind == SETTINGS and not flags & ACK:
            self.got_settings = True
            for i in range(0, len(payload) - 5, 6):
                ident, value = struct.unpack(">HI", payload[i : i + 6])
                if ident == SETTINGS_INITIAL_WINDOW_SIZE:
                    delta = value - self.initial_window
                    self.initial_window = value
                    for s in self.stream_window:
                        self.stream_window[s] += delta
                elif ident == SETTINGS_MAX_FRAME_SIZE:
                    self.max_frame = value
            self.send(frame(SETTINGS, ACK, 0, b""))
        elif kind == PING and not flags & ACK:
            self.send(frame(PING, ACK, 0, payload))
        elif kind == WINDOW_UPDATE and len(payload) == 4:
            increment = int.from_bytes(payload, "big") & 0x7FFFFFFF
            if stream == 0:
                self.conn_window += increment
            elif stream in self.stream_window:
                self.stream_window[stream] += increment
        elif kind == RST_STREAM:
            self.reset_streams.add(stream)
        elif kind == GOAWAY and len(payload) >= 8:
            self.goaway_codes.append(int.from_bytes(payload[4:8], "big"))

    def send(self, data):
        if self.closed:
            return False
        self.sock.settimeout(10)
        try:
            self.sock.sendall(data)
            return True
        except OSError:
            self.closed = True
            return False
        finally:
            self.sock.setblocking(False)

    def summary(self):
        names = {HEADERS: "HEADERS", RST_STREAM: "RST_STREAM", GOAWAY: "GOAWAY", DATA: "DATA"}
        parts = [f"{names[k]} {v}" for k, v in sorted(self.counts.items()) if k in names]
        if self.goaway_codes:
            parts.append("GOAWAY codes " + ",".join(str(c) for c in sorted(set(self.goaway_codes))))
        return ", ".join(parts) or "no HEADERS, DATA, RST_STREAM or GOAWAY"


def h2_connect(port, wait_settings=True):
    sock = socket.create_connection((HOST, port), timeout=10)
    sock.setblocking(False)
    reader = FrameReader(sock)
    reader.send(PREFACE + frame(SETTINGS, 0, 0, b""))
    deadline = time.monotonic() + 5
    while wait_settings and not reader.got_settings and not reader.closed and time.monotonic() < deadline:
        time.sleep(0.01)
        reader.poll()
    return reader


def merge_summaries(readers):
    total = {}
    codes = set()
    for r in readers:
        for k, v in r.counts.items():
            total[k] = total.get(k, 0) + v
        codes.update(r.goaway_codes)
    merged = FrameReader(None)
    merged.counts, merged.goaway_codes = total, sorted(codes)
    return merged.summary()


def close_reset(sock):
    """Closes at once with a reset (linger 0)."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


# ---------------------------------------------------------------------------------------------
# HTTP/1.1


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


# ---------------------------------------------------------------------------------------------
# The clients


def flood(port, seconds, rate):
    seconds, rate = float(seconds), int(rate)
    delayed = []
    opened = failed = 0
    started = time.monotonic()
    tick = 0.01
    per_tick = max(1, int(rate * tick))
    next_tick = started
    while time.monotonic() - started < seconds:
        for _ in range(per_tick):
            try:
                s = socket.create_connection((HOST, port), timeout=1)
            except OSError:
                failed += 1
                continue
            opened += 1
            if opened % 2:
                s.close()
            else:
                delayed.append((time.monotonic() + 0.2, s))
        now = time.monotonic()
        while delayed and delayed[0][0] <= now:
            delayed.pop(0)[1].close()
        next_tick += tick
        pause = next_tick - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    time.sleep(0.2)
    for _, s in delayed:
        s.close()
    elapsed = time.monotonic() - started
    print(f"{opened} connections opened and closed in {elapsed:.1f} s ({opened / elapsed:.0f}/s), "
          f"half at once and half after 0.2 s; {failed} connects failed")


def slow(port, slow_count, idle_count, hold, pid=None):
    slow_count, idle_count, hold = int(slow_count), int(idle_count), float(hold)
    sel = selectors.DefaultSelector()
    head = f"GET /health HTTP/1.1\r\nHost: {HOST}:{port}\r\nX-Slow: ".encode() + b"a" * 10000
    conns = []  # [socket, kind, closed]
    failed = 0

    def add(kind):
        nonlocal failed
        try:
            s = socket.create_connection((HOST, port), timeout=5)
        except OSError:
            failed += 1
            return None
        conns.append([s, kind, False])
        return s

    for _ in range(slow_count):
        add("slow")
    silent = idle_count // 2
    for _ in range(silent):
        add("silent")
    for _ in range(idle_count - silent):
        s = add("keep-alive")
        if s is None:
            continue
        try:
            s.sendall(f"GET /health HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode())
            read_answer(s)
        except (OSError, ValueError):
            conns[-1][2] = True
    for c in conns:
        c[0].setblocking(False)
        if not c[2]:
            sel.register(c[0], selectors.EVENT_READ, c)

    def close_seen(c):
        if not c[2]:
            c[2] = True
            sel.unregister(c[0])

    started = time.monotonic()
    sent = 0
    while time.monotonic() - started < hold:
        if sent < len(head):
            for c in conns:
                if c[1] == "slow" and not c[2]:
                    try:
                        c[0].send(head[sent : sent + 1])
                    except OSError:
                        close_seen(c)
            sent += 1
        tick_end = time.monotonic() + 1
        while (left := tick_end - time.monotonic()) > 0:
            for key, _ in sel.select(left):
                c = key.data
                try:
                    if not c[0].recv(65536):
                        close_seen(c)
                except BlockingIOError:
                    pass
                except OSError:
                    close_seen(c)
    fds = ""
    if pid:
        try:
            fds = f"; server fds at the end of the hold: {len(os.listdir(f'/proc/{pid}/fd'))}"
        except OSError:
            pass
    parts = []
    for kind in ("slow", "silent", "keep-alive"):
        of_kind = [c for c in conns if c[1] == kind]
        closed = sum(1 for c in of_kind if c[2])
        parts.append(f"{kind} {closed}/{len(of_kind)}")
    for c in conns:
        c[0].close()
    print(f"closed by the server within the {hold:.0f} s hold: " + ", ".join(parts)
          + f" ({failed} connects failed){fds}")


def hpack(port, streams, hold):
    streams = int(streams)
    reader = h2_connect(port)
    authority = f"{HOST}:{port}"
    entry = literal_indexed_new_name("x-bloat", "a" * 4000)  # 4,039 bytes of the 4,096 table
    sent = refs = 0
    for i in range(streams):
        stream = 2 * i + 1
        block = request_block("POST", "/swap", authority, entry if i == 0 else b"")
        count = min(reader.max_frame, 16384) - len(block)
        block += b"\xbe" * count  # indexed field 62: the entry above
        data = frame(HEADERS, END_HEADERS, stream, block)
        if not reader.send(data):
            break
        sent += len(data)
        refs += count
        reader.poll()
    deadline = time.monotonic() + float(hold)
    while time.monotonic() < deadline and not reader.closed:
        time.sleep(0.1)
        reader.poll()
    state = "closed by the server" if reader.closed else "still open"
    print(f"{streams} streams, {sent / 1024:.0f} KB sent (about {refs * 4007 / 1e9:.1f} GB decoded), "
          f"held {float(hold):.0f} s; connection {state}; server sent {reader.summary()}")
    close_reset(reader.sock)


def bodies(port, conns, streams, body_bytes, hold):
    conns, streams, body_bytes, hold = int(conns), int(streams), int(body_bytes), float(hold)
    authority = f"{HOST}:{port}"
    extra = (hpack_int(31, 4, 0) + hpack_str("application/json")
             + hpack_int(28, 4, 0) + hpack_str(str(body_bytes)))
    readers = [h2_connect(port) for _ in range(conns)]
    remaining = {}
    for r in readers:
        for i in range(streams):
            stream = 2 * i + 1
            r.stream_window[stream] = r.initial_window
            remaining[(id(r), stream)] = body_bytes
            r.send(frame(HEADERS, END_HEADERS, stream, request_block("POST", "/swap", authority, extra)))
    chunk = b"x" * 16384
    sent = 0
    started = last_progress = time.monotonic()
    # Send while the server's windows allow, until every body is sent short of its end or
    # nothing moved for 2 s (at most 90 s).
    while time.monotonic() - last_progress < 2 and time.monotonic() - started < 90:
        moved = False
        for r in readers:
            r.poll()
            if r.closed:
                continue
            for stream in list(r.stream_window):
                key = (id(r), stream)
                if stream in r.reset_streams or remaining[key] == 0:
                    continue
                n = min(r.stream_window[stream], r.conn_window, remaining[key], r.max_frame, len(chunk))
                if n <= 0:
                    continue
                if not r.send(frame(DATA, 0, stream, chunk[:n])):
                    break
                r.stream_window[stream] -= n
                r.conn_window -= n
                remaining[key] -= n
                sent += n
                moved = True
        if moved:
            last_progress = time.monotonic()
        elif all(v == 0 for v in remaining.values()):
            break
        else:
            # Wait for the server's next WINDOW_UPDATE.
            open_socks = [r.sock for r in readers if not r.closed]
            if not open_socks:
                break
            select.select(open_socks, [], [], 0.1)
    send_secs = time.monotonic() - started
    deadline = time.monotonic() + hold
    while time.monotonic() < deadline:
        time.sleep(0.1)
        for r in readers:
            r.poll()
    open_conns = sum(1 for r in readers if not r.closed)
    print(f"{conns} x {streams} streams of up to {body_bytes / 1048576:.1f} MiB: {sent / 1048576:.0f} MiB "
          f"sent in {send_secs:.1f} s, held {hold:.0f} s; {open_conns}/{conns} connections still open; "
          f"server sent {merge_summaries(readers)}")
    for r in readers:
        close_reset(r.sock)


def chunkext(port, megabytes):
    size = int(float(megabytes) * 1024 * 1024)
    s = socket.create_connection((HOST, port), timeout=30)
    head = (f"POST /swap HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: application/json\r\n"
            f"Transfer-Encoding: chunked\r\n\r\n2;x=").encode()
    sent = 0
    outcome = "sent whole"
    try:
        s.sendall(head)
        piece = b"a" * (1 << 20)
        while sent < size:
            n = min(len(piece), size - sent)
            s.sendall(piece[:n])
            sent += n
        s.sendall(b"\r\n{}\r\n0\r\n\r\n")
    except OSError as e:
        outcome = f"send stopped ({e.__class__.__name__})"
    try:
        status, _ = read_answer(s)
        answer = f"answered {status}"
    except (OSError, ValueError) as e:
        answer = f"no answer ({e.__class__.__name__})"
    s.close()
    print(f"chunk extension of {size / 1048576:.0f} MiB: {sent / 1048576:.0f} MiB {outcome}; {answer}")


def methods(port, metrics_port, count):
    count, metrics_port = int(count), int(metrics_port)

    def metrics():
        started = time.monotonic()
        with urllib.request.urlopen(f"http://{HOST}:{metrics_port}/metrics", timeout=60) as f:
            size = len(f.read())
        return size, time.monotonic() - started

    before = metrics()
    statuses = {}
    lock = threading.Lock()
    rng = random.Random(7)
    names = ["".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randint(4, 12)))
             for _ in range(count)]

    def worker(part):
        s = None
        for method in part:
            try:
                if s is None:
                    s = socket.create_connection((HOST, port), timeout=10)
                s.sendall(f"{method} /health HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode())
                status, keep = read_answer(s)
            except (OSError, ValueError):
                status, keep = "error", False
            with lock:
                statuses[status] = statuses.get(status, 0) + 1
            if not keep and s is not None:
                s.close()
                s = None
        if s is not None:
            s.close()

    started = time.monotonic()
    threads = [threading.Thread(target=worker, args=(names[i::4],)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - started
    after = metrics()
    print(f"{count} made-up methods in {elapsed:.1f} s, answers "
          + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items(), key=str))
          + f"; GET /metrics {before[0] / 1024:.1f} KB in {before[1] * 1000:.0f} ms before, "
          f"{after[0] / 1024:.1f} KB in {after[1] * 1000:.0f} ms after")


def resets(port, conns, streams, path):
    conns, streams = int(conns), int(streams)
    authority = f"{HOST}:{port}"
    block = request_block("GET", path, authority)
    burst = b"".join(frame(HEADERS, END_STREAM | END_HEADERS, 2 * i + 1, block)
                     + frame(RST_STREAM, 0, 2 * i + 1, struct.pack(">I", CANCEL))
                     for i in range(streams))
    started = time.monotonic()
    readers = []
    for _ in range(conns):
        r = h2_connect(port, wait_settings=False)
        r.send(burst)
        r.poll()
        readers.append(r)
    send_secs = time.monotonic() - started
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        time.sleep(0.1)
        for r in readers:
            r.poll()
    print(f"{conns * streams} GET streams over {conns} connections, each reset after its HEADERS, "
          f"sent in {send_secs:.2f} s; server sent {merge_summaries(readers)}")
    for r in readers:
        close_reset(r.sock)


# ---------------------------------------------------------------------------------------------
# Measurement


def proc_sample(pid):
    """(VmRSS kB, descriptors, CPU seconds) of a live process, or None once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            status = f.read()
        if "\nState:\tZ" in status or "\nState:\tX" in status:
            return None
        rss = int(status.split("VmRSS:")[1].split()[0])
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        return rss, fds, cpu
    except (OSError, IndexError, ValueError):
        return None


def monitor(pid, port, out):
    pid, port = int(pid), int(port)
    phase = {"during": True, "done": False}
    signal.signal(signal.SIGUSR1, lambda *_: phase.update(during=False))
    signal.signal(signal.SIGTERM, lambda *_: phase.update(done=True))
    open(out + ".ready", "w").close()
    before = proc_sample(pid)
    result = {"died": before is None}
    if before is None:
        json.dump(result, open(out, "w"))
        return
    peak_rss, peak_fds = before[0], before[1]
    latencies, failures = [], [0]
    lock = threading.Lock()
    probes = []

    def probe():
        try:
            status, secs = get(port, "/health", 5)
            ok = status == 200
        except (OSError, ValueError):
            ok = False
        with lock:
            if ok:
                latencies.append(secs)
            else:
                failures[0] += 1

    started = time.monotonic()
    tick = 0
    end_cpu = None
    while phase["during"] and not phase["done"]:
        sample = proc_sample(pid)
        if sample is None:
            result["died"] = True
            break
        peak_rss, peak_fds = max(peak_rss, sample[0]), max(peak_fds, sample[1])
        if tick % 2 == 0:
            t = threading.Thread(target=probe, daemon=True)
            t.start()
            probes.append(t)
        tick += 1
        time.sleep(0.1)
    during_secs = time.monotonic() - started
    sample = proc_sample(pid)
    if sample:
        end_cpu = sample[2]
    # The peak also covers the wait before "after": work the clients started may outlive them.
    while not phase["done"]:
        sample = proc_sample(pid)
        if sample is None:
            break
        peak_rss, peak_fds = max(peak_rss, sample[0]), max(peak_fds, sample[1])
        time.sleep(0.1)
    for t in probes:
        t.join(6)
    after = proc_sample(pid)
    result.update(
        rss=[before[0], peak_rss, after[0] if after else None],
        fds=[before[1], peak_fds, after[1] if after else None],
        cpu_during=(end_cpu - before[2]) if end_cpu is not None else None,
        cpu_total=(after[2] - before[2]) if after else None,
        during_secs=during_secs,
        after_secs=time.monotonic() - started - during_secs,
        probes=len(probes),
        failed=failures[0],
        latencies=sorted(latencies),
    )
    result["died"] = result["died"] or after is None
    with open(out, "w") as f:
        json.dump(result, f)


def table(paths):
    def mb(kb):
        return "-" if kb is None else f"{kb / 1024:.0f}"

    def num(v):
        return "-" if v is None else str(v)

    rows = [("scenario", "RSS MB before/peak/after", "fds before/peak/after",
             "/health ms median/max", "failed/probes", "CPU s", "died")]
    notes = []
    for path in paths:
        with open(path) as f:
            r = json.load(f)
        name = r.get("name", os.path.basename(path))
        if "rss" not in r:
            rows.append((name, "-", "-", "-", "-", "-", "yes"))
        else:
            lat = r["latencies"]
            health = (f"{statistics.median(lat) * 1000:.1f}/{max(lat) * 1000:.1f}" if lat else "-")
            cpu = "-" if r["cpu_total"] is None else f"{r['cpu_total']:.2f}"
            rows.append((name, "/".join(mb(v) for v in r["rss"]), "/".join(num(v) for v in r["fds"]),
                         health, f"{r['failed']}/{r['probes']}", cpu, "YES" if r["died"] else "no"))
        notes.append(f"{name}: {r.get('note', '').strip()} [during {r.get('during_secs', 0):.0f} s, "
                     f"after sampled {r.get('after_secs', 0):.0f} s later]")
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for i, row in enumerate(rows):
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))
    print()
    for n in notes:
        print(n)


def annotate(path, name, note_file):
    with open(path) as f:
        r = json.load(f)
    r["name"] = name
    try:
        with open(note_file) as f:
            r["note"] = " ".join(line.strip() for line in f if line.strip())
    except OSError:
        r["note"] = ""
    with open(path, "w") as f:
        json.dump(r, f)


COMMANDS = {
    "flood": flood, "slow": slow, "hpack": hpack, "bodies": bodies, "chunkext": chunkext,
    "methods": methods, "resets": resets, "monitor": monitor, "annotate": annotate,
}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS and sys.argv[1] != "table":
        sys.exit(__doc__)
    if sys.argv[1] == "table":
        table(sys.argv[2:])
    else:
        COMMANDS[sys.argv[1]](*sys.argv[2:])
