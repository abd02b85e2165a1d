"""Clients that send large requests: loopers that send them again and again, and
uploads that send part of a body at full speed and then trickle or stall."""

import collections
import threading
import time

from .h1 import H1Conn, h1_pump, post_h1, post_head
from .measure import proc_sample
from .net import close_reset
from .payloads import LARGE_PATH
from .text import counts_text


def post_loop(port, head, payload, clients, secs, timeout=30, stop=None, pid=None, counts=None):
    """`clients` threads each sending `head` and `payload` on a fresh HTTP/1.1 connection again
    and again (again after every answer or cut) for `secs` s, until `stop` is set or the server
    process `pid` has ended: the outcomes, 503, another status or "cut" (no answer), counted in
    `counts` as they come when given."""
    counts = collections.Counter() if counts is None else counts
    lock = threading.Lock()
    stop_at = time.monotonic() + secs
    stop = stop or threading.Event()

    def client():
        while (time.monotonic() < stop_at and not stop.is_set()
               and (pid is None or proc_sample(pid) is not None)):
            status, _ = post_h1(port, head, payload, timeout)
            with lock:
                counts["cut" if status is None else "503" if status == 503 else status] += 1

    threads = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(1.0, stop_at + 2 * timeout - time.monotonic()))
    return counts


class Trickle:
    """`count` HTTP/1.1 POST `path` uploads declaring `declared` body bytes, each sending `sent`
    of them at full speed and then `rate` bytes/s (0: nothing more), in a thread until stop(). The
    bytes are white space, or those of `body` when given (a valid body of `declared` bytes)."""

    def __init__(self, port, count, declared, sent, path=LARGE_PATH, body=None, rate=300):
        head = post_head(port, path, declared)
        self.declared, self.sent, self.body, self.rate = declared, sent, body, rate
        self.conns = []
        self.given = {}  # connection -> body bytes queued
        for _ in range(count):
            try:
                c = H1Conn(port)
            except OSError:
                continue
            if body is None:
                c.queue(head, filler=sent)
            else:
                c.queue(head + body[:sent])
            self.given[c] = sent
            self.conns.append(c)
        self.bulk = set()  # the connections that sent their first bytes whole
        self.started = time.monotonic()
        self.bulk_secs = None
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        every = 0.2
        piece = int(self.rate * every)
        tick = time.monotonic()
        while not self.done.is_set():
            for c in self.conns:
                if c.closed_at is None and c.idle():
                    self.bulk.add(c)
                    if self.body is None:
                        c.queue(filler=piece)
                    elif piece:
                        c.queue(self.body[self.given[c] : self.given[c] + piece])
                        self.given[c] = min(self.declared, self.given[c] + piece)
            if self.bulk_secs is None and len(self.bulk) == len(self.conns):
                self.bulk_secs = time.monotonic() - self.started
            tick += every
            h1_pump(self.conns, tick - time.monotonic())

    def wait_bulk(self, bound):
        """Waits until every upload sent its first bytes or was closed (at most `bound` s)."""
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline and any(
                c not in self.bulk and c.closed_at is None for c in self.conns):
            time.sleep(0.2)
        time.sleep(1)

    def stop(self):
        self.done.set()
        self.thread.join()
        closed = sum(1 for c in self.conns if c.closed_at is not None)
        for c in self.conns:
            close_reset(c.sock)
        return (f"{len(self.conns)} HTTP/1.1 POST {LARGE_PATH} uploads declaring {self.declared:,} "
                f"bytes{' (a valid body)' if self.body else ''}, {self.sent:,} sent at full speed "
                f"(whole on {len(self.bulk)}"
                + (f" in {self.bulk_secs:.1f} s" if self.bulk_secs is not None else "")
                + f") then {f'{self.rate} bytes/s' if self.rate else 'nothing more'}, {closed} closed "
                f"by the server")


class Loopers:
    """post_loop() in a thread until stop(): `clients` HTTP/1.1 clients sending `body` to POST
    LARGE_PATH again and again."""

    def __init__(self, port, pid, body, clients, secs=600, timeout=60):
        self.clients, self.size = clients, len(body)
        self.stop_event = threading.Event()
        self.counts = collections.Counter()
        head = post_head(port, LARGE_PATH, len(body))
        self.thread = threading.Thread(target=post_loop, args=(
            port, head, body, clients, secs, timeout, self.stop_event, pid, self.counts), daemon=True)
        self.started = time.monotonic()
        self.thread.start()

    def mark(self):
        """Notes the answers so far, for stop()'s text."""
        self.marked = (time.monotonic() - self.started, collections.Counter(self.counts))

    def stop(self):
        self.stop_event.set()
        self.thread.join(180)
        text = (f"{self.clients} client{'s' if self.clients != 1 else ''} looping {self.size:,}-byte "
                f"POST {LARGE_PATH}: ")
        marked = getattr(self, "marked", None)
        if marked:
            text += f"in the first {marked[0]:.0f} s {counts_text(marked[1])}, in all "
        return text + counts_text(self.counts)


# The stalled and slow uploads of items 41, 42 and 45 stop this many bytes short of their body.
UPLOAD_SHORT = 150_000


def stalled_uploads(port, count, body, rate=0, short=UPLOAD_SHORT):
    """`count` HTTP/1.1 uploads of the valid `body` sent at full speed until `short` bytes short,
    then at `rate` bytes/s each (0: nothing more), once all sent that much (at most 90 s)."""
    uploads = Trickle(port, count, len(body), len(body) - short, body=body, rate=rate)
    uploads.wait_bulk(90)
    return uploads
