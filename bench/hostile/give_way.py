"""Slow clients and a busy server side by side: who gives way under memory pressure
(items 41-48): slow readers and uploads beside a load (41-45), readers whose bytes move in bursts
beside large requests looped and beside young uploads and answers kept just old (46, 47), and
connections given way whole that come back to read what was written (48)."""

import threading
import time

from .h1 import answer_size, upload
from .h2 import close_all, rate_readers
from .h2_streams import pump_until, slow_gets
from .measure import MemoryTrace, budgets_text
from .net import close_reset, raise_descriptor_limit
from .payloads import LARGE_PATH, large_body, many_mints_body, swap_body
from .probes import Honest, honest_kinds
from .readers import (BurstyReaders, PacedAnswers, PausedReader, Proxy, beside_slow_readers,
                      unread_waves)
from .senders import UPLOAD_SHORT, Loopers, stalled_uploads
from .text import h1_outcomes, outcomes_text, slow_reading_text


def heldanswers(port, pid, quote_path, holders, conns, streams, rate, close_after, hold, probes):
    port, pid, holders, conns, streams = int(port), int(pid), int(holders), int(conns), int(streams)
    rate, close_after, hold, probes = float(rate), float(close_after), float(hold), int(probes)
    raise_descriptor_limit()
    trace = MemoryTrace(pid, handlers=True)
    body, what = large_body(quote_path)
    size = answer_size(port, "/markets")
    # The honest requests in turn, spread over the hold.
    kinds = honest_kinds(port, quote_path, ["GET /markets HTTP/1.1", "12 MiB requests", "300 KB lists"])
    uploads = stalled_uploads(port, holders, body)
    held = trace.at(trace.now())
    since = trace.now()
    readers = rate_readers(port, conns)
    started = time.monotonic()
    keys = slow_gets(readers, "/markets", streams, rate)
    pump_until(readers, started + close_after)
    uploads_text = uploads.stop()
    honest = Honest(kinds, hold / probes, timeout=35, count=probes, in_turn=True)
    pump_until(readers, started + hold)
    while honest.thread.is_alive() or any(t.is_alive() for t in honest.probes):
        pump_until(readers, time.monotonic() + 0.2)
    honest.wait()
    print(f"{uploads_text} (server then {held}), closed by the client {close_after:g} s after "
          f"{conns} h2c connections x {streams} GET /markets (a {size:,}-byte answer) began, "
          f"{slow_reading_text(keys, rate, started)}; honest clients on fresh connections, one every "
          f"{hold / probes:.1f} s in turn (35 s time-out; \"cut\": no answer): {honest.each()}; "
          f"{budgets_text(trace, since)}; server {trace.text(since)}")
    close_all(readers)
    trace.stop()


def lawfulslow(port, pid, quote_path, conns, streams, rate, tries, start=2):
    port, pid, conns, streams = int(port), int(pid), int(conns), int(streams)
    rate, tries, start = float(rate), int(tries), float(start)
    raise_descriptor_limit()
    trace = MemoryTrace(pid, handlers=True)
    body, what = large_body(quote_path)
    small, _ = many_mints_body(quote_path, 300_000)
    readers = rate_readers(port, conns)
    started = time.monotonic()
    keys = slow_gets(readers, "/markets", streams, rate)
    pump_until(readers, started + start)
    results = {}
    threads = [threading.Thread(target=lambda: results.update(
                   large=[upload(port, LARGE_PATH, body, 35) for _ in range(tries)]), daemon=True),
               threading.Thread(target=lambda: results.update(
                   small=[upload(port, LARGE_PATH, small, 35)]), daemon=True)]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        pump_until(readers, time.monotonic() + 0.2)
    pump_until(readers, time.monotonic() + 2)
    print(f"{conns} h2c connections x {streams} GET /markets, {slow_reading_text(keys, rate, started)}; "
          f"from {start:g} s, another client's {what} {tries} times in a row: "
          f"{outcomes_text(results.get('large', []))}; beside them a {len(small):,}-byte list: "
          f"{outcomes_text(results.get('small', []))}; {budgets_text(trace, 0.0)}; server {trace.text()}")
    close_all(readers)
    trace.stop()


def slowuploads(port, pid, quote_path, count, hold):
    port, pid, count, hold = int(port), int(pid), int(count), float(hold)
    trace = MemoryTrace(pid, handlers=True)
    body, what = large_body(quote_path)
    uploads = stalled_uploads(port, count, body, rate=300)
    held = trace.at(trace.now())
    since = trace.now()
    started = time.monotonic()
    readers = beside_slow_readers(port, quote_path, body, hold)
    closes = h1_outcomes(uploads.conns, started)
    print(f"{uploads.stop()} (server then {held}); the uploads, times since the readers began: "
          f"{closes}; {readers}; {budgets_text(trace, since)}; server {trace.text(since)}")
    trace.stop()


def ownwork(port, pid, quote_path, loopers, hold):
    port, pid, loopers, hold = int(port), int(pid), int(loopers), float(hold)
    trace = MemoryTrace(pid, handlers=True)
    body, what = large_body(quote_path)
    looping = Loopers(port, pid, body, loopers)
    time.sleep(1)
    readers = beside_slow_readers(port, quote_path, body, hold)
    print(f"the {what}: {looping.stop()}; beside them from 1 s, {readers}; server {trace.text()}")
    trace.stop()


def ageprogress(port, pid, quote_path, unread, unread_streams, blockers, blocker_streams, hold):
    port, pid, unread, unread_streams = int(port), int(pid), int(unread), int(unread_streams)
    blockers, blocker_streams, hold = int(blockers), int(blocker_streams), float(hold)
    raise_descriptor_limit()
    trace = MemoryTrace(pid, handlers=True)
    body, _ = large_body(quote_path)
    size = answer_size(port, "/markets")
    waves = {}
    # One wave of connections that never read, kept until the server closes them.
    never = threading.Thread(target=lambda: waves.update(
        result=unread_waves(port, unread, hold + 10, unread_streams, hold, size)), daemon=True)
    never.start()
    # Connections whose stream windows stay shut once they took their first 65,535 bytes (the
    # connection's window given back at once).
    shut = rate_readers(port, blockers)
    started = time.monotonic()
    keys = slow_gets(shut, "/markets", blocker_streams, 0)
    pump_until(shut, started + 2)
    readers = beside_slow_readers(port, quote_path, body, max(1.0, hold - 2), pumped=shut)
    never.join(hold + 30)
    text, _, held = waves.get("result", ("the never-reading connections did not report", 0, []))
    for sock in held:
        close_reset(sock)
    print(f"(i) {text}; (ii) {blockers} h2c connections x {blocker_streams} GET /markets whose "
          f"stream windows stay shut after their first 65,535 bytes: "
          f"{slow_reading_text(keys, 0, started)}; from 2 s, {readers}; "
          f"{budgets_text(trace, 0.0)}; server {trace.text()}")
    close_all(shut)
    trace.stop()


def proxyheard(port, pid, quote_path, holders, shut, quote_users, swap_users, hold):
    port, pid, holders, shut = int(port), int(pid), int(holders), int(shut)
    quote_users, swap_users, hold = int(quote_users), int(swap_users), float(hold)
    trace = MemoryTrace(pid, handlers=True)
    body, _ = large_body(quote_path)
    swap = swap_body(port, quote_path)
    uploads = stalled_uploads(port, holders, body)
    held = trace.at(trace.now())
    since = trace.now()
    proxy = Proxy(port, quote_path, swap, shut, 0, quote_users, swap_users, again=False)
    proxy.run(hold)
    proxy.finish(15)
    print(f"{uploads.stop()} (server then {held}); then a proxy's h2c connection whose {shut} GET "
          f"/markets users read nothing (their stream windows shut after 65,535 bytes) beside "
          f"{quote_users} GET /quote and {swap_users} POST /swap ({len(swap):,} B) users looping (at most "
          f"{hold:.0f} s): {proxy.kind_text('quote')}; {proxy.kind_text('swap')} (\"closed\": lost when "
          f"the connection closed); {proxy.heard()}; {budgets_text(trace, since)}; server "
          f"{trace.text(since)}")
    close_all([proxy.r])
    trace.stop()


def burstyload(port, pid, quote_path, loopers, hold, start=2):
    port, pid, loopers, hold, start = int(port), int(pid), int(loopers), float(hold), float(start)
    trace = MemoryTrace(pid, handlers=True)
    body, what = large_body(quote_path)
    size = answer_size(port, "/markets")
    looping = Loopers(port, pid, body, loopers)
    time.sleep(start)
    since = trace.now()
    readers = BurstyReaders(port, "/markets")
    time.sleep(hold)
    looping.mark()
    read = readers.stop()
    print(f"the {what}: {looping.stop()}; from {start:g} s, GET /markets (a {size:,}-byte answer) "
          f"{read}; {budgets_text(trace, since)}; server {trace.text()}")
    trace.stop()


def burstyattack(port, pid, quote_path, uploads, rate, conns, streams, lag, hold):
    port, pid, uploads, rate = int(port), int(pid), int(uploads), int(rate)
    conns, streams, lag, hold = int(conns), int(streams), float(lag), float(hold)
    raise_descriptor_limit()
    trace = MemoryTrace(pid, handlers=True)
    body, _ = large_body(quote_path)
    size, tokens = answer_size(port, "/markets"), answer_size(port, "/tokens")
    # Short enough of their end that at `rate` they are still arriving when the hold ends.
    held_uploads = stalled_uploads(port, uploads, body, rate=rate, short=int(rate * (hold + 20)))
    held = trace.at(trace.now())
    since = trace.now()
    started = time.monotonic()
    light = PacedAnswers(port, "/tokens", conns, streams, lag=lag)
    readers = BurstyReaders(port, "/markets")
    time.sleep(hold)
    read = readers.stop()
    light_text = light.stop()
    closes = h1_outcomes(held_uploads.conns, started)
    print(f"{held_uploads.stop()} (server then {held}); the uploads, times since the readers began: "
          f"{closes}; beside them, {light_text} (a {tokens:,}-byte answer); and GET /markets (a "
          f"{size:,}-byte answer) {read}; {budgets_text(trace, since)}; server {trace.text(since)}")
    trace.stop()


def goawaywhole(port, pid, quote_path, holders, rate, conns, streams, read_first, pauses, bound,
                probe_every, mss=0, rcvbuf=0):
    port, pid, holders, rate = int(port), int(pid), int(holders), int(rate)
    conns, streams, read_first, bound = int(conns), int(streams), int(read_first), float(bound)
    probe_every, mss, rcvbuf = float(probe_every), int(mss), int(rcvbuf)
    pauses = [float(p) for p in pauses.split(",")]
    raise_descriptor_limit()
    trace = MemoryTrace(pid, handlers=True)
    body, _ = large_body(quote_path)
    size = answer_size(port, "/markets")
    # With `rate` past the server's pace the uploads stay young: they keep the budget pressed while
    # the connections are asked, and are still arriving when the readers end.
    short = max(UPLOAD_SHORT, int(rate * (bound + 20)))
    uploads = stalled_uploads(port, holders, body, rate=rate, short=short)
    held = trace.at(trace.now())
    since = trace.now()
    started = time.monotonic()
    readers = [PausedReader(port, "/markets", streams, read_first, pauses[i % len(pauses)], bound,
                            mss, rcvbuf)
               for i in range(conns)]
    # Another client's requests with bodies: the server weighs who gives way as it takes from the
    # request budget for them.
    honest = Honest(honest_kinds(port, quote_path, ["300 KB lists"]), probe_every, timeout=35)
    while not all(r.ended() for r in readers):
        for r in readers:
            r.step()
        time.sleep(0.01)
    honest.stop()
    closes = h1_outcomes(uploads.conns, started)
    print(f"{uploads.stop()} (server then {held}); the uploads, times since the readers began: "
          f"{closes}; {conns} h2c connections announcing windows of 2^31-1, each with {streams} GET "
          f"/markets (a {size:,}-byte answer), read until {read_first:,} bytes came, then not for "
          f"{' or '.join(f'{p:g}' for p in pauses)} s, then to their end (at most {bound:g} s)"
          + (f", TCP segments of {mss:,} bytes and a {rcvbuf:,}-byte receive buffer" if mss else "")
          + ": "
          + "; ".join(f"({i + 1}) {r.text()}" for i, r in enumerate(readers))
          + f"; beside them, every {probe_every:g} s on a fresh connection: {honest.summaries()}; "
          f"{budgets_text(trace, since)}; server {trace.text(since)}")
    close_all([r.r for r in readers])
    trace.stop()
