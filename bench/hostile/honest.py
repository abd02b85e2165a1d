"""Honest clients beside a connection's own large request, answers read slowly or not at
all, large requests looped and bad heads (items 35-40)."""

import socket
import threading
import time
import urllib.parse

from .h1 import answer_size, upload
from .h2 import close_all, rate_readers, wide_open
from .h2_streams import h2_gets, h2_post_start, pump, pump_until, send_ready, slow_gets
from .measure import MemoryTrace, next_part
from .net import HOST, close_reset, raise_descriptor_limit
from .payloads import LARGE_PATH, large_body, many_mints_body, swap_body
from .probes import Honest, honest_kinds, honest_overall
from .readers import SlowDownload, proxy_users, unread_waves
from .senders import Loopers
from .text import latency_text, outcomes_text, slow_reading_text, statuses_summary, stream_outcome


def quotes_beside_large(port, quote_path, body, secs, every, rival_body=None):
    """A valid large POST on one wide-open h2c connection and, while it is pending, GET
    `quote_path` every `every` s for `secs` s on it and on a second connection; with rival_body,
    another client's HTTP/1.1 POST of that body starts just before. Returns the text."""
    rival = []
    if rival_body is not None:
        thread = threading.Thread(target=lambda: rival.append(upload(port, LARGE_PATH, rival_body, 120)),
                                  daemon=True)
        thread.start()
        time.sleep(0.1)
    same, other = wide_open(port), wide_open(port)
    started = time.monotonic()
    remaining, content = h2_post_start(same, LARGE_PATH, body)
    ((_, large),) = remaining
    sent_at = {same: {}, other: {}}
    next_at = started
    while time.monotonic() - started < secs:
        send_ready(remaining, content)
        if time.monotonic() >= next_at:
            for r in (same, other):
                asked = time.monotonic()
                ((_, stream),) = h2_gets(r, quote_path, 1)
                sent_at[r][stream] = asked
            next_at += every
        pump([same, other], max(0.0, min(next_at - time.monotonic(), 0.01)), tick=0.01)
    # The answers, for at most 60 s more.
    keys = [(same, large)] + [(r, s) for r in (same, other) for s in sent_at[r]]
    while any(r.alive(s) for r, s in keys) and time.monotonic() - started < secs + 60:
        send_ready(remaining, content)
        pump_until([same, other], time.monotonic() + 0.01)

    # The large request pending: until its answer ended (or it was reset or its connection closed).
    pending_until = same.ended_at.get(large, same.reset_at.get(large, same.closed_at or float("inf")))

    def quotes(r):
        keys = [(r, s) for s in sent_at[r]]
        times = {s: r.ended_at[s] - sent_at[r][s] for s in sent_at[r] if s in r.ended_at}
        early = [t for s, t in times.items() if sent_at[r][s] < pending_until]
        return (f"{len(keys)} sent, answers {statuses_summary(keys)}, {latency_text(list(times.values()))}; "
                f"the {sum(1 for at in sent_at[r].values() if at < pending_until)} sent while the large "
                f"request was pending {latency_text(early)}")

    text = (f"GET {urllib.parse.urlsplit(quote_path).path} every {every:g} s for {secs:.0f} s on the "
            f"same connection: {quotes(same)}; on a second connection: {quotes(other)}; the large "
            f"request {stream_outcome(same, large, started, secs + 60)} (answer "
            f"{same.data_bytes.get(large, 0):,} bytes)")
    if rival:
        text += f"; the other client's {rival[0][0]} in {rival[0][1]:.1f} s"
    elif rival_body is not None:
        text += "; the other client's not answered yet"
    close_all([same, other])
    return text


def ownqueue(port, pid, quote_path, secs, proxy_secs, parts="a,b,c"):
    port, pid, secs, proxy_secs = int(port), int(pid), float(secs), float(proxy_secs)
    parts = parts.split(",")
    trace = MemoryTrace(pid)
    body, what = large_body(quote_path)
    print(f"the large request: a {what}; connections announcing windows of 2^31-1 and read at once")
    if "a" in parts:
        print(f"(a) {quotes_beside_large(port, quote_path, body, secs, 0.1)}")
    if "b" in parts and next_part(pid):
        print("(b) the same just after another client's HTTP/1.1 POST of the same body: "
              f"{quotes_beside_large(port, quote_path, body, secs, 0.1, rival_body=body)}")
    if "c" in parts:
        swap = swap_body(port, quote_path)
        for readers, rate in ((12, 5000), (20, 20000)):
            if next_part(pid):
                print(f"(c) a proxy's h2c connection with the default stream windows of 65,535 "
                      f"opened as each user reads: "
                      f"{proxy_users(port, quote_path, swap, readers, rate, 20, 4, proxy_secs)}")
    print(f"server {trace.text()}")
    trace.stop()


def slowmarkets(port, pid, quote_path, conns, streams, rate, probes, every):
    port, pid, conns, streams = int(port), int(pid), int(conns), int(streams)
    rate, probes, every = float(rate), int(probes), float(every)
    trace = MemoryTrace(pid)
    size = answer_size(port, "/markets")
    body, what = large_body(quote_path)
    readers = rate_readers(port, conns)
    started = time.monotonic()
    keys = slow_gets(readers, "/markets", streams, rate)
    looper = Loopers(port, pid, body, 1)
    pump_until(readers, time.monotonic() + 2)
    honest = Honest(honest_kinds(port, quote_path, ["GET /markets"]), every, timeout=40,
                    count=probes, in_turn=True)
    while honest.thread.is_alive() or any(t.is_alive() for t in honest.probes):
        pump_until(readers, time.monotonic() + 0.2)
    honest.wait()
    loops = looper.stop()
    print(f"one client holding {conns} h2c connections x {streams} GET /markets (a {size:,}-byte answer), "
          f"{slow_reading_text(keys, rate, started)}, and looping a {what} from a third connection "
          f"(HTTP/1.1, again after each answer): {loops}; meanwhile GET /markets every {every:g} s, "
          f"{probes} in all, on a fresh connection in turn HTTP/1.1 and h2c: "
          + honest.summaries(within=2)
          + f"; all {probes}: {honest_overall(honest, within=2)}; server {trace.text()}")
    close_all(readers)
    trace.stop()


HONEST_37 = ["GET /markets", "GET /tokens", "300 KB lists", "POST /swap"]


def unreadhonest(port, pid, quote_path, per_wave, every, streams, hold, probe_every):
    port, pid, per_wave, streams = int(port), int(pid), int(per_wave), int(streams)
    every, hold, probe_every = float(every), float(hold), float(probe_every)
    raise_descriptor_limit()
    trace = MemoryTrace(pid)
    size = answer_size(port, "/markets")
    honest = Honest(honest_kinds(port, quote_path, HONEST_37), probe_every, timeout=35)
    text, _, held = unread_waves(port, per_wave, every, streams, hold, size)
    honest.stop()
    for sock in held:
        close_reset(sock)
    print(f"{text}; honest clients, each kind every {probe_every:g} s on a fresh connection while "
          f"they came: {honest.summaries()}; server {trace.text()}")
    trace.stop()


def slowhonest(port, pid, quote_path, conns, streams, rate, hold, probe_every):
    port, pid, conns, streams = int(port), int(pid), int(conns), int(streams)
    rate, hold, probe_every = float(rate), float(hold), float(probe_every)
    raise_descriptor_limit()
    trace = MemoryTrace(pid)
    kinds = honest_kinds(port, quote_path, HONEST_37)
    readers = rate_readers(port, conns)
    started = time.monotonic()
    keys = slow_gets(readers, "/markets", streams, rate)
    pump_until(readers, time.monotonic() + 2)
    honest = Honest(kinds, probe_every, timeout=35)
    pump_until(readers, time.monotonic() + hold)
    honest.done.set()
    honest.thread.join()
    while any(t.is_alive() for t in honest.probes):
        pump_until(readers, time.monotonic() + 0.2)
    honest.stop()
    results = [x for name in honest.results for x in honest.results[name]]
    ok = sum(1 for outcome, _, _ in results if outcome == "200")
    times = [t for outcome, t, _ in results if outcome not in ("cut", "no answer")]
    print(f"{conns} h2c connections x {streams} GET /markets, {slow_reading_text(keys, rate, started)}; "
          f"honest clients, each kind every {probe_every:g} s on a fresh connection for {hold:.0f} s: "
          f"{honest.summaries()}; all: {ok}/{len(results)} answered 200 ({100 * ok / max(1, len(results)):.0f} %), "
          f"answers in {latency_text(times)}; server {trace.text()}")
    close_all(readers)
    trace.stop()


def slowdownload(port, pid, quote_path, rate, tries, probe_every, protocols="HTTP/1.1,h2c"):
    port, pid, rate, tries, probe_every = int(port), int(pid), float(rate), int(tries), float(probe_every)
    trace = MemoryTrace(pid)
    body, what = large_body(quote_path)
    kinds = honest_kinds(port, quote_path, ["GET /markets HTTP/1.1", "300 KB lists"])
    protocols = protocols.split(",")
    for i, protocol in enumerate(protocols):
        if i and not next_part(pid):
            return
        since = trace.now()
        download = SlowDownload(port, body, rate, protocol)
        download.wait_answer(60)
        began = time.monotonic() - download.started
        honest = Honest(kinds, probe_every, timeout=40)
        results = [upload(port, LARGE_PATH, body, 60) for _ in range(tries)]
        honest.stop()
        print(f"{f'({chr(97 + i)}) ' if len(protocols) > 1 else ''}one client sending a {what} over {protocol} and reading its answer at "
              f"{rate / 1000:g} KB/s; from {began:.1f} s, another sending the same over HTTP/1.1 {tries} "
              f"times in a row: {outcomes_text(results)}; beside them, each every {probe_every:g} s on "
              f"a fresh connection: {honest.summaries()}; the slow reader: {download.stop()}; server "
              f"{trace.text(since)}")
    trace.stop()


def bigloopers(port, pid, quote_path, loopers, secs, probe_every, small_loopers):
    port, pid, loopers, secs = int(port), int(pid), int(loopers), float(secs)
    probe_every, small_loopers = float(probe_every), int(small_loopers)
    trace = MemoryTrace(pid)
    body, what = large_body(quote_path)
    # (a) Honest clients beside clients looping the large request.
    looping = Loopers(port, pid, body, loopers)
    time.sleep(1)
    honest = Honest(honest_kinds(port, quote_path, ["GET /markets HTTP/1.1", "GET /tokens", "300 KB lists"]),
                    probe_every, timeout=30)
    time.sleep(secs)
    looping.mark()
    honest.stop()
    loops = looping.stop()
    print(f"(a) the {what}: {loops}; beside them, each every {probe_every:g} s on a "
          f"fresh connection: {honest.summaries()}; server {trace.text()}")
    if not next_part(pid):
        return
    # (b) One large request beside clients looping 300 KB ones.
    since = trace.now()
    small, _ = many_mints_body(quote_path, 300_000)
    looping = Loopers(port, pid, small, small_loopers)
    time.sleep(2)
    result = upload(port, LARGE_PATH, body, 60)
    loops = looping.stop()
    print(f"(b) one {what}: {outcomes_text([result])}; beside it, {loops}; server {trace.text(since)}")
    trace.stop()


def bad_quote(port, quote_path, size):
    """GET `quote_path` with a swapMode of `size` raw 0xFF bytes on a fresh HTTP/1.1 connection:
    (status or None, bytes of the answer)."""
    head = (f"GET {quote_path}&swapMode=".encode() + b"\xff" * size
            + f" HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n".encode())
    data = bytearray()
    try:
        with socket.create_connection((HOST, port), timeout=30) as s:
            s.sendall(head)
            while chunk := s.recv(1 << 16):
                data += chunk
    except OSError:
        pass
    status = int(data[9:12]) if data[:9] == b"HTTP/1.1 " else None
    return status, len(data)


def badquotes(port, pid, quote_path, loopers, secs, probe_every, size):
    port, pid, loopers, secs = int(port), int(pid), int(loopers), float(secs)
    probe_every, size = float(probe_every), int(size)
    trace = MemoryTrace(pid)
    body, what = large_body(quote_path)
    kinds = honest_kinds(port, quote_path, ["GET /quote"])
    for part, bad in (("(a)", True), ("(b) control:", False)):
        since = trace.now()
        looping = Loopers(port, pid, body, loopers)
        time.sleep(1)
        sizes = []

        def send_bad(_):
            status, length = bad_quote(port, quote_path, size)
            sizes.append(length)
            return status

        name = f"GET /quote with a swapMode of {size:,} raw 0xFF bytes (HTTP/1.1)"
        senders = [Honest(kinds, probe_every, timeout=30)]
        if bad:
            senders.append(Honest([(name, send_bad)], 1.0, timeout=30))
        time.sleep(secs)
        looping.mark()
        for sender in senders:
            sender.done.set()
        for sender in senders:
            sender.stop()
        loops = looping.stop()
        bad_text = "no bad requests"
        if bad:
            bad_text = (f"once a second {senders[1].summaries()}"
                        + (f"; answers of {min(sizes):,} to {max(sizes):,} bytes" if sizes else ""))
        print(f"{part} {bad_text}; the {what}: {loops}; honest GET /quote every {probe_every:g} s on "
              f"each protocol for {secs:.0f} s, a fresh connection each: {senders[0].summaries(by=secs)}; "
              f"server {trace.text(since)}")
        if bad and not next_part(pid):
            return
    trace.stop()
