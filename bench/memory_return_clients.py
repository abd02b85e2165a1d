#!/usr/bin/env python3
"""The clients of bench/memory_return.sh, against a server on 127.0.0.1 (HTTP/2 frames and the
HTTP/1.1 helpers come from hostile_clients.py). Each prints one summary line per step.

  uploads PORT CLIENTS TIMEOUT QUOTE_PATH
      CLIENTS HTTP/1.1 clients at once, each sending one valid POST /quote-multiple-output-mints
      of as many random output mints as the route's 12 MiB limit allows (the input mint and
      amount of GET QUOTE_PATH) at full speed, reading its answer (at most TIMEOUT s), and leaving.
  heads PORT PID ROUNDS CONNS STREAMS HEAD SETTLE AFTER
      ROUNDS rounds of CONNS h2c connections held open together, each with STREAMS GET /health
      streams whose header lists carry HEAD bytes of extra fields and whose answers are never
      read, then closed; the server's RSS (process PID) at the round's peak, SETTLE s after the
      close and AFTER s later.
"""
import collections
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_clients as hc  # noqa: E402


def uploads(port, clients, timeout, quote_path):
    port, clients, timeout = int(port), int(clients), float(timeout)
    body, count = hc.many_mints_body(quote_path)
    head = hc.post_head(port, hc.LARGE_PATH, len(body))
    results, lock = [], threading.Lock()
    started = time.monotonic()

    def client():
        status, sent = hc.post_h1(port, head, body, timeout)
        with lock:
            results.append((status, sent == len(body), time.monotonic() - started))

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    statuses = collections.Counter("none" if s is None else str(s) for s, _, _ in results)
    print(f"{clients} HTTP/1.1 clients each sending POST {hc.LARGE_PATH} with a {len(body):,}-byte "
          f"body of {count:,} output mints: answers "
          + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items()))
          + f"; {sum(whole for _, whole, _ in results)} bodies sent whole; the last client left at "
          f"{max(t for _, _, t in results):.1f} s", flush=True)


def rss_mb(pid):
    sample = hc.proc_sample(pid)
    return f"{sample[0] / 1024:.0f} MB" if sample else "? (the server ended)"


def heads(port, pid, rounds, conns, streams, head, settle, after):
    port, pid, rounds, conns, streams = int(port), int(pid), int(rounds), int(conns), int(streams)
    head, settle, after = int(head), float(settle), float(after)
    authority = f"{hc.HOST}:{port}"
    fields, n = b"", 0
    while len(fields) < head:
        # Literal fields without indexing and with new names: nothing enters the HPACK table.
        fields += b"\x00" + hc.hpack_str(f"x-pad-{n:03d}") + hc.hpack_str("v" * 990)
        n += 1
    opening = hc.PREFACE + hc.frame(hc.SETTINGS, 0, 0, b"")
    for i in range(streams):
        block = hc.request_block("GET", "/health", authority, fields)
        opening += hc.frame(hc.HEADERS, hc.END_STREAM | hc.END_HEADERS, 2 * i + 1, block)
    print(f"{conns} h2c connections a round, each with {streams} GET /health of {len(fields):,} "
          f"bytes of fields, answers unread; before: RSS {rss_mb(pid)}", flush=True)
    for r in range(1, rounds + 1):
        socks, failed, peak = [], 0, 0
        for c in range(conns):
            s = socket.socket()
            s.settimeout(10)
            try:
                s.connect((hc.HOST, port))
                s.sendall(opening)
                socks.append(s)
            except OSError:
                failed += 1
                s.close()
            if c % 200 == 0:
                sample = hc.proc_sample(pid)
                peak = max(peak, sample[0] if sample else 0)
        time.sleep(2)
        sample = hc.proc_sample(pid)
        peak = max(peak, sample[0] if sample else 0)
        for s in socks:
            s.close()
        time.sleep(settle)
        settled = rss_mb(pid)
        time.sleep(after)
        print(f"round {r}: {len(socks)} connections ({failed} failed); RSS at peak "
              f"{peak / 1024:.0f} MB, {settle:.0f} s after the close {settled}, "
              f"{settle + after:.0f} s after {rss_mb(pid)}", flush=True)


COMMANDS = {"uploads": uploads, "heads": heads}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        sys.exit(__doc__)
    COMMANDS[sys.argv[1]](*sys.argv[2:])
