"""Listener faults: handlers gated, answers unread past the windows, bodies held back,
work admitted and then thrown away, parsed bodies, memory given back (items 29-34)."""

import collections
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

from .h1 import answer_size, post_h1, post_head, upload
from .h2 import (END_HEADERS, END_STREAM, HEADERS, WindowReturner, close_all, frame, h2_connect,
                 hpack_str, request_block, settings)
from .h2_streams import h2_gets, h2_posts, post_headers, pump, send_bodies
from .measure import MemoryTrace, cpu_seconds, next_part, proc_sample, settle
from .net import HOST, close_reset, raise_descriptor_limit
from .payloads import (DEFAULT_LIMIT, LARGE_LIMIT, LARGE_PATH, USER_KEY, many_mints_body,
                       mints_prefix, pair_request, swap_body, zeros_body)
from .probes import QuoteProber
from .readers import unread_waves
from .senders import Trickle, post_loop
from .text import closed_summary, counts_text, ended_text, outcomes_text, stream_outcome


def farclient(port, quote_path, swaps, downloads, rtt, bound_b):
    port, swaps, downloads = int(port), int(swaps), int(downloads)
    rtt, bound_b = float(rtt), float(bound_b)
    body = swap_body(port, quote_path)
    with urllib.request.urlopen(f"http://{HOST}:{port}/markets", timeout=60) as f:
        size = len(f.read())

    def connect():
        # The protocol's default windows of 65,535 bytes: the client announces none.
        return h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0),
                          reader_class=WindowReturner, delay=rtt)

    def wait(r, keys, bound):
        pump([r], bound, lambda: not any(r.alive(s) for _, s in keys), tick=0.005)

    def swap_batch(r):
        started = time.monotonic()
        keys = list(h2_posts(r, "/swap", body, swaps))
        wait(r, keys, 60)
        return ended_text(keys, started)

    # (a) Swaps on the connection before, beside and after the downloads, then on a fresh one.
    r = connect()
    before = swap_batch(r)
    started = time.monotonic()
    gets = h2_gets(r, "/markets", downloads)
    beside = list(h2_posts(r, "/swap", body, swaps))
    wait(r, gets + beside, 120)
    loads, beside = ended_text(gets, started), ended_text(beside, started)
    after = swap_batch(r)
    fresh_conn = connect()
    fresh = swap_batch(fresh_conn)
    state = "closed by the server" if r.closed or fresh_conn.closed else "open"
    close_all([r, fresh_conn])
    print(f"(a) h2c connections with the default windows of 65,535 bytes whose client is {rtt * 1000:.0f} ms "
          f"away (received bytes given back to the windows once per {rtt * 1000:.0f} ms), POST /swap with a "
          f"{len(body):,}-byte body around a quote: {swaps} at once answered {before}; then {downloads} GET "
          f"/markets (a {size:,}-byte answer) with {swaps} POST /swap beside them: the downloads {loads}, "
          f"the swaps {beside}; after the downloads, {swaps} at once on the same connection {after}; "
          f"{swaps} at once on a fresh connection {fresh}; connections {state}")
    sys.stdout.flush()
    # (b) The downloads' windows kept shut until a swap sent after them is answered.
    r = connect()
    r.held = True
    gets = h2_gets(r, "/markets", downloads)
    pump([r], 10, lambda: sum(r.data_bytes.values()) >= 65535, tick=0.005)
    taken = sum(r.data_bytes.values())
    asked = time.monotonic()
    ((_, stream),) = h2_posts(r, "/swap", body, 1)
    pump([r], bound_b, lambda: stream in r.statuses or not r.alive(stream), tick=0.005)
    swap = stream_outcome(r, stream, asked, bound_b)
    r.held = False
    opened = time.monotonic()
    wait(r, gets + [(r, stream)], 60)
    print(f"(b) a fresh connection with {downloads} GET /markets of which the client takes {taken:,} "
          f"bytes and opens no window until the POST /swap it sends next is answered (at most "
          f"{bound_b:.0f} s): the swap {swap}; once the windows opened, the downloads "
          f"{ended_text(gets, opened)}")
    close_all([r])


def unreadwide(port, pid, per_wave, every, streams, hold, probe_every, quote_path):
    port, pid, per_wave, streams = int(port), int(pid), int(per_wave), int(streams)
    every, hold, probe_every = float(every), float(hold), float(probe_every)
    raise_descriptor_limit()
    trace = MemoryTrace(pid)
    size = answer_size(port, "/markets")
    prober = QuoteProber(port, quote_path, probe_every)
    cpu_before = cpu_seconds(pid)
    text, secs, held = unread_waves(port, per_wave, every, streams, hold, size)
    cpu = cpu_seconds(pid) - cpu_before
    prober.stop()
    for sock in held:
        close_reset(sock)
    probes = len(prober.latencies) + prober.failed
    print(f"{text}; server CPU {cpu:.1f} s ({cpu / secs:.2f} cores); GET {urllib.parse.urlsplit(quote_path).path} "
          f"on a fresh HTTP/1.1 connection every {probe_every} s ({probes} sent, 10 s time-out): "
          f"{prober.summary()}; server {trace.text()}")
    trace.stop()


def heldupload(port, pid, quote_path, big, upload_size, bound):
    port, big, upload_size, bound = int(port), int(big), int(upload_size), float(bound)
    trace = MemoryTrace(pid)
    body = swap_body(port, quote_path)
    # Stream windows of 0, each opened (by 16 MiB) as its answer's HEADERS come, and the
    # connection's given back as its DATA comes: every answer is read as soon as it can be sent.
    r = h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0, INITIAL_WINDOW_SIZE=0),
                   reader_class=WindowReturner, open_streams=1 << 24)
    started = time.monotonic()
    swaps = list(h2_posts(r, "/swap", body, 2))
    large = h2_posts(r, LARGE_PATH, pair_request(quote_path, big), 1, bound=60)
    ((_, large_stream), large_left), = large.items()
    large_secs = time.monotonic() - started
    remaining = post_headers([r], 1, LARGE_PATH, upload_size, first=r.next_index)
    ((_, stream),) = remaining
    content = {key: pair_request(quote_path, upload_size) for key in remaining}
    up_started = time.monotonic()
    progress = []  # (seconds since the upload began, bytes sent)
    stalled = None  # the windows the server gave, while the upload was open and sent nothing
    while (time.monotonic() - up_started < bound and r.alive(stream) and stream not in r.statuses):
        if remaining[(r, stream)]:
            send_bodies(remaining, 0.5, 0.5, content, end_stream=True)
            sent = upload_size - remaining[(r, stream)]
            if sent and (not progress or sent > progress[-1][1]):
                progress.append((time.monotonic() - up_started, sent))
            elif r.alive(stream):
                stalled = (r.stream_window.get(stream, 0), r.conn_window)
        else:
            pump([r], 0.5)
    # The swaps' answers, at most `bound` s after the first was sent.
    pump([r], max(1.0, started + bound - time.monotonic()),
         lambda: not any(r.alive(s) for _, s in swaps))
    sent = upload_size - remaining[(r, stream)]
    shown = progress[:3] + progress[-1:] if len(progress) > 4 else progress
    sending = ", ".join(f"{n:,} by {t:.1f} s" for t, n in shown) or "none"
    stall = ("" if sent == upload_size or stalled is None else
             f"; then nothing sent, the server's windows at stream {stalled[0]:,} and connection "
             f"{stalled[1]:,}")
    swap_outcomes = "; ".join(stream_outcome(r, s, started, bound) for _, s in swaps)
    print(f"one h2c connection announcing SETTINGS_INITIAL_WINDOW_SIZE 0, each answer's window opened "
          f"as it comes, the node's answers to a swap delayed: 2 POST /swap ({swap_outcomes}; times since "
          f"the first was sent), then a {big:,}-byte POST {LARGE_PATH} body, "
          f"{big - large_left:,} bytes sent in {large_secs:.1f} s "
          f"({stream_outcome(r, large_stream, started, bound)}), then a {upload_size:,}-byte upload to "
          f"POST {LARGE_PATH} sent as the windows allow (times since it began, at most {bound:.0f} s): "
          f"{sent:,} bytes sent ({sending}){stall}; the upload {stream_outcome(r, stream, up_started, bound)}; "
          f"{closed_summary([r], up_started)}; server {trace.text()}")
    close_all([r])
    trace.stop()


# Uploads that hold about 209 MiB of the request budget with 18 of them.
HOLDER_DECLARED, HOLDER_SENT = 12_201_611, 12_000_000


def thrownaway(port, pid, holders, secs, quote_path, groups, loopers):
    port, pid, holders, secs = int(port), int(pid), int(holders), float(secs)
    groups = [int(n) for n in groups.split(",")]
    loopers = [int(n) for n in loopers.split(",")]
    trace = MemoryTrace(pid)
    body, mints = many_mints_body(quote_path)
    head = post_head(port, LARGE_PATH, len(body))
    what = f"valid {len(body):,}-byte POST {LARGE_PATH} ({mints:,} output mints)"
    # (i) Large requests while trickling uploads hold most of the request budget.
    since = trace.now()
    holding = Trickle(port, holders, HOLDER_DECLARED, HOLDER_SENT)
    holding.wait_bulk(90)
    held = trace.at(trace.now())
    tries = [upload(port, LARGE_PATH, body, 60) for _ in range(3)]
    print(f"(i) {holding.stop()}; once they held (server then {held}), 3 {what} one after another: "
          f"{outcomes_text(tries)}; server {trace.text(since)}")
    # (ii) Clients sending the large request again and again.
    runs = {}
    for n in groups:
        if not next_part(pid):
            return
        since, cpu = trace.now(), cpu_seconds(pid)
        counts = post_loop(port, head, body, n, secs, timeout=60, pid=pid)
        settle(pid, 0.05)
        runs[n] = (cpu_seconds(pid) - cpu, counts)
        print(f"(ii) {n} HTTP/1.1 clients each sending the {what} again after every answer or cut for "
              f"{secs:.0f} s: {counts_text(counts)}; server CPU {runs[n][0]:.1f} s; server "
              f"{trace.text(since)}")
    # (iv) The last group again, beside a client that sends the large request and leaves 1 s
    # after, again and again: the server's CPU for requests whose client has gone.
    n = groups[-1]
    stop = threading.Event()
    left = collections.Counter()

    def leaver():
        # As long as the other clients start requests.
        stop_at = time.monotonic() + secs
        while not stop.is_set() and time.monotonic() < stop_at:
            try:
                with socket.create_connection((HOST, port), timeout=5) as s:
                    try:
                        s.sendall(head + body)
                        sent = "sent whole"
                    except OSError:
                        sent = "sent in part"
                    stop.wait(1)
                    # What the server answered before the client left, if it did.
                    try:
                        answer = s.recv(12, socket.MSG_DONTWAIT)
                    except OSError:
                        answer = b""
                    left[f"{sent}, answered {answer[9:12].decode('latin-1')}" if answer[:9] == b"HTTP/1.1 "
                         else f"{sent}, left unanswered"] += 1
            except OSError:
                left["no connection"] += 1
                stop.wait(1)

    if not next_part(pid):
        return
    since, cpu = trace.now(), cpu_seconds(pid)
    leaving = threading.Thread(target=leaver, daemon=True)
    leaving.start()
    counts = post_loop(port, head, body, n, secs, timeout=60, pid=pid)
    stop.set()
    leaving.join(10)
    settle(pid, 0.05)
    cpu = cpu_seconds(pid) - cpu
    base_cpu, base_counts = runs[n]
    gone = sum(left.values())
    print(f"(iv) the {n} clients again for {secs:.0f} s beside one that sends the same request and "
          f"closes its socket 1 s later, again and again ({counts_text(left)}): {counts_text(counts)}; "
          f"server CPU {cpu:.1f} s against {base_cpu:.1f} s without it ({base_counts.get(200, 0)} "
          f"answered 200 then): {cpu - base_cpu:+.1f} s, {(cpu - base_cpu) / max(1, gone):+.2f} s per "
          f"request left; server {trace.text(since)}")
    # (iii) The large request 3 times in a row while clients loop requests of 300 KB.
    small, small_mints = many_mints_body(quote_path, 300_000)
    small_head = post_head(port, LARGE_PATH, len(small))
    for n in loopers:
        if not next_part(pid):
            return
        since = trace.now()
        stop = threading.Event()
        looped = {}
        loop = threading.Thread(target=lambda: looped.update(
            counts=post_loop(port, small_head, small, n, 600, 60, stop, pid)), daemon=True)
        loop.start()
        time.sleep(2)
        tries = [upload(port, LARGE_PATH, body, 60) for _ in range(3)]
        stop.set()
        loop.join(120)
        print(f"(iii) {n} clients looping {len(small):,}-byte requests ({small_mints:,} mints) to POST "
              f"{LARGE_PATH} while one sends the {what} 3 times in a row: "
              + outcomes_text(tries) + f"; the loopers' answers {counts_text(looped.get('counts', {}))}; "
              f"server {trace.text(since)}")
    trace.stop()


def concurrent_uploads(port, requests, timeout=120):
    """Each (path, body) of `requests` sent at once, each on a fresh HTTP/1.1 connection: their
    (outcome, seconds) in order."""
    results = [None] * len(requests)

    def send(i, path, body):
        results[i] = upload(port, path, body, timeout)

    threads = [threading.Thread(target=send, args=(i, path, body), daemon=True)
               for i, (path, body) in enumerate(requests)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout + 10)
    return [r or ("no result", timeout) for r in results]


def zerobodies(port, pid, holders, quote_path):
    port, pid, holders = int(port), int(pid), int(holders)
    trace = MemoryTrace(pid)
    large = zeros_body(mints_prefix(quote_path), LARGE_LIMIT - 1)
    swap = zeros_body(b'{"userPublicKey": "' + USER_KEY.encode() + b'", "quoteResponse": [',
                      DEFAULT_LIMIT - 1)
    since = trace.now()
    ((outcome, secs),) = concurrent_uploads(port, [(LARGE_PATH, large)])
    time.sleep(2)
    print(f"(i) one POST {LARGE_PATH} of {len(large):,} bytes whose outputMints is an array of "
          f"{large.count(b'0,') + 1:,} zeros: {outcome} in {secs:.1f} s; "
          f"server {trace.text(since)}")
    if not next_part(pid):
        return
    since = trace.now()
    results = concurrent_uploads(port, [("/swap", swap)] * 6)
    time.sleep(2)
    print(f"(ii) 6 POST /swap at once, each of {len(swap):,} bytes whose quoteResponse is an array of "
          f"zeros: {outcomes_text(results)}; server {trace.text(since)}")
    if not next_part(pid):
        return
    since = trace.now()
    holding = Trickle(port, holders, HOLDER_DECLARED, HOLDER_SENT)
    holding.wait_bulk(90)
    held = trace.at(trace.now())
    results = concurrent_uploads(port, [(LARGE_PATH, large)] + [("/swap", swap)] * 6)
    print(f"(iii) {holding.stop()}; once they held (server then {held}), (i) and (ii) together: "
          f"{outcomes_text(results)}; server {trace.text(since)}")
    trace.stop()


def minor_faults(pid):
    """The process's minor page faults so far (field 10 of /proc/PID/stat)."""
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def pagefaults(port, pid, conns, secs, path="/markets"):
    port, pid, conns, secs = int(port), int(pid), int(conns), int(secs)
    with urllib.request.urlopen(f"http://{HOST}:{port}{path}", timeout=60) as f:
        size = len(f.read())
    faults, cpu = minor_faults(pid), cpu_seconds(pid)
    out = subprocess.run(["wrk", "-t1", f"-c{conns}", f"-d{secs}s", f"http://{HOST}:{port}{path}"],
                         capture_output=True, text=True, timeout=secs + 60).stdout
    faults, cpu = minor_faults(pid) - faults, cpu_seconds(pid) - cpu
    count = int(next((line.split()[0] for line in out.splitlines() if " requests in " in line), 0))
    rate = next((line.split()[1] for line in out.splitlines() if line.startswith("Requests/sec:")), "?")
    other = next((line.strip() for line in out.splitlines() if "Non-2xx" in line or "Socket errors" in line), "")
    per = max(1, count)
    print(f"wrk -t1 -c{conns} -d{secs}s GET {path} (a {size:,}-byte answer): {count:,} answers, {rate}/s"
          + (f" ({other})" if other else "") + f"; server minor page faults {faults:,} "
          f"({faults / per:.1f} per answer), CPU {cpu:.2f} s ({cpu / per * 1000:.2f} ms per answer)")


def memback(port, pid, clients, rounds, conns, quote_path):
    port, pid, clients, rounds, conns = int(port), int(pid), int(clients), int(rounds), int(conns)
    raise_descriptor_limit()
    trace = MemoryTrace(pid)
    # (ii) Large requests, each client leaving once answered.
    body, mints = many_mints_body(quote_path)
    head = post_head(port, LARGE_PATH, len(body))
    counts = collections.Counter()
    lock = threading.Lock()

    def once():
        status, _ = post_h1(port, head, body, 120)
        with lock:
            counts["cut" if status is None else status] += 1

    since = trace.now()
    threads = [threading.Thread(target=once, daemon=True) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(180)
    gone = trace.now()
    time.sleep(30)
    print(f"(ii) {clients} HTTP/1.1 clients each sending one valid {len(body):,}-byte POST {LARGE_PATH} "
          f"({mints:,} output mints) and leaving once answered: {counts_text(counts)} in {gone - since:.1f} s; "
          f"server before, at peak and 30 s after the last left: {trace.text(since)}")
    if not next_part(pid, 0):
        return
    # (iii) Rounds of connections with large header lists and answers never read.
    fields = b"".join(b"\x00" + hpack_str(f"x-field-{i:02d}") + hpack_str("v" * 1000) for i in range(14))
    authority = f"{HOST}:{port}"
    blocks = [request_block("GET", p, authority, fields) for p in ("/health", "/markets")]
    asks = b"".join(frame(HEADERS, END_STREAM | END_HEADERS, 2 * i + 1, blocks[i % 2]) for i in range(16))
    start_fds = (proc_sample(pid) or (0, 0))[1]
    samples = [f"before {trace.at(trace.now())}, {start_fds} descriptors"]
    for n in range(1, rounds + 1):
        socks, whole = [], 0
        for _ in range(conns):
            try:
                r = h2_connect(port, wait_settings=False, own_settings=settings(HEADER_TABLE_SIZE=0))
            except OSError:
                continue
            whole += r.send(asks)
            socks.append(r.sock)
        time.sleep(1)
        for s in socks:
            s.close()
        # Until the server has let the connections go (at most 30 s), then 2 s more.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and (proc_sample(pid) or (0, 1 << 30))[1] > start_fds + 5:
            time.sleep(0.2)
        time.sleep(2)
        fds = (proc_sample(pid) or (0, "?"))[1]
        closed = trace.at(trace.now())
        # Memory the allocator gives back as it ages, once the clients have gone.
        time.sleep(30)
        samples.append(f"round {n} ({len(socks):,} connected, {whole:,} sent whole) {closed}, "
                       f"{fds} descriptors, 30 s later {trace.at(trace.now())}")
    print(f"(iii) {rounds} rounds of {conns:,} h2c connections, each with 16 GET /health and /markets "
          f"streams whose header lists are 14 fields of 1,000-byte values (about 14.5 KB), never read, "
          f"then closed: server RSS/budget once they were let go, and 30 s later: {'; '.join(samples)}")
    trace.stop()
