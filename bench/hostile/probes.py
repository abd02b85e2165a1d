"""Honest clients and probers in threads: POST /swap and GET probes once a period,
and the honest requests of each kind with their outcomes and latencies."""

import collections
import socket
import statistics
import threading
import time

from .h1 import get, h1_get, post_h1, post_head, read_answer
from .h2 import (END_HEADERS, ERROR_NAMES, HEADERS, frame, h2_connect, hpack_int, hpack_str,
                 request_block, settings)
from .h2_streams import h2_get, post_headers, pump, send_bodies
from .net import HOST, close_reset
from .payloads import LARGE_PATH, large_body, many_mints_body, swap_body
from .text import counts_text, latency_text, secs_text


def swap_probe_h1(port, body, timeout, fields=()):
    """POST /swap on a fresh HTTP/1.1 connection, with the extra header `fields` (name, value)."""
    head = (f"POST /swap HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n"
            + "".join(f"{n}: {v}\r\n" for n, v in fields) + "\r\n").encode()
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(head + body)
        return str(read_answer(s)[0])


def swap_probe_h2(port, body, timeout, fields=()):
    """POST /swap on a fresh h2c connection, with the extra header `fields` (name, value): the
    status, the reset's error code, "closed" or "no answer"."""
    r = h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0))
    try:
        if fields:
            extra = (hpack_int(31, 4, 0) + hpack_str("application/json") + hpack_int(28, 4, 0)
                     + hpack_str(str(len(body))) + b"".join(b"\x00" + hpack_str(n) + hpack_str(v)
                                                           for n, v in fields))
            r.send(frame(HEADERS, END_HEADERS, 1,
                         request_block("POST", "/swap", f"{HOST}:{port}", extra)))
            r.stream_window[1] = r.initial_window
            remaining = {(r, 1): len(body)}
        else:
            remaining = post_headers([r], 1, "/swap", len(body))
        send_bodies(remaining, timeout, timeout, {key: body for key in remaining}, end_stream=True)
        pump([r], timeout, lambda: 1 in r.statuses or not r.alive(1))
        if 1 in r.statuses:
            return str(r.statuses[1])
        if 1 in r.reset_codes:
            return ERROR_NAMES.get(r.reset_codes[1], str(r.reset_codes[1]))
        return "closed" if r.closed else "no answer"
    finally:
        close_reset(r.sock)


class SwapProber:
    """POST /swap once a second over HTTP/1.1 and once over h2c, each on a fresh connection, the
    outcomes (status, reset code, "closed", "no answer" or the error) counted under the phase in
    which the probe was sent."""

    def __init__(self, port, body, timeout=10, sends=None):
        self.port, self.body, self.timeout = port, body, timeout
        self.sends = sends or (("HTTP/1.1", swap_probe_h1), ("h2c", swap_probe_h2))
        self.phase = "before"
        self.outcomes = collections.Counter()  # (phase, protocol, outcome)
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.probes = []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def probe(self, phase, protocol, send):
        try:
            outcome = send(self.port, self.body, self.timeout)
        except (OSError, ValueError) as e:
            outcome = e.__class__.__name__
        with self.lock:
            self.outcomes[(phase, protocol, outcome)] += 1

    def run(self):
        # Half a second off the whole seconds at which the phases change, so that a probe does not
        # race the change.
        next_at = time.monotonic() + 0.5
        while not self.done.wait(max(0.0, next_at - time.monotonic())):
            for protocol, send in self.sends:
                t = threading.Thread(target=self.probe, args=(self.phase, protocol, send), daemon=True)
                t.start()
                self.probes.append(t)
            next_at += 1

    def stop(self):
        """Sends no more probes and waits for the answers of those sent."""
        self.done.set()
        self.thread.join()
        for t in self.probes:
            t.join(3 * self.timeout)

    def summary(self, phase):
        parts, ok, total = [], 0, 0
        for protocol, _ in self.sends:
            counts = {o: n for (p, q, o), n in self.outcomes.items() if p == phase and q == protocol}
            listed = ", ".join(f"{o}: {n}" for o, n in sorted(counts.items()))
            parts.append(f"{protocol} {listed or 'none'}")
            ok += counts.get("200", 0)
            total += sum(counts.values())
        share = f" ({ok}/{total} answered 200, {100 * ok / total:.0f} %)" if total else ""
        return "; ".join(parts) + share


class QuoteProber:
    """GET `path` on a fresh HTTP/1.1 connection every `every` s, in a thread until stop(): the
    latencies of the answers 200, and the probes that failed (no answer within `timeout` s, or
    another status)."""

    def __init__(self, port, path, every, timeout=10):
        self.port, self.path, self.every, self.timeout = port, path, every, timeout
        self.latencies, self.failed = [], 0
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def probe(self):
        try:
            status, secs = get(self.port, self.path, self.timeout)
            ok = status == 200
        except (OSError, ValueError, IndexError):
            ok = False
        with self.lock:
            if ok:
                self.latencies.append(secs)
            else:
                self.failed += 1

    def run(self):
        probes = []
        next_at = time.monotonic()
        while not self.done.wait(max(0.0, next_at - time.monotonic())):
            t = threading.Thread(target=self.probe, daemon=True)
            t.start()
            probes.append(t)
            next_at += self.every
        for t in probes:
            t.join(self.timeout + 1)

    def stop(self):
        self.done.set()
        self.thread.join(3 * self.timeout)

    def summary(self):
        lat = sorted(self.latencies)
        if not lat:
            return f"0 answered 200, {self.failed} failed"
        p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))]
        return (f"{len(lat)} answered 200, median {statistics.median(lat) * 1000:.0f} ms, p99 "
                f"{p99 * 1000:.0f} ms, max {lat[-1] * 1000:.0f} ms, {self.failed} failed")


class Honest:
    """Honest clients in threads: every `every` s one request of each kind (or, in_turn, of the
    next kind), each on a fresh connection, `count` times (None: until stop()). A kind is (name,
    send); send(timeout) returns the answer's status (None: cut without one) or raises."""

    def __init__(self, kinds, every, timeout=30, count=None, in_turn=False):
        self.kinds, self.every, self.timeout = kinds, every, timeout
        self.count, self.in_turn = count, in_turn
        self.results = {name: [] for name, _ in kinds}  # (outcome, seconds, ended at since start)
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.probes = []
        self.started = time.monotonic()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def probe(self, name, send):
        started = time.monotonic()
        try:
            status = send(self.timeout)
            outcome = "cut" if status is None else str(status)
        except (TimeoutError, socket.timeout):
            outcome = "no answer"
        except (OSError, ValueError, IndexError):
            outcome = "cut"
        with self.lock:
            now = time.monotonic()
            self.results[name].append((outcome, now - started, now - self.started))

    def run(self):
        ticks = 0
        next_at = time.monotonic()
        while not self.done.wait(max(0.0, next_at - time.monotonic())):
            if self.count is not None and ticks >= self.count:
                break
            kinds = [self.kinds[ticks % len(self.kinds)]] if self.in_turn else self.kinds
            for name, send in kinds:
                t = threading.Thread(target=self.probe, args=(name, send), daemon=True)
                t.start()
                self.probes.append(t)
            ticks += 1
            next_at += self.every

    def wait(self):
        """Waits until the requests were all sent (with count) and answered or timed out."""
        self.thread.join()
        for t in self.probes:
            t.join(self.timeout + 10)

    def stop(self):
        self.done.set()
        self.wait()

    def summary(self, name, within=None, by=None):
        """The outcomes and times of a kind; with `within`, how many were answered 200 within that
        many seconds; with `by`, how many were answered 200 by that many seconds from the start."""
        results = self.results[name]
        outcomes = collections.Counter(o for o, _, _ in results)
        times = [t for outcome, t, _ in results if outcome not in ("cut", "no answer")]
        text = (f"{name} x{len(results)}: "
                f"{counts_text(outcomes).replace('no answer', f'no answer in {self.timeout:.0f} s')}"
                f"; answered in {latency_text(times)}")
        if within is not None:
            quick = sum(1 for outcome, t, _ in results if outcome == "200" and t <= within)
            text += f"; 200 within {within:g} s: {quick}/{len(results)}"
        if by is not None:
            early = sum(1 for outcome, _, at in results if outcome == "200" and at <= by)
            text += f"; 200 by {by:g} s from the start: {early}"
        return text

    def summaries(self, within=None, by=None):
        return "; ".join(self.summary(name, within, by) for name, _ in self.kinds)

    def each(self):
        """Every request's outcome and time, by kind, with when it was sent (since the start)."""
        return "; ".join(
            f"{name}: " + (", ".join(f"{o} in {secs_text(t)} (sent at {at - t:.0f} s)"
                                     for o, t, at in sorted(results, key=lambda x: x[2] - x[1]))
                           or "none")
            for name, results in self.results.items())


def honest_kinds(port, quote_path, names):
    """The honest requests by name, of those used by items 36-45, in the order of `names`."""
    list_body, _ = many_mints_body(quote_path, 300_000)
    list_head = post_head(port, LARGE_PATH, len(list_body))
    large = large_body(quote_path)[0] if "12 MiB requests" in names else b""
    large_head = post_head(port, LARGE_PATH, len(large))
    swap = swap_body(port, quote_path) if any("swap" in n for n in names) else b""
    # JSON white space after the opening brace up to 5,000 bytes.
    padded = swap[:1] + b" " * max(0, 5000 - len(swap)) + swap[1:]
    kinds = {
        "GET /markets HTTP/1.1": lambda t: h1_get(port, "/markets", t),
        "GET /markets h2c": lambda t: h2_get(port, "/markets", t),
        "GET /tokens": lambda t: h1_get(port, "/tokens", t),
        "300 KB lists": lambda t: post_h1(port, list_head, list_body, t)[0],
        f"POST /swap ({len(swap):,} B)": lambda t: int(swap_probe_h1(port, swap, t)),
        f"POST /swap padded to {len(padded):,} B": lambda t: int(swap_probe_h1(port, padded, t)),
        "GET /quote HTTP/1.1": lambda t: h1_get(port, quote_path, t),
        "GET /quote h2c": lambda t: h2_get(port, quote_path, t),
        "12 MiB requests": lambda t: post_h1(port, large_head, large, t)[0],
    }
    # In the order of `names`.
    return [(name, kinds[name]) for n in names for name in kinds if name.startswith(n)]


def honest_overall(honest, within):
    results = [x for name in honest.results for x in honest.results[name]]
    times = [t for outcome, t, _ in results if outcome not in ("cut", "no answer")]
    quick = sum(1 for outcome, t, _ in results if outcome == "200" and t <= within)
    return (f"200 within {within:g} s {quick}/{len(results)} ({100 * quick / max(1, len(results)):.0f} %), "
            f"answered in {latency_text(times)}")
