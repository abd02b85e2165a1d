"""Request heads and header lists (items 4, 6, 7, 9, 17, 18, 21, 22): HPACK bloat, chunk
extensions, made-up methods, header lists held, heads and lists at the server's bounds."""

import random
import socket
import threading
import time
import urllib.request

from .h1 import H1Conn, h1_pump, read_answer
from .h2 import (END_HEADERS, HEADERS, close_all, frame, h2_connect, hpack_int, hpack_str,
                 literal_indexed_new_name, request_block, settings)
from .h2_streams import hold_ticks, hold_trickling, windowed_trickle
from .net import HOST, close_reset, raise_descriptor_limit
from .text import closed_summary, h1_outcomes, resets_summary, statuses_summary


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


def headerhold(port, conns, streams, refs, hold, every):
    conns, streams, refs, hold, every = int(conns), int(streams), int(refs), float(hold), float(every)
    entry = literal_indexed_new_name("x-bloat", "a" * 4000)  # 4,039 bytes of the 4,096 table
    readers = [h2_connect(port) for _ in range(conns)]
    keys = []
    sent = 0
    for r in readers:
        for i in range(streams):
            stream = 2 * i + 1
            extra = (entry if i == 0 else b"") + b"\xbe" * refs  # indexed field 62: the entry
            data = frame(HEADERS, END_HEADERS, stream,
                         request_block("POST", "/swap", f"{HOST}:{port}", extra))
            if r.send(data):
                sent += len(data)
                keys.append((r, stream))
    started = time.monotonic()
    alive = hold_trickling(readers, keys, hold, every)
    print(f"{conns} x {streams} POST /swap streams of {refs} references to a 4,000-byte entry "
          f"(about {refs * 4039 / 1000:.0f} KB decoded each), {sent / 1024:.0f} KB sent; one DATA byte "
          f"per open stream every {every:.0f} s; streams open at {alive}; "
          f"{resets_summary(keys, started)}; {closed_summary(readers, started)}")
    close_all(readers)


# The server's bound on a request head: an HTTP/1.1 head, or an HTTP/2 header list counted as
# name + value + 32 per field.
HEAD_LIMIT = 64 * 1024


def fieldheads(port, conns, fields, hold, rate, value=0):
    port, conns, fields, hold, rate = int(port), int(conns), int(fields), float(hold), int(rate)
    value = int(value)
    raise_descriptor_limit()
    field = b"a:" + (b" " + b"v" * value if value else b"") + b"\r\n"
    head = (f"POST /swap HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n").encode() + field * fields + b"\r\n"
    # Twice a second a chunk of half the rate's bytes: white space of a JSON body that never ends.
    piece = rate // 2
    chunk = f"{piece:x}\r\n".encode() + b" " * piece + b"\r\n"
    started = time.monotonic()
    opened, failed = [], 0
    for _ in range(conns):
        try:
            c = H1Conn(port)
        except OSError:
            failed += 1
            continue
        c.queue(head)
        opened.append(c)
    h1_pump(opened, 60, lambda: all(c.idle() or c.closed_at for c in opened))
    whole = sum(1 for c in opened if not c.out)
    sent_secs = time.monotonic() - started
    hold_started = time.monotonic()
    tick = 0.0
    while tick < hold:
        for c in opened:
            if c.closed_at is None and c.idle():
                c.queue(chunk)
        tick += 0.5
        h1_pump(opened, hold_started + tick - time.monotonic())
    held = sum(1 for c in opened if c.closed_at is None)
    shape = f"'a:' with {value:,}-byte values" if value else "'a:'"
    print(f"{conns:,} HTTP/1.1 POST /swap heads of {fields:,} fields {shape} ({len(head):,} bytes, the "
          f"bound {HEAD_LIMIT:,}; chunked body): sent whole on {whole:,} in {sent_secs:.1f} s "
          f"({failed} connects failed); then {rate} body bytes/s each for {hold:.0f} s; since the "
          f"hold began: {h1_outcomes(opened, hold_started)}; held open at the end {held:,}")
    for c in opened:
        close_reset(c.sock)


def fieldlists(port, conns, streams, entry, hold, rate):
    """`entry` is the table entry as name:value."""
    port, conns, streams, hold, rate = int(port), int(conns), int(streams), float(hold), int(rate)
    name, value = entry.split(":", 1)
    authority = f"{HOST}:{port}"
    content_type = hpack_int(31, 4, 0) + hpack_str("application/json")
    fixed = [(":method", "POST"), (":scheme", "http"), (":path", "/swap"), (":authority", authority),
             ("content-type", "application/json")]
    fixed_size = sum(len(n) + len(v) + 32 for n, v in fixed)
    per_field = len(name) + len(value) + 32
    # As many references as keep the list within the bound (the entry's own literal is one).
    count = (HEAD_LIMIT - fixed_size) // per_field
    list_size = fixed_size + count * per_field
    piece = rate // 2
    readers = [h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0)) for _ in range(conns)]
    keys = []
    sent = 0
    for r in readers:
        blocks = b""
        for i in range(streams):
            stream = 2 * i + 1
            fields = (literal_indexed_new_name(name, value) + b"\xbe" * (count - 1) if i == 0
                      else b"\xbe" * count)  # indexed field 62: the entry
            blocks += frame(HEADERS, END_HEADERS, stream,
                            request_block("POST", "/swap", authority, content_type + fields))
            r.stream_window[stream] = r.initial_window
            keys.append((r, stream))
        if r.send(blocks):
            sent += len(blocks)
    started = time.monotonic()
    held_back = [0]
    alive = hold_ticks(readers, keys, hold, 0.5, windowed_trickle(keys, piece, held_back),
                       sample_every=10)
    print(f"{conns} x {streams} h2c POST /swap streams whose header lists are {count:,} fields, one "
          f"{len(name) + len(value)}-byte table entry and 1-byte references to it ({list_size:,} bytes "
          f"as the server counts a list, the bound {HEAD_LIMIT:,}), {sent / 1024:.0f} KB sent; "
          f"{rate} body bytes/s per open stream ({held_back[0]} pieces held back by flow control): "
          f"streams open at {alive}; answers {statuses_summary(keys)}; {resets_summary(keys, started)}; "
          f"{closed_summary(readers, started)}")
    close_all(readers)
