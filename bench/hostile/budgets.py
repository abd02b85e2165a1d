"""Memory that the request budget misses or that clients hold in it for free (items
23-28)."""

import collections
import socket
import sys
import threading
import time
import urllib.request

from .h1 import post_h1, post_head
from .h2 import (END_HEADERS, END_STREAM, ERROR_NAMES, HEADERS, close_all, frame, h2_connect,
                 request_block, settings)
from .h2_streams import (hold_ticks, post_headers, pump, pump_until, send_bodies, wait_readable,
                         windowed_trickle)
from .measure import MemoryTrace, cpu_seconds, proc_sample
from .net import HOST
from .payloads import LARGE_LIMIT, LARGE_PATH, json_body, many_mints_body, pair_request, swap_body
from .probes import QuoteProber, SwapProber, swap_probe_h1, swap_probe_h2
from .senders import post_loop
from .text import closed_summary, resets_summary, statuses_summary, times_summary


def overlimit(port, pid, conns, streams, target, hold, rate, path):
    port, conns, streams, target = int(port), int(conns), int(streams), int(target)
    hold, rate = float(hold), int(rate)
    trace = MemoryTrace(pid)
    readers = [h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0)) for _ in range(conns)]
    # No declared length: the server learns that a body is too large only as its bytes pass the limit.
    remaining = post_headers(readers, streams, path, None)
    for key in remaining:
        remaining[key] = target
    started = time.monotonic()
    sent = send_bodies(remaining, 5, 150)
    push_secs = time.monotonic() - started
    pushed = trace.now()
    keys = list(remaining)
    reached = sum(1 for key in keys if remaining[key] == 0)
    piece = max(1, rate // 2)
    held_back = [0]
    alive = hold_ticks(readers, keys, hold, 0.5, windowed_trickle(keys, piece, held_back),
                       sample_every=10)
    answers = [r.status_at[s] - started for r, s in keys if s in r.status_at]
    print(f"{conns} x {streams} h2c POST {path} bodies without a declared length, pushed towards "
          f"{target:,} bytes (the route's limit {LARGE_LIMIT:,}) as flow control allows: "
          f"{sent / 1e6:.0f} MB sent in {push_secs:.1f} s, all of it on {reached}/{len(keys)} streams "
          f"(server memory at the end of the push {trace.at(pushed)}); then {rate} bytes/s per open "
          f"stream for {hold:.0f} s ({held_back[0]} pieces held back by flow control): streams open at "
          f"{alive}; times since the first byte: answers {statuses_summary(keys)} at "
          f"{times_summary(answers)}; {resets_summary(keys, started)}; "
          f"{closed_summary(readers, started)}; server {trace.text()}")
    close_all(readers)
    trace.stop()


def chunkover(port, pid, clients, at_once, honest, secs, path):
    port, clients, at_once, honest, secs = int(port), int(clients), int(at_once), int(honest), float(secs)
    trace = MemoryTrace(pid)
    lock = threading.Lock()
    # (i) chunks of 64 KiB up to the limit less 64 KiB, then a chunk header that passes it.
    piece = 64 * 1024
    whole = (LARGE_LIMIT - piece) // piece
    head = post_head(port, path)
    over = (b"".join([f"{piece:x}\r\n".encode() + b" " * piece + b"\r\n"] * whole)
            + f"{2 * piece:x}\r\n".encode())
    # (status or None, sent whole, seconds from the end of sending to the server's half close and
    # to its close)
    results = []
    todo = iter(range(clients))

    def over_client():
        while True:
            with lock:
                if next(todo, None) is None:
                    return
            try:
                s = socket.create_connection((HOST, port), timeout=10)
            except OSError:
                with lock:
                    results.append(("no connection", False, None))
                continue
            with s:
                complete = True
                try:
                    s.sendall(head)
                    s.sendall(over)
                except OSError:
                    complete = False
                sent_at = time.monotonic()
                # The answer, read until the server shuts its sending side (at most 10 s).
                data, half, closed = b"", None, None
                while half is None and time.monotonic() - sent_at < 10:
                    try:
                        chunk = s.recv(65536)
                    except socket.timeout:
                        break
                    except OSError:
                        chunk = b""
                    if not chunk:
                        half = time.monotonic() - sent_at
                    elif len(data) < 64:
                        data += chunk
                # Then kept open through the server's linger, a byte every 0.25 s, until sending
                # fails because the server closed (at most 10 s).
                while closed is None and time.monotonic() - sent_at < 10:
                    try:
                        s.send(b"0")
                    except OSError:
                        closed = time.monotonic() - sent_at
                        break
                    time.sleep(0.25)
            status = int(data[9:12]) if data.startswith(b"HTTP/1.1 ") and len(data) >= 12 else None
            with lock:
                results.append((status, complete, half, closed))

    part_started = trace.now()
    started = time.monotonic()
    threads = [threading.Thread(target=over_client, daemon=True) for _ in range(at_once)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(1.0, started + 180 - time.monotonic()))
    first_secs = time.monotonic() - started
    first_mem = trace.text(part_started)
    statuses = collections.Counter(str(r[0]) if r[0] is not None else "none" for r in results)
    halves = [r[2] for r in results if r[2] is not None]
    closes = [r[3] for r in results if r[3] is not None]
    print(f"(i) {clients} chunked HTTP/1.1 POST {path}, {whole * piece:,} body bytes in 64 KiB chunks and "
          f"then a chunk header of {2 * piece:,} bytes past the {LARGE_LIMIT:,}-byte limit, {at_once} at a "
          f"time, each socket kept open through the server's linger (a byte every 0.25 s after its "
          f"answer, at most 10 s): done in {first_secs:.1f} s, sent whole on "
          f"{sum(1 for r in results if r[1])}/{len(results)}; answers "
          + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items()))
          + f"; times after the last byte sent: the server's sending side shut on "
          f"{len(halves)}/{len(results)} at {times_summary(halves)}, the connection closed on "
          f"{len(closes)}/{len(results)} at {times_summary(closes)}; server {first_mem}")
    sys.stdout.flush()
    time.sleep(3)
    # (ii) honest uploads at the limit, chunked and with Content-Length, each client retrying.
    body = json_body(LARGE_LIMIT)
    step = 1 << 20
    chunked = b"".join(f"{step:x}\r\n".encode() + body[i : i + step] + b"\r\n"
                       for i in range(0, len(body), step)) + b"0\r\n\r\n"
    for label, head, payload in (("chunked", post_head(port, path), chunked),
                                 ("Content-Length", post_head(port, path, len(body)), body)):
        part_started = trace.now()
        counts = post_loop(port, head, payload, honest, secs)
        admitted = {k: v for k, v in counts.items() if k not in ("cut", "503")}
        print(f"(ii) {honest} {label} uploads of {len(body):,} bytes to POST {path} at full speed, "
              f"each client again and again for {secs:.0f} s: admitted (an answer other than 503) "
              f"{sum(admitted.values())}"
              + (f" ({', '.join(f'{k}: {v}' for k, v in sorted(admitted.items()))})" if admitted else "")
              + f", 503 {counts['503']}, no answer {counts['cut']}; server {trace.text(part_started)}")
        sys.stdout.flush()
        time.sleep(3)
    trace.stop()


def answerhold(port, pid, conns, in_flight, hold, every, quote_path, path="/markets"):
    port, pid, conns, in_flight = int(port), int(pid), int(conns), int(in_flight)
    hold, every = float(hold), float(every)
    with urllib.request.urlopen(f"http://{HOST}:{port}{path}", timeout=60) as f:
        size = len(f.read())
    trace = MemoryTrace(pid)
    block = request_block("GET", path, f"{HOST}:{port}")
    max_asks, max_reconnects = 2_000_000, 10 * conns

    def connect():
        try:
            return h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0, INITIAL_WINDOW_SIZE=0))
        except OSError:
            return None

    readers = [r for r in (connect() for _ in range(conns)) if r is not None]
    every_reader = list(readers)
    next_id = {r: 1 for r in readers}
    in_flight_of = {r: set() for r in readers}
    keys = []
    reconnects = 0
    prober = QuoteProber(port, quote_path, every)
    cpu_before = cpu_seconds(pid)
    started = time.monotonic()
    while time.monotonic() - started < hold:
        for i, r in enumerate(readers):
            r.poll()
            if r.closed:
                if reconnects < max_reconnects:
                    fresh = connect()
                    reconnects += 1
                    if fresh is not None:
                        readers[i] = fresh
                        every_reader.append(fresh)
                        next_id[fresh], in_flight_of[fresh] = 1, set()
                continue
            live = in_flight_of[r] = {s for s in in_flight_of[r] if r.alive(s)}
            more = min(in_flight - len(live), max_asks - len(keys))
            if more > 0:
                ids = range(next_id[r], next_id[r] + 2 * more, 2)
                next_id[r] += 2 * more
                r.send(b"".join(frame(HEADERS, END_STREAM | END_HEADERS, s, block) for s in ids))
                live.update(ids)
                keys += [(r, s) for s in ids]
        if not wait_readable([r for r in readers if not r.closed], 0.05):
            time.sleep(0.05)
    secs = time.monotonic() - started
    cpu = cpu_seconds(pid) - cpu_before
    prober.stop()
    headers_bytes = len(keys) * (9 + len(block))
    print(f"{conns} h2c connections announcing SETTINGS_INITIAL_WINDOW_SIZE 0, each keeping {in_flight} "
          f"GET {path} (an answer of {size:,} bytes) in flight for {secs:.0f} s, asking again on a new "
          f"stream as streams end: {len(keys):,} asked ({len(keys) / secs:.0f}/s, "
          f"{headers_bytes / secs / 1000:.1f} KB/s of requests); answers {statuses_summary(keys)}; "
          f"{resets_summary(keys, started)}; {closed_summary(every_reader, started)}; {reconnects} "
          f"reconnects; server CPU {cpu:.1f} s ({cpu / secs:.2f} of a core); GET /quote on a fresh "
          f"HTTP/1.1 connection every {every:.1f} s: {prober.summary()}; server {trace.text()}")
    close_all(every_reader)
    trace.stop()


def bigquotes(port, pid, clients, bound, quote_path, pause=0.5):
    port, pid, clients, bound, pause = int(port), int(pid), int(clients), float(bound), float(pause)
    trace = MemoryTrace(pid)
    body, mints = many_mints_body(quote_path)
    head = post_head(port, LARGE_PATH, len(body))
    lock = threading.Lock()
    answered, refused, cut = [], [0], [0]
    started = time.monotonic()
    stop_at = started + bound

    def client():
        # Until the time is up, or the server has ended (a client would only count refused connects).
        while time.monotonic() < stop_at and proc_sample(pid) is not None:
            status, _ = post_h1(port, head, body, 60)
            with lock:
                if status is not None and status != 503:
                    answered.append((status, time.monotonic() - started))
                    return
                if status is None:
                    cut[0] += 1
                else:
                    refused[0] += 1
            time.sleep(pause)

    threads = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(1.0, stop_at + 90 - time.monotonic()))
    statuses = collections.Counter(s for s, _ in answered)
    marks = [t for t in (30, 60, 90, 120) if t < bound] + [bound]
    ended = next((t - (started - trace.started) for t, rss, _ in trace.samples if rss is None), None)
    print(f"{clients} HTTP/1.1 clients each sending POST {LARGE_PATH} with a {len(body):,}-byte body of "
          f"{mints:,} output mints at full speed, again {pause:.1f} s after a 503 or a close "
          f"for {bound:.0f} s: answered {len(answered)}"
          + (f" ({', '.join(f'{k}: {v}' for k, v in sorted(statuses.items()))}, at "
             f"{times_summary([t for _, t in answered])})" if answered else "")
          + f", 503 {refused[0]} times, cut {cut[0]} times; never answered {clients - len(answered)}; "
          + (f"the server ended at {ended:.1f} s; " if ended is not None else "")
          + "server RSS/budget at " + ", ".join(f"{t:.0f} s {trace.at(t)}" for t in marks)
          + f"; server {trace.text()}")
    trace.stop()


def fill_held_bodies(port, conns, younger_path):
    """`conns` h2c connections, each with one oldest POST /quote-multiple-output-mints body that
    sends 1,000 of its 12,000,000 bytes and 127 younger POST bodies, also declaring 12,000,000 (so
    that the server has no window to give them while the oldest may still reach its limit), that
    each send what the server's initial window allows without asking; returns (readers, oldest keys, younger keys,
    bytes sent, younger bodies sent whole, seconds)."""
    readers = []
    for _ in range(conns):
        try:
            readers.append(h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0)))
        except OSError:
            pass
    oldest = post_headers(readers, 1, LARGE_PATH, 12_000_000)
    younger = post_headers(readers, 127, younger_path, 12_000_000, first=1)
    for key in oldest:
        oldest[key] = 1000
    for r, stream in younger:
        younger[(r, stream)] = r.initial_window
    remaining = {**oldest, **younger}
    started = time.monotonic()
    sent = send_bodies(remaining, 5, 90)
    whole = sum(1 for key in younger if remaining[key] == 0)
    return readers, list(oldest), list(younger), sent, whole, time.monotonic() - started


def heldbodies(port, pid, conns, hold, conns_b, hold_b, lead, quote_path):
    port, conns, conns_b = int(port), int(conns), int(conns_b)
    hold, hold_b, lead = float(hold), float(hold_b), float(lead)
    trace = MemoryTrace(pid)
    # (a) The holders alone, silent after their bodies' first bytes.
    readers, oldest, younger, sent, whole, fill_secs = fill_held_bodies(port, conns, LARGE_PATH)
    window = readers[0].initial_window if readers else 0
    started = time.monotonic()
    since = trace.now()
    marks = [t for t in (40, 80) if t < hold] + [hold]
    samples = []
    for mark in marks:
        pump_until(readers, started + mark)
        samples.append(f"{mark:.0f} s: {sum(1 for r, s in younger if r.alive(s))} younger, "
                       f"{sum(1 for r, s in oldest if r.alive(s))} oldest, {trace.at(since + mark)}")
    print(f"(a) {len(readers)} h2c connections, each with one POST {LARGE_PATH} (declaring 12,000,000 "
          f"bytes) that sends 1,000 and 127 younger ones that each send "
          f"the {window:,} bytes the server's initial window allows: {sent / 1e6:.1f} MB sent in "
          f"{fill_secs:.1f} s, the younger whole on {whole}/{len(younger)}; then silence for "
          f"{hold:.0f} s: open at {'; '.join(samples)}; times since the silence began: younger "
          f"{resets_summary(younger, started)}; oldest {resets_summary(oldest, started)}; "
          f"{closed_summary(readers, started)}; server {trace.text(since)}")
    sys.stdout.flush()
    close_all(readers)
    time.sleep(2)
    # (b) More holders, while POST /swap with an 8 KB head of 80 fields is probed.
    body = swap_body(port, quote_path)
    # Heads past the 16 KiB that a connection holds outside the budget, as the server counts a
    # field (its name and value and about 100 bytes more): about 8.5 KB in 80 fields, and 14 KB in
    # 14 fields.
    many = [(f"x-probe-{i:02d}", "v" * 95) for i in range(80)]
    few = [(f"x-probe-{i:02d}", "v" * 1000) for i in range(14)]
    sends = tuple((f"{protocol} {len(fields)} fields", lambda p, b, t, send=send, fields=fields:
                   send(p, b, t, fields))
                  for fields in (many, few)
                  for protocol, send in (("HTTP/1.1", swap_probe_h1), ("h2c", swap_probe_h2)))
    since = trace.now()
    prober = SwapProber(port, body, sends=sends)
    time.sleep(lead)
    prober.phase = "while held"
    readers, oldest, younger, sent, whole, fill_secs = fill_held_bodies(port, conns_b, LARGE_PATH)
    filled = trace.at(trace.now())
    pump(readers, hold_b)
    open_younger = sum(1 for r, s in younger if r.alive(s))
    prober.phase = "after"
    close_all(readers)
    time.sleep(3)
    prober.stop()
    print(f"(b) {len(readers)} such connections: {sent / 1e6:.1f} MB sent in {fill_secs:.1f} s, the "
          f"younger whole on {whole}/{len(younger)} (server then {filled}), held {hold_b:.0f} s, "
          f"{open_younger} younger open at the end; POST /swap with 80 more header fields of 95-byte "
          f"values (about 8.5 KB) and with 14 of 1,000 bytes once a second on each protocol: before ({lead:.0f} s) "
          f"{prober.summary('before')}; while filled and held {prober.summary('while held')}; after "
          f"{prober.summary('after')}; server {trace.text(since)}")
    trace.stop()


def noack(port, pid, conns, streams, hold, every, quote_path):
    port, conns, streams, hold, every = int(port), int(conns), int(streams), float(hold), float(every)
    trace = MemoryTrace(pid)
    readers = []
    for _ in range(conns):
        try:
            readers.append(h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0),
                                      ack_settings=False))
        except OSError:
            pass
    announced = readers[0].server_initial_window if readers else None
    # The oldest, a large upload, sends as far as the windows allow (never its last byte).
    oldest = post_headers(readers, 1, LARGE_PATH, 12_000_000)
    younger = post_headers(readers, streams - 1, "/swap", 1_000_000, first=1)
    for key in younger:
        younger[key] = 65535  # the default window, all a stream may send before the acknowledgement
    for key in oldest:
        oldest[key] -= 1
    remaining = {**younger, **oldest}
    started = time.monotonic()
    sent = send_bodies(remaining, 3, 60)
    fill_secs = time.monotonic() - started
    whole = sum(1 for key in younger if remaining[key] == 0)
    oldest_sent = [12_000_000 - 1 - remaining[key] for key in oldest]
    # Uploads of another client meanwhile.
    uploads = collections.defaultdict(collections.Counter)
    lock = threading.Lock()
    stop = threading.Event()

    def upload_probe(size):
        status, _ = post_h1(port, post_head(port, LARGE_PATH, size), pair_request(quote_path, size), 15)
        with lock:
            uploads[size]["no answer" if status is None else status] += 1

    def prober():
        probes = []
        next_at = time.monotonic()
        while not stop.wait(max(0.0, next_at - time.monotonic())):
            for size in (1_000_000, 100_000):
                t = threading.Thread(target=upload_probe, args=(size,), daemon=True)
                t.start()
                probes.append(t)
            next_at += every
        for t in probes:
            t.join(20)

    silence = time.monotonic()
    since = trace.now()
    probe_thread = threading.Thread(target=prober, daemon=True)
    probe_thread.start()
    marks = [t for t in range(0, int(hold), 30)] + [hold]
    samples = []
    for mark in marks:
        pump_until(readers, silence + mark)
        samples.append(f"{mark:.0f} s: {sum(1 for r, s in remaining if r.alive(s))} open, "
                       f"{trace.at(since + mark)}")
    stop.set()
    probe_thread.join(40)
    # Resets after the silence began: those during the sending follow answers given then.
    first_reset = [min(t for t in r.reset_at.values() if t >= silence) - silence for r in readers
                   if any(t >= silence for t in r.reset_at.values())]
    goaways = [r.goaway_at - silence for r in readers if r.goaway_at is not None]
    codes = sorted({ERROR_NAMES.get(c, c) for r in readers for c in r.goaway_codes}, key=str)
    print(f"{len(readers)} h2c connections that never acknowledge the server's SETTINGS (initial window "
          f"{announced}), {streams} streams each: the {streams - 1} younger POST /swap send 65,535 "
          f"bytes (whole on {whole}/{len(younger)}), the oldest POST {LARGE_PATH} (declaring "
          f"12,000,000) as far as the windows let it "
          f"({min(oldest_sent, default=0):,}-{max(oldest_sent, default=0):,} bytes); "
          f"{sent / 1e6:.1f} MB in {fill_secs:.1f} s; then silence for {hold:.0f} s (times since it "
          f"began): first RST_STREAM per connection on {len(first_reset)}/{len(readers)} at "
          f"{times_summary(first_reset)}; GOAWAY on {len(goaways)}/{len(readers)} at "
          f"{times_summary(goaways)} (codes {', '.join(map(str, codes)) or '-'}); answers "
          f"{statuses_summary(list(remaining))}; streams open and "
          f"server RSS/budget at {'; '.join(samples)}; {resets_summary(list(remaining), silence)}; "
          f"{closed_summary(readers, silence)}; POST {LARGE_PATH} uploads of another client every "
          f"{every:.0f} s: "
          + "; ".join(f"{size:,} bytes {', '.join(f'{k}: {v}' for k, v in sorted(c.items(), key=str))}"
                      for size, c in sorted(uploads.items(), reverse=True))
          + f"; server {trace.text(since)}")
    close_all(readers)
    trace.stop()
