"""Answers held behind the client's windows or its slow reading (items 12, 20)."""

import struct
import sys
import time
import urllib.request

from .h2 import (DATA, END_HEADERS, END_STREAM, ERROR_NAMES, HEADERS, WINDOW_UPDATE, close_all,
                 frame, h2_connect, hpack_int, hpack_str, request_block, settings)
from .h2_streams import hold_ticks, pump
from .net import HOST, close_reset
from .text import closed_summary, resets_summary


def answers(port, conns, streams, path, window, hold, every):
    conns, streams, window, hold, every = int(conns), int(streams), int(window), float(hold), float(every)
    with urllib.request.urlopen(f"http://{HOST}:{port}{path}", timeout=30) as f:
        size = len(f.read())
    readers = [h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0, INITIAL_WINDOW_SIZE=window))
               for _ in range(conns)]
    keys = []
    block = request_block("GET", path, f"{HOST}:{port}")
    for r in readers:
        r.send(b"".join(frame(HEADERS, END_STREAM | END_HEADERS, 2 * i + 1, block) for i in range(streams)))
        keys += [(r, 2 * i + 1) for i in range(streams)]
    started = time.monotonic()
    pump(readers, 2)

    def nudge():
        for r in readers:
            r.send(frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 1)))

    alive = hold_ticks(readers, keys, hold, every, nudge)
    ended = sum(1 for r, s in keys if s in r.ended_at)
    received = sum(sum(r.data_bytes.values()) for r in readers)
    print(f"{conns} x {streams} GET {path} (an answer of {size / 1024:.0f} KB) with stream windows of "
          f"{window:,} and the connection's left at 65,535, one WINDOW_UPDATE(0, 1) per connection "
          f"every {every:.0f} s from 2 s on: answers open at {alive} (since 2 s); {ended} complete, "
          f"{received / 1024:.0f} KB received; {resets_summary(keys, started)}; "
          f"{closed_summary(readers, started)}")
    close_all(readers)


def slowreader(port, read_rate, mss, hold, every, piece, *stream_counts):
    """Per count of GET streams, one h2c connection for `hold` s. Its TCP segments are held to
    `mss` bytes as on a real network: loopback's 64 KB segments give the server a send buffer of
    megabytes, which would take in the answers whole however slowly the client reads."""
    port, read_rate, mss, piece = int(port), int(read_rate), int(mss), int(piece)
    hold, every = float(hold), float(every)
    with urllib.request.urlopen(f"http://{HOST}:{port}/metrics", timeout=30) as f:
        size = len(f.read())
    total = piece * max(1, int(hold / every))
    authority = f"{HOST}:{port}"
    post_fields = (hpack_int(31, 4, 0) + hpack_str("application/json")
                   + hpack_int(28, 4, 0) + hpack_str(str(total)))
    for count in map(int, stream_counts):
        # The client's windows are wide open: only its slow reading of the socket paces the server.
        r = h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0, INITIAL_WINDOW_SIZE=1 << 24),
                       connection_window=1 << 30, mss=mss)
        post = 2 * count + 1
        r.stream_window[post] = r.initial_window
        get_block = request_block("GET", "/metrics", authority)
        post_block = request_block("POST", "/metrics", authority, post_fields)
        r.send(b"".join(frame(HEADERS, END_STREAM | END_HEADERS, 2 * i + 1, get_block)
                        for i in range(count))
               + frame(HEADERS, END_HEADERS, post, post_block))
        gets = [(r, 2 * i + 1) for i in range(count)]
        started = time.monotonic()
        read = sent = 0
        allowance = 0.0
        last = started
        blocked_at = None
        while not r.closed and time.monotonic() - started < hold + 10:
            now = time.monotonic()
            allowance = min(allowance + read_rate * (now - last), read_rate)
            last = now
            got = r.poll(int(allowance))
            allowance -= got
            read += got
            due = min(total, piece * (1 + int((now - started) / every)))
            if sent < due and r.alive(post):
                n = min(due - sent, r.stream_window[post], r.conn_window, r.max_frame)
                if n > 0:
                    r.send(frame(DATA, END_STREAM if sent + n == total else 0, post, b" " * n))
                    r.stream_window[post] -= n
                    r.conn_window -= n
                    sent += n
                elif blocked_at is None:
                    blocked_at = now - started
            if not r.alive(post) and not any(r.alive(s) for _, s in gets):
                break
            time.sleep(0.05)
        secs = time.monotonic() - started
        if post in r.reset_at:
            code = r.reset_codes.get(post)
            outcome = f"reset {ERROR_NAMES.get(code, code)} at {r.reset_at[post] - started:.1f} s"
        elif post in r.statuses:
            at = r.ended_at.get(post)
            outcome = f"answered {r.statuses[post]}" + (f" at {at - started:.1f} s" if at else "")
        else:
            outcome = f"neither answered nor reset in {secs:.0f} s"
        ends = [r.ended_at[s] - started for _, s in gets if s in r.ended_at]
        window = f", its window spent at {blocked_at:.1f} s" if blocked_at is not None else ""
        print(f"{count} GET /metrics (an answer of {size / 1024:.1f} KB, {count * size / 1024:.0f} KB "
              f"in all) and one POST /metrics of {total:,} bytes, {piece:,} every {every:.0f} s, on one "
              f"h2c connection whose socket is read at {read_rate / 1000:.0f} KB/s (TCP segments of "
              f"{mss:,} bytes): the body {outcome} "
              f"(times as read), {sent:,} bytes of it sent{window}; answers complete {len(ends)}/{count}"
              + (f", the last at {max(ends):.1f} s" if ends else "")
              + f"; {read / 1024:.0f} KB read in {secs:.1f} s; {resets_summary(gets, started)}; "
              f"{closed_summary([r], started)}")
        sys.stdout.flush()
        close_reset(r.sock)
