"""Request bodies held open or trickled (items 5, 10, 11, 13, 16, 19): bodies without
their end, uploads side by side, POST /swap bursts, uploads holding the request budget."""

import collections
import json
import os
import select
import socket
import sys
import threading
import time
import urllib.parse

from .h1 import H1Conn, h1_pump, upload
from .h2 import ERROR_NAMES, close_all, h2_connect, merge_summaries, settings
from .h2_streams import hold_trickling, post_headers, pump, send_bodies
from .measure import RssSampler
from .net import HOST, close_reset
from .payloads import json_body, swap_body
from .probes import SwapProber
from .text import closed_summary, h1_outcomes, resets_summary, statuses_summary, times_summary


def bodies(port, conns, streams, body_bytes, hold):
    conns, streams, body_bytes, hold = int(conns), int(streams), int(body_bytes), float(hold)
    readers = [h2_connect(port) for _ in range(conns)]
    remaining = post_headers(readers, streams, "/swap", body_bytes)
    started = time.monotonic()
    # Send while the server's windows allow, until every body is sent short of its end or
    # nothing moved for 2 s (at most 90 s).
    sent = send_bodies(remaining, 2, 90)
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


def h1trickle(port, conns, sent_bytes, total, hold, every, path):
    conns, sent_bytes, total = int(conns), int(sent_bytes), int(total)
    hold, every = float(hold), float(every)
    head = (f"POST {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {total}\r\n\r\n").encode()
    piece = memoryview(b" " * (1 << 20))
    conn = [{"sock": None, "sent_at": None, "closed_at": None, "status": None, "data": b""}
            for _ in range(conns)]
    started = time.monotonic()

    def send_bulk(c):
        try:
            c["sock"] = socket.create_connection((HOST, port), timeout=20)
            c["sock"].sendall(head)
            left = sent_bytes
            while left:
                n = min(left, len(piece))
                c["sock"].sendall(piece[:n])
                left -= n
            c["sent_at"] = time.monotonic()
        except OSError:
            c["closed_at"] = time.monotonic()

    threads = [threading.Thread(target=send_bulk, args=(c,), daemon=True) for c in conn]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(0.0, started + 120 - time.monotonic()))
    bulk_secs = time.monotonic() - started
    poller = select.poll()
    by_fd = {}
    for c in conn:
        if c["sock"] is not None:
            c["sock"].setblocking(False)
            poller.register(c["sock"], select.POLLIN)
            by_fd[c["sock"].fileno()] = c

    def read(c):
        try:
            while True:
                chunk = c["sock"].recv(65536)
                if not chunk:
                    break
                c["data"] = (c["data"] + chunk)[:64]
        except BlockingIOError:
            return
        except OSError:
            pass
        if c["closed_at"] is None:
            c["closed_at"] = time.monotonic()
        poller.unregister(c["sock"])

    # Answers (and closes) that came while the bulk was sent.
    for c in by_fd.values():
        read(c)
    hold_started = time.monotonic()
    next_tick = hold_started
    while time.monotonic() < hold_started + hold:
        if time.monotonic() >= next_tick:
            for c in by_fd.values():
                if c["closed_at"] is None:
                    try:
                        c["sock"].send(b" ")
                    except OSError:
                        read(c)
            next_tick += every
        left = min(next_tick, hold_started + hold) - time.monotonic()
        for fd, _ in poller.poll(max(0.0, left) * 1000):
            read(by_fd[fd])
    for c in conn:
        if c["data"].startswith(b"HTTP/1.1 "):
            c["status"] = int(c["data"][9:12])
    whole = [c for c in conn if c["sent_at"] is not None]
    cut = [c["closed_at"] - started for c in conn if c["sent_at"] is None]
    later = [c["closed_at"] - hold_started for c in whole if c["closed_at"] is not None]
    statuses = collections.Counter(c["status"] for c in conn if c["status"] is not None)
    print(f"{conns} HTTP/1.1 POST {path} with {total:,} body bytes announced: {sent_bytes:,} sent "
          f"whole on {len(whole)} in {bulk_secs:.1f} s, cut off on {len(cut)} "
          f"(at {times_summary(cut)} since the start); then one byte every {every:.0f} s for {hold:.0f} s: "
          f"closed by the server {len(later)}/{len(whole)} at {times_summary(later)}; answers "
          + (", ".join(f"{k}: {v}" for k, v in sorted(statuses.items())) or "none"))
    for c in conn:
        if c["sock"] is not None:
            close_reset(c["sock"])


def h2trickle(port, conns, streams, sent_bytes, total, hold, every, path):
    conns, streams, sent_bytes, total = int(conns), int(streams), int(sent_bytes), int(total)
    hold, every = float(hold), float(every)
    readers = [h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0)) for _ in range(conns)]
    remaining = post_headers(readers, streams, path, total)
    for key in remaining:
        remaining[key] = sent_bytes
    started = time.monotonic()
    sent = send_bodies(remaining, 5, 120)
    bulk_secs = time.monotonic() - started
    keys = list(remaining)
    whole = sum(1 for key in keys if remaining[key] == 0)
    alive = hold_trickling(readers, keys, hold, every)
    print(f"{conns} x {streams} h2c POST {path} with {total:,} body bytes announced: {sent / 1e6:.0f} MB "
          f"sent in {bulk_secs:.1f} s, {sent_bytes:,} on {whole}/{len(keys)} streams; then one DATA "
          f"byte per open stream every {every:.0f} s for {hold:.0f} s: streams open at {alive}; times "
          f"since the first byte: {resets_summary(keys, started)}; answers {statuses_summary(keys)}; "
          f"{closed_summary(readers, started)}")
    close_all(readers)


def uploads(port, bound, *groups):
    bound = float(bound)
    for group in groups:
        count, size, path = group.split(":", 2)
        count, size = int(count), int(size)
        r = h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0))
        remaining = post_headers([r], count, path, size)
        body = json_body(size)
        started = time.monotonic()
        send_bodies(remaining, bound, bound, {key: body for key in remaining}, end_stream=True)
        keys = list(remaining)
        pump([r], bound - (time.monotonic() - started), lambda: not any(r.alive(s) for _, s in keys))
        outcomes = []
        for _, stream in keys:
            sent = f"{(size - remaining[(r, stream)]) / 1e6:.1f} MB sent"
            if stream in r.statuses:
                outcomes.append(f"{r.statuses[stream]} at {r.ended_at.get(stream, time.monotonic()) - started:.1f} s")
            elif stream in r.reset_at:
                code = r.reset_codes.get(stream)
                outcomes.append(f"reset {ERROR_NAMES.get(code, code)} at "
                                f"{r.reset_at[stream] - started:.1f} s ({sent})")
            else:
                outcomes.append(f"no answer in {bound:.0f} s ({sent})")
        state = "closed by the server" if r.closed else "open"
        print(f"{count} x {size:,} bytes to POST {path} side by side on one h2c connection: "
              + "; ".join(outcomes) + f" (connection {state}).")
        close_reset(r.sock)


def node_connections(pid, node_port):
    """The server's TCP connections to the node's port (established or opening): local ports."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
    except OSError:
        return set()
    ports = set()
    for table in ("tcp", "tcp6"):
        try:
            with open(f"/proc/{pid}/net/{table}") as f:
                lines = f.readlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if (len(fields) > 9 and fields[9] in inodes and fields[3] in ("01", "02")
                    and int(fields[2].rsplit(":", 1)[1], 16) == node_port):
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def swapburst(port, node_port, pid, conns, streams, quote_path):
    port, node_port, pid, conns, streams = int(port), int(node_port), int(pid), int(conns), int(streams)
    body = swap_body(port, quote_path)
    before = len(node_connections(pid, node_port))
    peak = [0, 0.0]
    seen = set()
    stop = threading.Event()
    started = time.monotonic()

    def sample():
        while not stop.is_set():
            ports = node_connections(pid, node_port)
            seen.update(ports)
            if len(ports) > peak[0]:
                peak[:] = [len(ports), time.monotonic() - started]
            stop.wait(0.05)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    readers = [h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0), connection_window=1 << 24)
               for _ in range(conns)]
    remaining = post_headers(readers, streams, "/swap", len(body))
    send_bodies(remaining, 10, 60, {key: body for key in remaining}, end_stream=True)
    keys = list(remaining)
    pump(readers, 90 - (time.monotonic() - started), lambda: not any(r.alive(s) for r, s in keys))
    secs = time.monotonic() - started
    stop.set()
    sampler.join()
    times = [r.ended_at[s] - started for r, s in keys if s in r.ended_at]
    open_left = sum(1 for r, s in keys if r.alive(s))
    print(f"{conns} x {streams} POST /swap ({len(body):,}-byte body around a quote of the test market) "
          f"over {secs:.1f} s: answers {statuses_summary(keys)}, done at {times_summary(times)}; "
          f"{open_left} unanswered; {resets_summary(keys, started)}; the server's connections to the "
          f"node (port {node_port}): {before} before, peak {peak[0]} at once at {peak[1]:.1f} s, "
          f"{len(seen)} distinct; {closed_summary(readers, started)}")
    close_all(readers)


def budgethold(port, pid, holders, declared, hold, lead, quote_path, *parts):
    """Each of `parts` is the body bytes a holder sends at once; a holder that sends none is
    reopened whenever the server closes it."""
    port, pid, holders, declared = int(port), int(pid), int(holders), int(declared)
    hold, lead = float(hold), float(lead)
    path = "/quote-multiple-output-mints"
    body = swap_body(port, quote_path)
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(quote_path).query)
    request = json.dumps({"inputMint": query["inputMint"][0], "outputMints": [query["outputMint"][0]],
                          "amount": query["amount"][0]}).encode()
    big = 12_000_000
    big_body = request + b" " * (big - len(request))
    head = (f"POST {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {declared}\r\n\r\n").encode()
    every = 0.2
    piece = 60  # every 0.2 s: 300 bytes/s
    for label, sent in zip("abcdefgh", map(int, parts)):
        memory = RssSampler(pid)
        prober = SwapProber(port, body)
        time.sleep(lead)
        prober.phase = "while held"
        opened = []

        def open_holder():
            try:
                c = H1Conn(port)
            except OSError:
                return None
            c.queue(head, filler=sent)
            opened.append(c)
            return c

        live = [open_holder() for _ in range(holders)]
        started = time.monotonic()
        tick = 0.0
        while tick < hold:
            for i, c in enumerate(live):
                if (c is None or c.closed_at is not None) and sent == 0:
                    live[i] = open_holder()
                elif sent and c is not None and c.closed_at is None and c.idle():
                    c.queue(filler=piece)
            tick += every
            h1_pump([c for c in live if c is not None], started + tick - time.monotonic())
        bulk_done = sum(1 for c in opened if c.filler == 0 and not c.out)
        held = sum(1 for c in live if c is not None and c.closed_at is None)
        prober.phase = "after"
        for c in opened:
            close_reset(c.sock)
        time.sleep(1)
        big_outcome, big_secs = upload(port, path, big_body, 60)
        prober.stop()
        before, peak, after = memory.stop()
        what = ("heads alone, each reopened when the server closes it" if sent == 0 else
                f"{sent:,} body bytes at once, then {piece / every:.0f} bytes/s")
        print(f"({label}) {holders} HTTP/1.1 POST {path} declaring {declared:,} body bytes, {what}, "
              f"held {hold:.0f} s: {len(opened):,} connections opened"
              + (f", the first {sent:,} bytes sent on {bulk_done:,}" if sent else "")
              + f"; since the hold began: {h1_outcomes(opened, started)}; open at the end "
              f"{held}. POST /swap probes before the holders ({lead:.0f} s): "
              f"{prober.summary('before')}. While they held: {prober.summary('while held')}. After "
              f"they left, {big:,} bytes to POST {path}: {big_outcome} in {big_secs:.1f} s. Server RSS "
              f"MB before/peak/after {before:.0f}/{peak:.0f}/{after:.0f}")
        sys.stdout.flush()
