"""Floods of connections and of streams (items 2, 3, 8, 14, 15): connect-then-close,
slow heads and idle connections, streams reset right after their HEADERS, idle descriptors."""

import collections
import errno
import json
import os
import selectors
import socket
import struct
import time
import urllib.request

from .h1 import read_answer
from .h2 import (CANCEL, END_HEADERS, END_STREAM, HEADERS, RST_STREAM, close_all, frame, h2_connect,
                 merge_summaries, request_block, settings)
from .h2_streams import pump, wait_readable
from .measure import cpu_seconds, settle
from .net import HOST, close_reset, raise_descriptor_limit
from .text import statuses_summary, times_summary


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


def reset_burst(port, conns, streams, path):
    """Opens `conns` fresh connections, each sending `streams` GET streams reset right after their
    HEADERS in one write; returns the connections and the seconds the sending took."""
    block = request_block("GET", path, f"{HOST}:{port}")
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
    return readers, time.monotonic() - started


def resets(port, conns, streams, path):
    conns, streams = int(conns), int(streams)
    readers, send_secs = reset_burst(port, conns, streams, path)
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        time.sleep(0.1)
        for r in readers:
            r.poll()
    print(f"{conns * streams} GET streams over {conns} connections, each reset after its HEADERS, "
          f"sent in {send_secs:.2f} s; server sent {merge_summaries(readers)}")
    close_all(readers)


def answered(port, conns, streams, path, in_flight=100):
    """`conns` connections each asking `streams` GETs, at most `in_flight` at once; the statuses."""
    block = request_block("GET", path, f"{HOST}:{port}")
    readers = [h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0, INITIAL_WINDOW_SIZE=1 << 24),
                          connection_window=1 << 30) for _ in range(conns)]
    asked = {r: 0 for r in readers}
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        busy = False
        for r in readers:
            r.poll()
            if r.closed:
                continue
            done = len(r.ended_at.keys() | r.reset_streams)
            if done < streams:
                busy = True
            more = min(streams - asked[r], in_flight - (asked[r] - done))
            if more > 0:
                r.send(b"".join(frame(HEADERS, END_STREAM | END_HEADERS, 2 * (asked[r] + i) + 1, block)
                                for i in range(more)))
                asked[r] += more
        if not busy or not wait_readable(readers, 0.05):
            break
    keys = [(r, 2 * i + 1) for r in readers for i in range(asked[r])]
    close_all(readers)
    return statuses_summary(keys), sum(1 for r, s in keys if s in r.statuses)


def endpoint_status_count(metrics_port, endpoint, status):
    """(count, seconds in total) of the answers of that endpoint and status in /metrics."""
    with urllib.request.urlopen(f"http://{HOST}:{metrics_port}/metrics", timeout=30) as f:
        text = f.read().decode()
    count = total = 0.0
    labels = (f'endpoint="{endpoint}"', f'status="{status}"')
    for line in text.splitlines():
        if all(label in line for label in labels):
            if line.startswith("http_requests_duration_seconds_count{"):
                count += float(line.rsplit(" ", 1)[1])
            elif line.startswith("http_requests_duration_seconds_sum{"):
                total += float(line.rsplit(" ", 1)[1])
    return count, total


def resetcpu(port, metrics_port, pid, conns, streams, path):
    conns, streams, pid = int(conns), int(streams), int(pid)
    endpoint = path.split("?")[0]
    before = cpu_seconds(pid)
    time.sleep(3)
    idle_rate = (cpu_seconds(pid) - before) / 3
    answered(port, 1, 500, path)  # warm-up
    settle(pid, idle_rate)

    def phase(run):
        before, started = cpu_seconds(pid), time.monotonic()
        result = run()
        settle(pid, idle_rate)
        return result, cpu_seconds(pid) - before, time.monotonic() - started

    (statuses, _), answered_cpu, answered_secs = phase(lambda: answered(port, conns, streams, path))
    before_499 = endpoint_status_count(metrics_port, endpoint, 499)

    def storm():
        readers, send_secs = reset_burst(port, conns, streams, path)
        pump(readers, 2)
        summary = merge_summaries(readers)
        close_all(readers)
        return send_secs, summary

    (send_secs, summary), reset_cpu, reset_secs = phase(storm)
    after_499 = endpoint_status_count(metrics_port, endpoint, 499)
    count_499 = after_499[0] - before_499[0]
    mean_499 = (after_499[1] - before_499[1]) / count_499 * 1000 if count_499 else 0
    print(f"server CPU for {conns} x {streams} GET {endpoint}: {reset_cpu:.2f} s when each stream is reset "
          f"right after its HEADERS (sent in {send_secs * 1000:.0f} ms, CPU counted over {reset_secs:.0f} s; "
          f"server sent {summary}; 499s counted {count_499:.0f}, mean {mean_499:.1f} ms), against "
          f"{answered_cpu:.2f} s when answered over {conns} connections, 100 in flight each "
          f"(CPU counted over {answered_secs:.0f} s; answers {statuses}); idle {idle_rate:.3f} s/s")


def fdflood_part(port, count, open_until, hold_until, batch=200):
    """One process's share of the flood: returns its counts."""
    sel = selectors.DefaultSelector()
    result = {"connected": 0, "unanswered": 0, "failed": {}, "closed_at_once": 0, "closed_later": [],
              "got_bytes": 0, "open_at_end": 0}
    connecting = 0
    opened = 0

    def closed(s, since):
        sel.unregister(s)
        close_reset(s)
        age = time.monotonic() - since
        if age < 2:
            result["closed_at_once"] += 1
        else:
            result["closed_later"].append(round(age, 1))

    while time.monotonic() < hold_until:
        if opened < count and connecting == 0 and time.monotonic() < open_until:
            for _ in range(min(batch, count - opened)):
                opened += 1
                try:
                    s = socket.socket()
                    s.setblocking(False)
                    err = s.connect_ex((HOST, port))
                except OSError as e:
                    name = errno.errorcode.get(e.errno, str(e.errno))
                    result["failed"][name] = result["failed"].get(name, 0) + 1
                    break
                if err not in (0, errno.EINPROGRESS):
                    name = errno.errorcode.get(err, str(err))
                    result["failed"][name] = result["failed"].get(name, 0) + 1
                    s.close()
                    continue
                sel.register(s, selectors.EVENT_WRITE, ["connecting", time.monotonic()])
                connecting += 1
        if connecting and time.monotonic() >= open_until:
            # Connects that the server has not completed by the end of the opening phase.
            for key in list(sel.get_map().values()):
                if key.data[0] == "connecting":
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
                    result["unanswered"] += 1
            connecting = 0
        for key, _ in sel.select(0.1):
            s, state = key.fileobj, key.data
            if state[0] == "connecting":
                connecting -= 1
                err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if err:
                    name = errno.errorcode.get(err, str(err))
                    result["failed"][name] = result["failed"].get(name, 0) + 1
                    sel.unregister(s)
                    s.close()
                else:
                    result["connected"] += 1
                    sel.modify(s, selectors.EVENT_READ, ["open", time.monotonic(), False])
                continue
            try:
                chunk = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                chunk = b""
            if chunk:
                if not state[2]:
                    state[2] = True
                    result["got_bytes"] += 1
            else:
                closed(s, state[1])
    for key in list(sel.get_map().values()):
        if key.data[0] == "open":
            result["open_at_end"] += 1
        close_reset(key.fileobj)
    return result


def fdflood(port, procs, per_proc, hold, pid=None):
    port, procs, per_proc, hold = int(port), int(procs), int(per_proc), float(hold)
    hard = raise_descriptor_limit()
    per_proc = min(per_proc, hard - 100)
    server_limit = "?"
    if pid:
        try:
            with open(f"/proc/{pid}/limits") as f:
                server_limit = next(line.split()[3] for line in f if line.startswith("Max open files"))
        except (OSError, StopIteration, IndexError):
            pass
    started = time.monotonic()
    open_until, hold_until = started + min(30.0, hold / 2), started + hold
    children = []
    for _ in range(procs):
        read_end, write_end = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(read_end)
            try:
                result = fdflood_part(port, per_proc, open_until, hold_until)
            except BaseException as e:  # reported, so that the parent still sums the others
                result = {"error": repr(e)}
            os.write(write_end, json.dumps(result).encode())
            os._exit(0)
        os.close(write_end)
        children.append((child, read_end))
    results = []
    for child, read_end in children:
        with os.fdopen(read_end, "rb") as f:
            text = f.read()
        os.waitpid(child, 0)
        try:
            results.append(json.loads(text))
        except ValueError:
            results.append({"error": "no result"})
    total = collections.Counter()
    failed = collections.Counter()
    later = []
    errors = []
    for r in results:
        if "error" in r:
            errors.append(r["error"])
            continue
        for k in ("connected", "unanswered", "closed_at_once", "got_bytes", "open_at_end"):
            total[k] += r[k]
        failed.update(r["failed"])
        later += r["closed_later"]
    print(f"{procs} x {per_proc:,} idle connections (client descriptor limit {hard:,}, the server's "
          f"{server_limit}), opened over at most {open_until - started:.0f} s and held {hold:.0f} s: "
          f"{total['connected']:,} connected, {total['unanswered']:,} connects not completed, "
          f"{sum(failed.values()):,} failed ({', '.join(f'{k} {v}' for k, v in failed.items()) or '-'}); "
          f"closed by the server within 2 s of connecting {total['closed_at_once']:,}, later "
          f"{len(later):,} (after {times_summary(later)}), open at the end {total['open_at_end']:,}; "
          f"{total['got_bytes']:,} got bytes from the server"
          + (f"; client errors: {'; '.join(errors)}" if errors else ""))
