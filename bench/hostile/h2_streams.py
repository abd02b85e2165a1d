"""Requests on h2c connections: request HEADERS, bodies sent as the server's windows
allow, reading the server's frames for a time, and holds that act on the streams at each tick."""

import select
import time

from .h2 import (DATA, END_HEADERS, END_STREAM, HEADERS, frame, hpack_int, hpack_str, request_block,
                 wide_open)
from .net import HOST, close_reset


FILLER = b"x" * 16384


def post_headers(readers, streams, path, body_bytes, first=0):
    """Sends the HEADERS of `streams` POST requests with that Content-Length (none when
    body_bytes is None) on each connection, stream ids from the `first`-th on; returns the bodies'
    bytes still to send by (reader, stream)."""
    remaining = {}
    for r in readers:
        authority = f"{HOST}:{r.sock.getpeername()[1]}"
        extra = hpack_int(31, 4, 0) + hpack_str("application/json")
        if body_bytes is not None:
            extra += hpack_int(28, 4, 0) + hpack_str(str(body_bytes))
        for i in range(first, first + streams):
            stream = 2 * i + 1
            r.stream_window[stream] = r.initial_window
            remaining[(r, stream)] = body_bytes or 0
            r.send(frame(HEADERS, END_HEADERS, stream, request_block("POST", path, authority, extra)))
    return remaining


def send_bodies(remaining, stall, bound, content=None, end_stream=False):
    """Sends the bodies as the server's windows allow, a frame of at most 16 KB per stream in turn,
    until each is sent or cut off (stream reset, connection closed), nothing moved for `stall` s,
    or `bound` s passed. remaining maps (reader, stream) to the bytes still to send and is kept
    up to date; content maps a key to its whole body (default: filler); with end_stream a body's
    last frame ends its stream. Returns the bytes sent."""
    readers = list(dict.fromkeys(r for r, _ in remaining))
    streams_of = {r: [s for q, s in remaining if q is r] for r in readers}
    sent = 0
    started = last_progress = time.monotonic()
    while time.monotonic() - last_progress < stall and time.monotonic() - started < bound:
        moved = False
        for r in readers:
            r.poll()
            if r.closed:
                continue
            for stream in streams_of[r]:
                key = (r, stream)
                left = remaining[key]
                if stream in r.reset_streams or left == 0:
                    continue
                n = min(r.stream_window[stream], r.conn_window, left, r.max_frame, len(FILLER))
                if n <= 0:
                    continue
                body = content.get(key) if content else None
                piece = FILLER[:n] if body is None else body[len(body) - left : len(body) - left + n]
                if not r.send(frame(DATA, END_STREAM if end_stream and n == left else 0, stream, piece)):
                    break
                r.stream_window[stream] -= n
                r.conn_window -= n
                remaining[key] -= n
                sent += n
                moved = True
        if moved:
            last_progress = time.monotonic()
        elif all(v == 0 or k[0].closed or k[1] in k[0].reset_streams for k, v in remaining.items()):
            break
        else:
            # Wait for the server's next WINDOW_UPDATE.
            if not wait_readable(readers, 0.1):
                break
    return sent


def wait_readable(readers, seconds):
    """Waits up to `seconds` for a frame on any open connection; False if none is open."""
    poller = select.poll()
    count = 0
    for r in readers:
        if not r.closed:
            poller.register(r.sock, select.POLLIN)
            count += 1
    if count:
        poller.poll(seconds * 1000)
    return count > 0


def pump(readers, seconds, done=None, tick=0.1):
    """Reads the server's frames for `seconds`, or until done() holds or every connection closed,
    polling at least every `tick` s."""
    deadline = time.monotonic() + seconds
    while True:
        for r in readers:
            r.poll()
        left = deadline - time.monotonic()
        if left <= 0 or (done and done()) or not wait_readable(readers, min(left, tick)):
            return


def pump_until(readers, at):
    """pump() until the monotonic time `at`, waiting it out when every connection closed before."""
    pump(readers, at - time.monotonic())
    time.sleep(max(0.0, at - time.monotonic()))


def hold_ticks(readers, keys, hold, every, action, sample_every=None):
    """Holds the connections for `hold` s, calling action() at 0 s and every `every` s after, and
    returns how many of the streams `keys` were open at each of those times (or only at the first
    tick of every `sample_every` s) and at the end."""
    started = time.monotonic()
    samples = []
    tick = 0.0
    next_sample = 0.0
    while True:
        pump(readers, tick - (time.monotonic() - started))
        if tick >= next_sample or tick >= hold:
            samples.append(f"{tick:.0f} s: {sum(1 for r, s in keys if r.alive(s))}")
            next_sample += sample_every or every
        if tick >= hold:
            return ", ".join(samples)
        action()
        tick = min(tick + every, hold)


def hold_trickling(readers, keys, hold, every):
    """hold_ticks sending one DATA byte on each open stream of `keys` at every tick."""

    def trickle():
        for r, stream in keys:
            if r.alive(stream):
                r.send(frame(DATA, 0, stream, b" "))

    return hold_ticks(readers, keys, hold, every, trickle)


def windowed_trickle(keys, piece, held_back):
    """An action for hold_ticks: `piece` DATA bytes on each open stream of `keys` that has the
    window for them; held_back[0] counts the pieces that flow control held back."""

    def trickle():
        for r, stream in keys:
            if not r.alive(stream):
                continue
            if min(r.stream_window[stream], r.conn_window) < piece:
                held_back[0] += 1
                continue
            r.send(frame(DATA, 0, stream, b" " * piece))
            r.stream_window[stream] -= piece
            r.conn_window -= piece

    return trickle


def h2_gets(r, path, count):
    """`count` GET `path` streams at once on the connection, after those it has: their keys."""
    first = getattr(r, "next_index", 0)
    r.next_index = first + count
    block = request_block("GET", path, f"{HOST}:{r.sock.getpeername()[1]}")
    ids = [2 * i + 1 for i in range(first, first + count)]
    r.send(b"".join(frame(HEADERS, END_STREAM | END_HEADERS, s, block) for s in ids))
    return [(r, s) for s in ids]


def h2_posts(r, path, body, count, bound=30):
    """`count` POST `path` with `body` at once on the connection, after those it has, the bodies
    sent as the server's windows allow for at most `bound` s: the bytes left to send by key."""
    first = getattr(r, "next_index", 0)
    r.next_index = first + count
    remaining = post_headers([r], count, path, len(body), first=first)
    send_bodies(remaining, bound, bound, {key: body for key in remaining}, end_stream=True)
    return remaining


def slow_gets(readers, path, streams, rate):
    """`streams` GET `path` on each connection, each read at `rate` bytes/s: their keys."""
    keys = []
    for r in readers:
        for key in h2_gets(r, path, streams):
            r.read_at(key[1], rate)
            keys.append(key)
    return keys


def h2_get(port, path, timeout):
    """One GET over a fresh h2c connection with wide-open windows: its status, None when the
    stream was reset or the connection closed first; raises TimeoutError past `timeout` s."""
    deadline = time.monotonic() + timeout
    r = wide_open(port)
    try:
        ((_, stream),) = h2_gets(r, path, 1)
        pump([r], deadline - time.monotonic(), lambda: not r.alive(stream), tick=0.05)
        if stream in r.ended_at:
            return r.statuses.get(stream)
        if r.alive(stream):
            raise TimeoutError
        return None
    finally:
        close_reset(r.sock)


def send_ready(remaining, content):
    """Sends what the server's windows and the sockets' buffers take of the bodies now, without
    waiting; the last frame of a body ends its stream. remaining and content as for
    send_bodies()."""
    for (r, stream), left in remaining.items():
        body = content[(r, stream)]
        while left and r.alive(stream):
            n = min(r.stream_window[stream], r.conn_window, left, r.max_frame)
            if n <= 0 or not select.select([], [r.sock], [], 0)[1]:
                break
            piece = body[len(body) - left : len(body) - left + n]
            if not r.send(frame(DATA, END_STREAM if n == left else 0, stream, piece)):
                break
            r.stream_window[stream] -= n
            r.conn_window -= n
            left -= n
        remaining[(r, stream)] = left


def h2_post_start(r, path, body):
    """The HEADERS of one POST `path` on the connection, after the streams it has: the body's
    bytes left to send by key, and the body by key (for send_bodies)."""
    first = getattr(r, "next_index", 0)
    r.next_index = first + 1
    remaining = post_headers([r], 1, path, len(body), first=first)
    return remaining, {key: body for key in remaining}
