#!/usr/bin/env python3
"""Hostile and careless clients against a server on 127.0.0.1, and the monitor that measures the
server while they run. Used by bench/hostile_clients.sh; HTTP/2 frames are built by hand (h2c
with prior knowledge). Every client is bounded in count and time and prints one summary line.

Clients (PORT is the server's API port):
  flood PORT SECONDS RATE            connect-then-close: half closed at once, half after 0.2 s
  slow PORT SLOW IDLE HOLD [PID]     heads sent a byte a second, silent and kept-alive connections
  hpack PORT STREAMS HOLD            one 4 KB table entry, then blocks of 1-byte references to it
  bodies PORT CONNS STREAMS BYTES HOLD  POST /swap bodies without END_STREAM, as flow control allows
  chunkext PORT MEGABYTES            one chunked request with a huge chunk extension
  methods PORT METRICS_PORT COUNT    requests with made-up methods; GET /metrics before and after
  resets PORT CONNS STREAMS PATH     GET streams each reset right after its HEADERS
  headerhold PORT CONNS STREAMS REFS HOLD EVERY  per connection one 4,000-byte table entry, then
                                     POST streams of REFS references to it, a DATA byte each EVERY s
  h1trickle PORT CONNS SENT TOTAL HOLD EVERY PATH  HTTP/1.1 bodies of TOTAL bytes sent to SENT,
                                     then a byte every EVERY s
  h2trickle PORT CONNS STREAMS SENT TOTAL HOLD EVERY PATH  the same on h2c streams
  answers PORT CONNS STREAMS PATH WINDOW HOLD EVERY  GET answers read through large stream windows
                                     and a connection window opened by one byte every EVERY s
  uploads PORT BOUND COUNT:BYTES:PATH...  per argument, COUNT bodies side by side on one connection
  resetcpu PORT METRICS_PORT PID CONNS STREAMS PATH  server CPU of GET streams answered, then reset
                                     right after their HEADERS; 499s from /metrics
  fdflood PORT PROCS PER_PROC HOLD [PID]  idle connections from PROCS processes
  swapburst PORT NODE_PORT PID CONNS STREAMS QUOTE_PATH  POST /swap streams with a body around a
                                     real quote; the server's connections to the node, sampled
  fieldheads PORT CONNS FIELDS HOLD RATE [VALUE]  HTTP/1.1 POST /swap heads of FIELDS fields "a:"
                                     (values of VALUE bytes, default empty) and a chunked body of
                                     RATE bytes/s
  fieldlists PORT CONNS STREAMS NAME:VALUE HOLD RATE  POST /swap streams whose header lists are
                                     one small table entry and as many 1-byte references to it as
                                     the 64 KiB bound allows; bodies of RATE bytes/s
  budgethold PORT PID HOLDERS DECLARED HOLD LEAD QUOTE_PATH SENT...  per SENT, HOLDERS HTTP/1.1
                                     uploads declaring DECLARED bytes, SENT sent at once (none:
                                     reopened when closed) then 300 bytes/s, held HOLD s, while POST
                                     /swap probes go once a second on each protocol from LEAD s
                                     before; then one 12,000,000-byte upload
  slowreader PORT RATE MSS HOLD EVERY PIECE COUNT...  per COUNT, one h2c connection (TCP segments
                                     of MSS bytes) with COUNT GET /metrics read from the socket at
                                     RATE bytes/s and one POST /metrics body of PIECE bytes every
                                     EVERY s for HOLD s
  overlimit PORT PID CONNS STREAMS TARGET HOLD RATE PATH  h2c bodies without a declared length
                                     pushed to TARGET bytes, then RATE bytes/s per stream
  chunkover PORT PID CLIENTS AT_ONCE HONEST SECS PATH  chunked HTTP/1.1 bodies with a chunk header
                                     past the limit, AT_ONCE at a time, kept open until closed; then
                                     HONEST clients uploading at the limit for SECS s, chunked and
                                     with Content-Length
  answerhold PORT PID CONNS STREAMS HOLD EVERY QUOTE_PATH  GET /markets streams that the client
                                     gives no window, asked again as they end, while GET QUOTE_PATH
                                     goes every EVERY s
  bigquotes PORT PID CLIENTS BOUND QUOTE_PATH  HTTP/1.1 POST /quote-multiple-output-mints of as
                                     many output mints as the route's limit allows, again after a
                                     503 or a close, for BOUND s
  heldbodies PORT PID CONNS HOLD CONNS_B HOLD_B LEAD QUOTE_PATH  per connection one oldest body
                                     and 127 younger ones that send their initial window, then
                                     silence; then CONNS_B of them while POST /swap with 80 more
                                     header fields is probed
  noack PORT PID CONNS STREAMS HOLD EVERY QUOTE_PATH  h2c connections that never acknowledge the
                                     server's SETTINGS, bodies sent to the default window, then
                                     silence, while uploads of 1 MB and 100 KB go every EVERY s
  farclient PORT QUOTE_PATH SWAPS DOWNLOADS RTT BOUND  POST /swap batches on h2c connections whose
                                     client gives received bytes back once per RTT s, before,
                                     beside and after GET /markets downloads; then a swap behind
                                     downloads whose windows stay shut until it is answered
  unreadwide PORT PID PER_WAVE EVERY STREAMS HOLD PROBE_EVERY QUOTE_PATH  PER_WAVE new h2c
                                     connections every EVERY s with the widest windows, STREAMS GET
                                     /markets each, never read, while GET QUOTE_PATH is probed
  heldupload PORT PID QUOTE_PATH BIG UPLOAD BOUND  on one h2c connection with stream windows of 0,
                                     2 POST /swap, a BIG-byte body, then an UPLOAD-byte upload sent
                                     as the server's windows allow
  thrownaway PORT PID HOLDERS SECS QUOTE_PATH GROUPS LOOPERS  large requests while trickling
                                     uploads hold the request budget, from groups of clients again
                                     and again, beside one that leaves, and beside looping 300 KB ones
  zerobodies PORT PID HOLDERS QUOTE_PATH  bodies of arrays of zeros up to the routes' limits
  pagefaults PORT PID CONNS SECS     wrk on GET /markets: the server's minor page faults per answer
  memback PORT PID CLIENTS ROUNDS CONNS QUOTE_PATH  large requests, each client leaving once
                                     answered, then rounds of h2c connections with large header
                                     lists and unread answers: the server's RSS after each
  ownqueue PORT PID QUOTE_PATH SECS PROXY_SECS [PARTS]  GET QUOTE_PATH every 0.1 s for SECS s
                                     on the h2c connection of a pending large request and on
                                     another, alone and behind another client's large request;
                                     then a proxy's connection whose users read GET /markets slowly
                                     beside users looping quotes and swaps for PROXY_SECS s
  slowmarkets PORT PID QUOTE_PATH CONNS STREAMS RATE PROBES EVERY  CONNS h2c connections x STREAMS
                                     GET /markets read at RATE bytes/s a stream and a large request
                                     looped, while PROBES GET /markets go every EVERY s
  unreadhonest PORT PID QUOTE_PATH PER_WAVE EVERY STREAMS HOLD PROBE_EVERY  unreadwide's waves
                                     beside honest clients of each kind every PROBE_EVERY s
  slowhonest PORT PID QUOTE_PATH CONNS STREAMS RATE HOLD PROBE_EVERY  CONNS h2c connections x
                                     STREAMS GET /markets read at RATE bytes/s a stream for HOLD s
                                     beside honest clients of each kind every PROBE_EVERY s
  slowdownload PORT PID QUOTE_PATH RATE TRIES PROBE_EVERY [PROTOCOLS]  per protocol (HTTP/1.1,
                                     h2c), a large request's answer read at RATE bytes/s while
                                     another client sends it TRIES times in a row beside GET
                                     /markets and 300 KB lists
  bigloopers PORT PID QUOTE_PATH LOOPERS SECS PROBE_EVERY SMALL  LOOPERS clients looping the large
                                     request for SECS s beside honest clients; then one large
                                     request beside SMALL clients looping 300 KB ones
  badquotes PORT PID QUOTE_PATH LOOPERS SECS PROBE_EVERY SIZE  GET /quote with a swapMode of SIZE
                                     raw 0xFF bytes once a second beside LOOPERS clients looping
                                     the large request, while honest GET /quote go on both
                                     protocols for SECS s; then the same without the bad requests
  heldanswers PORT PID QUOTE_PATH HOLDERS CONNS STREAMS RATE CLOSE_AFTER HOLD PROBES  HOLDERS
                                     valid large uploads stopped short of their end, closed
                                     CLOSE_AFTER s after CONNS h2c connections x STREAMS GET /markets
                                     read at RATE bytes/s began; PROBES honest requests in turn over
                                     HOLD s; both budgets each second
  lawfulslow PORT PID QUOTE_PATH CONNS STREAMS RATE TRIES  CONNS h2c connections x STREAMS GET
                                     /markets read at RATE bytes/s beside TRIES large requests in a
                                     row and a 300 KB list; both budgets each second
  slowuploads PORT PID QUOTE_PATH COUNT HOLD  COUNT valid large uploads sent at full speed until
                                     short of their end, then 300 bytes/s, beside the honest slow
                                     readers for HOLD s
  ownwork PORT PID QUOTE_PATH LOOPERS HOLD  LOOPERS clients looping the large request beside the
                                     honest slow readers for HOLD s
  ageprogress PORT PID QUOTE_PATH UNREAD UNREAD_STREAMS SHUT SHUT_STREAMS HOLD  UNREAD never-reading
                                     h2c connections and SHUT ones whose stream windows stay shut,
                                     beside the honest slow readers, for HOLD s
  proxyheard PORT PID QUOTE_PATH HOLDERS SHUT QUOTE_USERS SWAP_USERS HOLD  a proxy's h2c connection
                                     with SHUT GET /markets streams left unread beside users looping
                                     GET /quote and POST /swap, while HOLDERS stalled uploads press
                                     the budget: the RST_STREAM and GOAWAY frames it hears
Measurement:
  monitor PID PORT OUT               probes /health until SIGUSR1 (clients ended), samples until
                                     SIGTERM ("after"); RSS, descriptors and the request budget
                                     held (read from the process's memory, as root)
  table FILE...                      prints the monitors' results as one table
"""
import collections
import errno
import json
import os
import random
import resource
import select
import selectors
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

HOST = "127.0.0.1"

# ---------------------------------------------------------------------------------------------
# HTTP/2 frames and HPACK

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0x0, 0x1, 0x3, 0x4, 0x6, 0x7, 0x8
CONTINUATION = 0x9
END_STREAM, ACK, END_HEADERS, PADDED, PRIORITY = 0x1, 0x1, 0x4, 0x8, 0x20
SETTINGS_HEADER_TABLE_SIZE, SETTINGS_INITIAL_WINDOW_SIZE, SETTINGS_MAX_FRAME_SIZE = 0x1, 0x4, 0x5
CANCEL = 0x8
ERROR_NAMES = {0: "NO_ERROR", 1: "PROTOCOL_ERROR", 2: "INTERNAL_ERROR", 3: "FLOW_CONTROL_ERROR",
               5: "STREAM_CLOSED", 6: "FRAME_SIZE_ERROR", 7: "REFUSED_STREAM", 8: "CANCEL",
               11: "ENHANCE_YOUR_CALM"}


def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def hpack_int(value, prefix_bits, flags):
    """An HPACK integer (RFC 7541 §5.1) with `flags` in the bits above the prefix."""
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([flags | value])
    out = bytearray([flags | limit])
    value -= limit
    while value >= 128:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def hpack_str(data):
    """A string literal without Huffman coding."""
    if isinstance(data, str):
        data = data.encode()
    return hpack_int(len(data), 7, 0) + data


def literal(name_index, value):
    """A field without indexing, its name from the static table."""
    return hpack_int(name_index, 4, 0x00) + hpack_str(value)


def literal_indexed_new_name(name, value):
    """A field with incremental indexing and a new name: it enters the dynamic table."""
    return b"\x40" + hpack_str(name) + hpack_str(value)


def settings(**values):
    """A SETTINGS payload: settings(INITIAL_WINDOW_SIZE=1 << 20)."""
    return b"".join(struct.pack(">HI", globals()["SETTINGS_" + k], v) for k, v in values.items())


def hpack_read_int(data, pos, prefix_bits):
    """Decodes an HPACK integer at data[pos]: (value, next position)."""
    limit = (1 << prefix_bits) - 1
    value = data[pos] & limit
    pos += 1
    if value < limit:
        return value, pos
    shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value += (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


# The Huffman codes of the ten digits (RFC 7541 Appendix B): an answer's :status is all digits.
HUFFMAN_DIGITS = {(5, 0x0): "0", (5, 0x1): "1", (5, 0x2): "2", (6, 0x19): "3", (6, 0x1A): "4",
                  (6, 0x1B): "5", (6, 0x1C): "6", (6, 0x1D): "7", (6, 0x1E): "8", (6, 0x1F): "9"}
STATIC_STATUS = {8: 200, 9: 204, 10: 206, 11: 304, 12: 400, 13: 404, 14: 500}


def huffman_digits(data):
    bits = int.from_bytes(data, "big")
    left = 8 * len(data)
    out = ""
    while left >= 5:
        for width in (5, 6):
            if left >= width and (width, (bits >> (left - width)) & ((1 << width) - 1)) in HUFFMAN_DIGITS:
                out += HUFFMAN_DIGITS[(width, (bits >> (left - width)) & ((1 << width) - 1))]
                left -= width
                break
        else:
            break
    # What is left must be padding: the most significant bits of EOS, all ones.
    return out if left < 8 and bits & ((1 << left) - 1) == (1 << left) - 1 else None


def answer_status(block):
    """The :status of an answer's header block, or None. The client announces a header table of
    size 0, so the server indexes nothing and a status is a static entry or a literal; other
    fields are only skipped."""
    pos = 0
    try:
        while pos < len(block):
            byte = block[pos]
            if byte & 0x80:
                index, pos = hpack_read_int(block, pos, 7)
                if index in STATIC_STATUS:
                    return STATIC_STATUS[index]
                continue
            if byte & 0xE0 == 0x20:
                _, pos = hpack_read_int(block, pos, 5)
                continue
            index, pos = hpack_read_int(block, pos, 6 if byte & 0x40 else 4)
            strings = 1 if index else 2
            for _ in range(strings):
                huffman = block[pos] & 0x80
                length, pos = hpack_read_int(block, pos, 7)
                value = block[pos : pos + length]
                pos += length
            if index == 8:
                text = huffman_digits(value) if huffman else value.decode("latin-1")
                return int(text) if text and text.isdigit() else None
    except (IndexError, ValueError):
        pass
    return None


def request_block(method, path, authority, extra=b""):
    # :method GET (2) or POST (3), :scheme http (6), :path (name 4), :authority (name 1)
    start = b"\x82" if method == "GET" else b"\x83"
    return start + b"\x86" + literal(4, path) + literal(1, authority) + extra


class FrameReader:
    """Reads and counts the server's frames on a non-blocking socket, answering SETTINGS and PING,
    and keeps the flow-control windows the server grants."""

    def __init__(self, sock, ack_settings=True):
        self.sock = sock
        # Without ack_settings the server's SETTINGS are neither acknowledged nor applied: the
        # stream windows stay at the protocol's default of 65,535 (server_initial_window keeps the
        # announced value).
        self.ack_settings = ack_settings
        self.server_initial_window = None
        self.buf = b""
        self.closed = False
        self.counts = {}
        self.goaway_codes = []
        self.goaway_at = None
        self.goaways = []  # (last stream id, error code, when) of each GOAWAY
        self.conn_window = 65535
        self.initial_window = 65535
        self.max_frame = 16384
        self.stream_window = {}
        self.reset_streams = set()
        self.got_settings = False
        # Per stream: the time the server ended its answer or reset it, the error code of a
        # reset, the answer's :status and its DATA bytes.
        self.ended_at = {}
        self.reset_at = {}
        self.reset_codes = {}
        self.statuses = {}
        self.status_at = {}
        self.data_bytes = {}
        self.closed_at = None
        self.header_block = None  # (stream, fragments) while CONTINUATION frames are due

    def poll(self, limit=None):
        """Reads what the server sent (at most `limit` bytes when given) and handles the whole
        frames; returns the bytes read."""
        got = 0
        # Joined once: adding each piece to the buffer would copy it again for every piece of a
        # large answer read at once.
        pieces = [self.buf]
        while not self.closed and (limit is None or got < limit):
            try:
                chunk = self.sock.recv(1 << 16 if limit is None else min(1 << 16, limit - got))
            except (BlockingIOError, socket.timeout):
                break
            except OSError:
                self.closed = True
                break
            if not chunk:
                self.closed = True
                break
            pieces.append(chunk)
            got += len(chunk)
        self.buf = b"".join(pieces)
        if self.closed and self.closed_at is None:
            self.closed_at = time.monotonic()
        pos = 0
        while len(self.buf) - pos >= 9:
            length = int.from_bytes(self.buf[pos : pos + 3], "big")
            if len(self.buf) - pos < 9 + length:
                break
            kind, flags = self.buf[pos + 3], self.buf[pos + 4]
            stream = int.from_bytes(self.buf[pos + 5 : pos + 9], "big") & 0x7FFFFFFF
            payload = self.buf[pos + 9 : pos + 9 + length]
            pos += 9 + length
            self.on_frame(kind, flags, stream, payload)
        self.buf = self.buf[pos:]
        return got

    def on_frame(self, kind, flags, stream, payload):
        self.counts[kind] = self.counts.get(kind, 0) + 1
        if kind in (HEADERS, CONTINUATION, DATA) and stream:
            self.on_answer_frame(kind, flags, stream, payload)
        if kind == SETTINGS and not flags & ACK:
            self.got_settings = True
            for i in range(0, len(payload) - 5, 6):
                ident, value = struct.unpack(">HI", payload[i : i + 6])
                if ident == SETTINGS_INITIAL_WINDOW_SIZE:
                    self.server_initial_window = value
                if not self.ack_settings:
                    continue
                if ident == SETTINGS_INITIAL_WINDOW_SIZE:
                    delta = value - self.initial_window
                    self.initial_window = value
                    for s in self.stream_window:
                        self.stream_window[s] += delta
                elif ident == SETTINGS_MAX_FRAME_SIZE:
                    self.max_frame = value
            if self.ack_settings:
                self.send(frame(SETTINGS, ACK, 0, b""))
        elif kind == PING and not flags & ACK:
            self.send(frame(PING, ACK, 0, payload))
        elif kind == WINDOW_UPDATE and len(payload) == 4:
            increment = int.from_bytes(payload, "big") & 0x7FFFFFFF
            if stream == 0:
                self.conn_window += increment
            elif stream in self.stream_window:
                self.stream_window[stream] += increment
        elif kind == RST_STREAM:
            self.reset_streams.add(stream)
            self.reset_at.setdefault(stream, time.monotonic())
            if len(payload) == 4:
                self.reset_codes.setdefault(stream, int.from_bytes(payload, "big"))
        elif kind == GOAWAY and len(payload) >= 8:
            self.goaway_codes.append(int.from_bytes(payload[4:8], "big"))
            self.goaways.append((int.from_bytes(payload[:4], "big") & 0x7FFFFFFF,
                                 self.goaway_codes[-1], time.monotonic()))
            if self.goaway_at is None:
                self.goaway_at = time.monotonic()

    def on_answer_frame(self, kind, flags, stream, payload):
        if kind == DATA:
            self.data_bytes[stream] = self.data_bytes.get(stream, 0) + len(payload)
        else:
            if kind == HEADERS:
                start, end = 0, len(payload)
                if flags & PADDED and payload:
                    start, end = 1, len(payload) - payload[0]
                if flags & PRIORITY:
                    start += 5
                self.header_block = (stream, [payload[start:end]], flags & END_STREAM)
            elif self.header_block:
                self.header_block[1].append(payload)
            if flags & END_HEADERS and self.header_block:
                block_stream, fragments, ended = self.header_block
                self.header_block = None
                status = answer_status(b"".join(fragments))
                if status is not None and block_stream not in self.statuses:
                    self.statuses[block_stream] = status
                    self.status_at[block_stream] = time.monotonic()
                if ended:
                    self.ended_at.setdefault(block_stream, time.monotonic())
            return
        if flags & END_STREAM:
            self.ended_at.setdefault(stream, time.monotonic())

    def alive(self, stream):
        """Whether the stream is still open on the server's side: not ended, reset or closed."""
        return not self.closed and stream not in self.ended_at and stream not in self.reset_streams

    def send(self, data):
        if self.closed:
            return False
        self.sock.settimeout(10)
        try:
            self.sock.sendall(data)
            return True
        except OSError:
            self.closed = True
            return False
        finally:
            self.sock.setblocking(False)

    def summary(self):
        names = {HEADERS: "HEADERS", RST_STREAM: "RST_STREAM", GOAWAY: "GOAWAY", DATA: "DATA"}
        parts = [f"{names[k]} {v}" for k, v in sorted(self.counts.items()) if k in names]
        if self.goaway_codes:
            parts.append("GOAWAY codes " + ",".join(str(c) for c in sorted(set(self.goaway_codes))))
        return ", ".join(parts) or "no HEADERS, DATA, RST_STREAM or GOAWAY"


class WindowReturner(FrameReader):
    """A FrameReader that gives the DATA it reads back to the server's windows as a client that
    reads its answers does: in one batch of WINDOW_UPDATE frames `delay` s after the first byte
    of the batch came (a client that far away; 0: at once), none while `held` is set. With
    open_streams, each answer's stream window is also opened by that much as its HEADERS come
    (for a client that announced stream windows of 0)."""

    def __init__(self, sock, ack_settings=True, delay=0.0, open_streams=0):
        super().__init__(sock, ack_settings)
        self.delay, self.open_streams = delay, open_streams
        self.held = False
        self.owed = collections.Counter()  # stream (0: the connection) -> bytes to give back
        self.due = None

    def on_answer_frame(self, kind, flags, stream, payload):
        super().on_answer_frame(kind, flags, stream, payload)
        if kind == DATA and payload:
            self.owed[0] += len(payload)
            if not flags & END_STREAM:
                self.owed[stream] += len(payload)
        elif kind == HEADERS and self.open_streams and not flags & END_STREAM:
            self.send(frame(WINDOW_UPDATE, 0, stream, struct.pack(">I", self.open_streams)))

    def poll(self, limit=None):
        got = super().poll(limit)
        self.give_back()
        return got

    def give_back(self):
        if self.held or not self.owed:
            return
        now = time.monotonic()
        if self.due is None:
            self.due = now + self.delay
        if now < self.due:
            return
        updates = b"".join(frame(WINDOW_UPDATE, 0, s, struct.pack(">I", n))
                           for s, n in self.owed.items() if s == 0 or self.alive(s))
        self.owed.clear()
        self.due = None
        self.send(updates)


def h2_connect(port, wait_settings=True, own_settings=b"", connection_window=0, mss=0,
               ack_settings=True, rcvbuf=0, reader_class=FrameReader, **reader_options):
    """An h2c connection with prior knowledge; own_settings is the client's SETTINGS payload,
    connection_window what the client adds to its connection's receive window at once, mss
    the largest TCP segment it announces (0: loopback's own), ack_settings whether it
    acknowledges (and applies) the server's SETTINGS, rcvbuf its socket's receive buffer (0: the
    system's), and reader_class (given reader_options) what reads the connection."""
    sock = socket.socket()
    if mss:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, mss)
    if rcvbuf:
        # Before connecting, so that the window scale the client announces follows it.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.settimeout(10)
    try:
        sock.connect((HOST, port))
    except OSError:
        sock.close()
        raise
    sock.setblocking(False)
    reader = reader_class(sock, ack_settings, **reader_options)
    opening = PREFACE + frame(SETTINGS, 0, 0, own_settings)
    if connection_window:
        opening += frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", connection_window))
    reader.send(opening)
    deadline = time.monotonic() + 5
    while wait_settings and not reader.got_settings and not reader.closed and time.monotonic() < deadline:
        time.sleep(0.01)
        reader.poll()
    return reader


def merge_summaries(readers):
    total = {}
    codes = set()
    for r in readers:
        for k, v in r.counts.items():
            total[k] = total.get(k, 0) + v
        codes.update(r.goaway_codes)
    merged = FrameReader(None)
    merged.counts, merged.goaway_codes = total, sorted(codes)
    return merged.summary()


def close_all(readers):
    for r in readers:
        close_reset(r.sock)


def close_reset(sock):
    """Closes at once with a reset (linger 0)."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


# ---------------------------------------------------------------------------------------------
# HTTP/1.1


def read_answer(sock):
    """Reads one HTTP/1.1 answer (Content-Length or up to the close); returns (status, keep)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before an answer")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip().lower()
    if "content-length" in fields:
        remaining = int(fields["content-length"]) - len(body)
        while remaining > 0:
            chunk = sock.recv(min(remaining, 1 << 20))
            if not chunk:
                break
            remaining -= len(chunk)
        return status, fields.get("connection") != "close"
    while sock.recv(1 << 20):
        pass
    return status, False


def get(port, path, timeout):
    """One GET over a fresh connection: (status, seconds) or raises."""
    started = time.monotonic()
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n".encode())
        status, _ = read_answer(s)
    return status, time.monotonic() - started


# ---------------------------------------------------------------------------------------------
# The clients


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


def hpack(port, streams, hold):
    streams = int(streams)
    reader = h2_connect(port)
    authority = f"{HOST}:{port}"
    entry = literal_indexed_new_name("x-bloat", "a" * 4000)  # 4,039 bytes of the 4,096 table
    sent = refs = 0
    for i in range(streams):
        stream = 2 * i + 1
        block = request_block("POST", "/swap", authority, entry if i == 0 else b"")
        count = min(reader.max_frame, 16384) - len(block)
        block += b"\xbe" * count  # indexed field 62: the entry above
        data = frame(HEADERS, END_HEADERS, stream, block)
        if not reader.send(data):
            break
        sent += len(data)
        refs += count
        reader.poll()
    deadline = time.monotonic() + float(hold)
    while time.monotonic() < deadline and not reader.closed:
        time.sleep(0.1)
        reader.poll()
    state = "closed by the server" if reader.closed else "still open"
    print(f"{streams} streams, {sent / 1024:.0f} KB sent (about {refs * 4007 / 1e9:.1f} GB decoded), "
          f"held {float(hold):.0f} s; connection {state}; server sent {reader.summary()}")
    close_reset(reader.sock)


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


def chunkext(port, megabytes):
    size = int(float(megabytes) * 1024 * 1024)
    s = socket.create_connection((HOST, port), timeout=30)
    head = (f"POST /swap HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: application/json\r\n"
            f"Transfer-Encoding: chunked\r\n\r\n2;x=").encode()
    sent = 0
    outcome = "sent whole"
    try:
        s.sendall(head)
        piece = b"a" * (1 << 20)
        while sent < size:
            n = min(len(piece), size - sent)
            s.sendall(piece[:n])
            sent += n
        s.sendall(b"\r\n{}\r\n0\r\n\r\n")
    except OSError as e:
        outcome = f"send stopped ({e.__class__.__name__})"
    try:
        status, _ = read_answer(s)
        answer = f"answered {status}"
    except (OSError, ValueError) as e:
        answer = f"no answer ({e.__class__.__name__})"
    s.close()
    print(f"chunk extension of {size / 1048576:.0f} MiB: {sent / 1048576:.0f} MiB {outcome}; {answer}")


def methods(port, metrics_port, count):
    count, metrics_port = int(count), int(metrics_port)

    def metrics():
        started = time.monotonic()
        with urllib.request.urlopen(f"http://{HOST}:{metrics_port}/metrics", timeout=60) as f:
            size = len(f.read())
        return size, time.monotonic() - started

    before = metrics()
    statuses = {}
    lock = threading.Lock()
    rng = random.Random(7)
    names = ["".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randint(4, 12)))
             for _ in range(count)]

    def worker(part):
        s = None
        for method in part:
            try:
                if s is None:
                    s = socket.create_connection((HOST, port), timeout=10)
                s.sendall(f"{method} /health HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode())
                status, keep = read_answer(s)
            except (OSError, ValueError):
                status, keep = "error", False
            with lock:
                statuses[status] = statuses.get(status, 0) + 1
            if not keep and s is not None:
                s.close()
                s = None
        if s is not None:
            s.close()

    started = time.monotonic()
    threads = [threading.Thread(target=worker, args=(names[i::4],)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - started
    after = metrics()
    print(f"{count} made-up methods in {elapsed:.1f} s, answers "
          + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items(), key=str))
          + f"; GET /metrics {before[0] / 1024:.1f} KB in {before[1] * 1000:.0f} ms before, "
          f"{after[0] / 1024:.1f} KB in {after[1] * 1000:.0f} ms after")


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


# Summaries of what the server did to the streams and connections, times in seconds since `since`.


def times_summary(times):
    """'3 s x40, 31 s x2' by whole second, or the range and median when they spread wider."""
    if not times:
        return "-"
    counts = collections.Counter(int(t) for t in times)
    if len(counts) <= 6:
        return ", ".join(f"{t} s x{n}" for t, n in sorted(counts.items()))
    return f"{min(times):.1f}-{max(times):.1f} s, median {statistics.median(times):.1f} s"


def resets_summary(keys, since):
    by_code = {}
    for r, stream in keys:
        if stream in r.reset_at:
            by_code.setdefault(r.reset_codes.get(stream), []).append(r.reset_at[stream] - since)
    if not by_code:
        return "no stream reset by the server"
    return "reset by the server: " + "; ".join(
        f"{ERROR_NAMES.get(code, code)} {len(times)} at {times_summary(times)}"
        for code, times in sorted(by_code.items(), key=lambda item: str(item[0])))


def closed_summary(readers, since):
    times = [r.closed_at - since for r in readers if r.closed_at is not None]
    text = f"connections closed by the server {len(times)}/{len(readers)}"
    if times:
        text += f" at {times_summary(times)}"
    return text + f"; server sent {merge_summaries(readers)}"


def statuses_summary(keys):
    counts = collections.Counter(r.statuses[s] for r, s in keys if s in r.statuses)
    return ", ".join(f"{k}: {v}" for k, v in sorted(counts.items())) or "none"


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


def headerhold(port, conns, streams, refs, hold, every):
    conns, streams, refs, hold, every = int(conns), int(streams), int(refs), float(hold), float(every)
    entry = literal_indexed_new_name("x-bloat", "a" * 4000)  # 4,039 bytes of the 4,096 table
    readers = [h2_connect(port) for _ in range(conns)]
    keys = []
    sent = 0
    for r in readers:
        for i in range(streams):
            stream = 2 * i + 1
            extra = (entry if i == 0 else b"") + b"\xbe" * refs  # indexed field 62: the entry
            data = frame(HEADERS, END_HEADERS, stream,
                         request_block("POST", "/swap", f"{HOST}:{port}", extra))
            if r.send(data):
                sent += len(data)
                keys.append((r, stream))
    started = time.monotonic()
    alive = hold_trickling(readers, keys, hold, every)
    print(f"{conns} x {streams} POST /swap streams of {refs} references to a 4,000-byte entry "
          f"(about {refs * 4039 / 1000:.0f} KB decoded each), {sent / 1024:.0f} KB sent; one DATA byte "
          f"per open stream every {every:.0f} s; streams open at {alive}; "
          f"{resets_summary(keys, started)}; {closed_summary(readers, started)}")
    close_all(readers)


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


def json_body(size):
    """A JSON text of exactly `size` bytes that no reader can refuse before its end: white space,
    then an empty object."""
    return b" " * (size - 2) + b"{}"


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


def cpu_seconds(pid):
    sample = proc_sample(pid)
    return sample[2] if sample else 0.0


def settle(pid, idle_rate, bound=30):
    """Waits until the server's CPU use over one second is back near idle (at most `bound` s), so
    that work a phase left running is counted in it."""
    deadline = time.monotonic() + bound
    last = cpu_seconds(pid)
    while time.monotonic() < deadline:
        time.sleep(1)
        now = cpu_seconds(pid)
        if now - last <= idle_rate + 0.03:
            return
        last = now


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


# A user key for the swaps: the 32 bytes 0x01..0x20 in base58.
USER_KEY = "4wBqpZM9xaSheZzJSMawUKKwhdpChKbZ5eu5ky4Vigw"


def swap_body(port, quote_path):
    """A POST /swap body around the server's answer to GET `quote_path`."""
    with urllib.request.urlopen(f"http://{HOST}:{port}{quote_path}", timeout=30) as f:
        quote = json.loads(f.read())
    return json.dumps({"userPublicKey": USER_KEY, "quoteResponse": quote}).encode()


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


def raise_descriptor_limit():
    """Raises the soft descriptor limit to the hard one; returns it."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


# The server's bound on a request head: an HTTP/1.1 head, or an HTTP/2 header list counted as
# name + value + 32 per field.
HEAD_LIMIT = 64 * 1024
SPACES = memoryview(b" " * (1 << 20))


class H1Conn:
    """An HTTP/1.1 connection on a non-blocking socket: the bytes queued to send (then `filler`
    bytes of white space), the first bytes of the server's answer, and when they came and when
    the server closed the connection."""

    def __init__(self, port):
        self.sock = socket.create_connection((HOST, port), timeout=5)
        self.sock.setblocking(False)
        self.out = bytearray()
        self.filler = 0
        self.answer = b""
        self.answered_at = None
        self.closed_at = None

    def idle(self):
        """Whether all that was queued is sent."""
        return not self.out and not self.filler

    def queue(self, data=b"", filler=0):
        self.out += data
        self.filler += filler
        self.flush()

    def flush(self):
        while self.closed_at is None and not self.idle():
            piece = self.out or SPACES[: min(self.filler, len(SPACES))]
            try:
                n = self.sock.send(piece)
            except BlockingIOError:
                return
            except OSError:
                self.read()
                self.closed_at = self.closed_at or time.monotonic()
                return
            if self.out:
                del self.out[:n]
            else:
                self.filler -= n

    def read(self):
        while self.closed_at is None:
            try:
                chunk = self.sock.recv(65536)
            except BlockingIOError:
                return
            except OSError:
                chunk = b""
            if not chunk:
                self.closed_at = time.monotonic()
                return
            self.answered_at = self.answered_at or time.monotonic()
            self.answer = (self.answer + chunk)[:64]

    def status(self):
        whole = self.answer[:9] == b"HTTP/1.1 " and len(self.answer) >= 12
        return int(self.answer[9:12]) if whole else None


def h1_pump(conns, seconds, done=None):
    """Sends what the open connections have queued and reads what the server sends, for `seconds`
    or until done() holds."""
    deadline = time.monotonic() + seconds
    while not (done and done()):
        poller = select.poll()
        by_fd = {}
        for c in conns:
            if c.closed_at is None:
                poller.register(c.sock, select.POLLIN | (0 if c.idle() else select.POLLOUT))
                by_fd[c.sock.fileno()] = c
        left = deadline - time.monotonic()
        if left <= 0 or not by_fd:
            time.sleep(max(0.0, left))
            return
        for fd, events in poller.poll(min(left, 0.1) * 1000):
            if events & ~select.POLLOUT:
                by_fd[fd].read()
            if events & select.POLLOUT:
                by_fd[fd].flush()


def h1_outcomes(conns, since):
    """The server's answers to the connections by status, and the closes without one, with their
    times since `since`."""
    answered = collections.defaultdict(list)
    for c in conns:
        if c.answered_at is not None:
            answered[c.status() or "other"].append(c.answered_at - since)
    closed = [c.closed_at - since for c in conns if c.closed_at is not None and c.answered_at is None]
    text = "; ".join(f"{k} x{len(v)} at {times_summary(v)}"
                     for k, v in sorted(answered.items(), key=str))
    return (f"answers {text or 'none'}; closed without an answer {len(closed):,}"
            + (f" at {times_summary(closed)}" if closed else ""))


def fieldheads(port, conns, fields, hold, rate, value=0):
    port, conns, fields, hold, rate = int(port), int(conns), int(fields), float(hold), int(rate)
    value = int(value)
    raise_descriptor_limit()
    field = b"a:" + (b" " + b"v" * value if value else b"") + b"\r\n"
    head = (f"POST /swap HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n").encode() + field * fields + b"\r\n"
    # Twice a second a chunk of half the rate's bytes: white space of a JSON body that never ends.
    piece = rate // 2
    chunk = f"{piece:x}\r\n".encode() + b" " * piece + b"\r\n"
    started = time.monotonic()
    opened, failed = [], 0
    for _ in range(conns):
        try:
            c = H1Conn(port)
        except OSError:
            failed += 1
            continue
        c.queue(head)
        opened.append(c)
    h1_pump(opened, 60, lambda: all(c.idle() or c.closed_at for c in opened))
    whole = sum(1 for c in opened if not c.out)
    sent_secs = time.monotonic() - started
    hold_started = time.monotonic()
    tick = 0.0
    while tick < hold:
        for c in opened:
            if c.closed_at is None and c.idle():
                c.queue(chunk)
        tick += 0.5
        h1_pump(opened, hold_started + tick - time.monotonic())
    held = sum(1 for c in opened if c.closed_at is None)
    shape = f"'a:' with {value:,}-byte values" if value else "'a:'"
    print(f"{conns:,} HTTP/1.1 POST /swap heads of {fields:,} fields {shape} ({len(head):,} bytes, the "
          f"bound {HEAD_LIMIT:,}; chunked body): sent whole on {whole:,} in {sent_secs:.1f} s "
          f"({failed} connects failed); then {rate} body bytes/s each for {hold:.0f} s; since the "
          f"hold began: {h1_outcomes(opened, hold_started)}; held open at the end {held:,}")
    for c in opened:
        close_reset(c.sock)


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


def fieldlists(port, conns, streams, entry, hold, rate):
    """`entry` is the table entry as name:value."""
    port, conns, streams, hold, rate = int(port), int(conns), int(streams), float(hold), int(rate)
    name, value = entry.split(":", 1)
    authority = f"{HOST}:{port}"
    content_type = hpack_int(31, 4, 0) + hpack_str("application/json")
    fixed = [(":method", "POST"), (":scheme", "http"), (":path", "/swap"), (":authority", authority),
             ("content-type", "application/json")]
    fixed_size = sum(len(n) + len(v) + 32 for n, v in fixed)
    per_field = len(name) + len(value) + 32
    # As many references as keep the list within the bound (the entry's own literal is one).
    count = (HEAD_LIMIT - fixed_size) // per_field
    list_size = fixed_size + count * per_field
    piece = rate // 2
    readers = [h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0)) for _ in range(conns)]
    keys = []
    sent = 0
    for r in readers:
        blocks = b""
        for i in range(streams):
            stream = 2 * i + 1
            fields = (literal_indexed_new_name(name, value) + b"\xbe" * (count - 1) if i == 0
                      else b"\xbe" * count)  # indexed field 62: the entry
            blocks += frame(HEADERS, END_HEADERS, stream,
                            request_block("POST", "/swap", authority, content_type + fields))
            r.stream_window[stream] = r.initial_window
            keys.append((r, stream))
        if r.send(blocks):
            sent += len(blocks)
    started = time.monotonic()
    held_back = [0]
    alive = hold_ticks(readers, keys, hold, 0.5, windowed_trickle(keys, piece, held_back),
                       sample_every=10)
    print(f"{conns} x {streams} h2c POST /swap streams whose header lists are {count:,} fields, one "
          f"{len(name) + len(value)}-byte table entry and 1-byte references to it ({list_size:,} bytes "
          f"as the server counts a list, the bound {HEAD_LIMIT:,}), {sent / 1024:.0f} KB sent; "
          f"{rate} body bytes/s per open stream ({held_back[0]} pieces held back by flow control): "
          f"streams open at {alive}; answers {statuses_summary(keys)}; {resets_summary(keys, started)}; "
          f"{closed_summary(readers, started)}")
    close_all(readers)


class RssSampler:
    """A process's resident memory, sampled every 100 ms in a thread until stop(), which returns
    (before, peak, after) in MB."""

    def __init__(self, pid):
        self.pid = pid
        self.before = self.peak = self.rss()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def rss(self):
        sample = proc_sample(self.pid)
        return sample[0] / 1024 if sample else 0.0

    def run(self):
        while not self.done.wait(0.1):
            self.peak = max(self.peak, self.rss())

    def stop(self):
        self.done.set()
        self.thread.join()
        after = self.rss()
        return self.before, max(self.peak, after), after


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


def upload(port, path, body, timeout):
    """One POST of `body` over a fresh HTTP/1.1 connection at full speed: (outcome, seconds)."""
    started = time.monotonic()
    head = (f"POST {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    outcome = ""
    try:
        with socket.create_connection((HOST, port), timeout=timeout) as s:
            try:
                s.sendall(head)
                s.sendall(body)
            except OSError as e:
                outcome = f" (sending stopped: {e.__class__.__name__})"
            outcome = str(read_answer(s)[0]) + outcome
    except (OSError, ValueError) as e:
        outcome = f"no answer ({e.__class__.__name__}){outcome}"
    return outcome, time.monotonic() - started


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


# ---------------------------------------------------------------------------------------------
# Memory that the request budget misses or that clients hold in it for free (items 23-28)

LARGE_PATH = "/quote-multiple-output-mints"
LARGE_LIMIT = 12 * 1024 * 1024  # the route's body limit
DEFAULT_LIMIT = 2 * 1024 * 1024  # that of the other routes
BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def base58(data):
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, digit = divmod(n, 58)
        out = BASE58[digit] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def pair_request(quote_path, size=0):
    """A POST /quote-multiple-output-mints body asking for the pair and amount of GET
    `quote_path`, padded with white space to `size` bytes."""
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(quote_path).query)
    request = json.dumps({"inputMint": query["inputMint"][0], "outputMints": [query["outputMint"][0]],
                          "amount": query["amount"][0]}).encode()
    return request + b" " * max(0, size - len(request))


def post_h1(port, head, payload, timeout):
    """Sends `head` and then `payload` on a fresh HTTP/1.1 connection at full speed, stopping once
    the server answers or closes: (status or None when there was no answer, bytes of the payload
    sent)."""
    sent = 0
    try:
        s = socket.create_connection((HOST, port), timeout=timeout)
    except OSError:
        return None, 0
    with s:
        try:
            s.sendall(head)
            view = memoryview(payload)
            while sent < len(view) and not select.select([s], [], [], 0)[0]:
                sent += s.send(view[sent : sent + (1 << 20)])
        except OSError:
            pass
        try:
            return read_answer(s)[0], sent
        except (OSError, ValueError, IndexError):
            return None, sent


def post_head(port, path, length=None):
    """An HTTP/1.1 POST head with Connection: close, its body chunked when no length is given."""
    framing = "Transfer-Encoding: chunked" if length is None else f"Content-Length: {length}"
    return (f"POST {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: application/json\r\n"
            f"{framing}\r\nConnection: close\r\n\r\n").encode()


def overlimit(port, pid, conns, streams, target, hold, rate, path):
    port, conns, streams, target = int(port), int(conns), int(streams), int(target)
    hold, rate = float(hold), int(rate)
    trace = MemoryTrace(pid)
    readers = [h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0)) for _ in range(conns)]
    # No declared length: the server learns that a body is too large only as its bytes pass the limit.
    remaining = post_headers(readers, streams, path, None)
    for key in remaining:
        remaining[key] = target
    started = time.monotonic()
    sent = send_bodies(remaining, 5, 150)
    push_secs = time.monotonic() - started
    pushed = trace.now()
    keys = list(remaining)
    reached = sum(1 for key in keys if remaining[key] == 0)
    piece = max(1, rate // 2)
    held_back = [0]
    alive = hold_ticks(readers, keys, hold, 0.5, windowed_trickle(keys, piece, held_back),
                       sample_every=10)
    answers = [r.status_at[s] - started for r, s in keys if s in r.status_at]
    print(f"{conns} x {streams} h2c POST {path} bodies without a declared length, pushed towards "
          f"{target:,} bytes (the route's limit {LARGE_LIMIT:,}) as flow control allows: "
          f"{sent / 1e6:.0f} MB sent in {push_secs:.1f} s, all of it on {reached}/{len(keys)} streams "
          f"(server memory at the end of the push {trace.at(pushed)}); then {rate} bytes/s per open "
          f"stream for {hold:.0f} s ({held_back[0]} pieces held back by flow control): streams open at "
          f"{alive}; times since the first byte: answers {statuses_summary(keys)} at "
          f"{times_summary(answers)}; {resets_summary(keys, started)}; "
          f"{closed_summary(readers, started)}; server {trace.text()}")
    close_all(readers)
    trace.stop()


def chunkover(port, pid, clients, at_once, honest, secs, path):
    port, clients, at_once, honest, secs = int(port), int(clients), int(at_once), int(honest), float(secs)
    trace = MemoryTrace(pid)
    lock = threading.Lock()
    # (i) chunks of 64 KiB up to the limit less 64 KiB, then a chunk header that passes it.
    piece = 64 * 1024
    whole = (LARGE_LIMIT - piece) // piece
    head = post_head(port, path)
    over = (b"".join([f"{piece:x}\r\n".encode() + b" " * piece + b"\r\n"] * whole)
            + f"{2 * piece:x}\r\n".encode())
    # (status or None, sent whole, seconds from the end of sending to the server's half close and
    # to its close)
    results = []
    todo = iter(range(clients))

    def over_client():
        while True:
            with lock:
                if next(todo, None) is None:
                    return
            try:
                s = socket.create_connection((HOST, port), timeout=10)
            except OSError:
                with lock:
                    results.append(("no connection", False, None))
                continue
            with s:
                complete = True
                try:
                    s.sendall(head)
                    s.sendall(over)
                except OSError:
                    complete = False
                sent_at = time.monotonic()
                # The answer, read until the server shuts its sending side (at most 10 s).
                data, half, closed = b"", None, None
                while half is None and time.monotonic() - sent_at < 10:
                    try:
                        chunk = s.recv(65536)
                    except socket.timeout:
                        break
                    except OSError:
                        chunk = b""
                    if not chunk:
                        half = time.monotonic() - sent_at
                    elif len(data) < 64:
                        data += chunk
                # Then kept open through the server's linger, a byte every 0.25 s, until sending
                # fails because the server closed (at most 10 s).
                while closed is None and time.monotonic() - sent_at < 10:
                    try:
                        s.send(b"0")
                    except OSError:
                        closed = time.monotonic() - sent_at
                        break
                    time.sleep(0.25)
            status = int(data[9:12]) if data.startswith(b"HTTP/1.1 ") and len(data) >= 12 else None
            with lock:
                results.append((status, complete, half, closed))

    part_started = trace.now()
    started = time.monotonic()
    threads = [threading.Thread(target=over_client, daemon=True) for _ in range(at_once)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(1.0, started + 180 - time.monotonic()))
    first_secs = time.monotonic() - started
    first_mem = trace.text(part_started)
    statuses = collections.Counter(str(r[0]) if r[0] is not None else "none" for r in results)
    halves = [r[2] for r in results if r[2] is not None]
    closes = [r[3] for r in results if r[3] is not None]
    print(f"(i) {clients} chunked HTTP/1.1 POST {path}, {whole * piece:,} body bytes in 64 KiB chunks and "
          f"then a chunk header of {2 * piece:,} bytes past the {LARGE_LIMIT:,}-byte limit, {at_once} at a "
          f"time, each socket kept open through the server's linger (a byte every 0.25 s after its "
          f"answer, at most 10 s): done in {first_secs:.1f} s, sent whole on "
          f"{sum(1 for r in results if r[1])}/{len(results)}; answers "
          + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items()))
          + f"; times after the last byte sent: the server's sending side shut on "
          f"{len(halves)}/{len(results)} at {times_summary(halves)}, the connection closed on "
          f"{len(closes)}/{len(results)} at {times_summary(closes)}; server {first_mem}")
    sys.stdout.flush()
    time.sleep(3)
    # (ii) honest uploads at the limit, chunked and with Content-Length, each client retrying.
    body = json_body(LARGE_LIMIT)
    step = 1 << 20
    chunked = b"".join(f"{step:x}\r\n".encode() + body[i : i + step] + b"\r\n"
                       for i in range(0, len(body), step)) + b"0\r\n\r\n"
    for label, head, payload in (("chunked", post_head(port, path), chunked),
                                 ("Content-Length", post_head(port, path, len(body)), body)):
        part_started = trace.now()
        counts = post_loop(port, head, payload, honest, secs)
        admitted = {k: v for k, v in counts.items() if k not in ("cut", "503")}
        print(f"(ii) {honest} {label} uploads of {len(body):,} bytes to POST {path} at full speed, "
              f"each client again and again for {secs:.0f} s: admitted (an answer other than 503) "
              f"{sum(admitted.values())}"
              + (f" ({', '.join(f'{k}: {v}' for k, v in sorted(admitted.items()))})" if admitted else "")
              + f", 503 {counts['503']}, no answer {counts['cut']}; server {trace.text(part_started)}")
        sys.stdout.flush()
        time.sleep(3)
    trace.stop()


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


def answerhold(port, pid, conns, in_flight, hold, every, quote_path, path="/markets"):
    port, pid, conns, in_flight = int(port), int(pid), int(conns), int(in_flight)
    hold, every = float(hold), float(every)
    with urllib.request.urlopen(f"http://{HOST}:{port}{path}", timeout=60) as f:
        size = len(f.read())
    trace = MemoryTrace(pid)
    block = request_block("GET", path, f"{HOST}:{port}")
    max_asks, max_reconnects = 2_000_000, 10 * conns

    def connect():
        try:
            return h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0, INITIAL_WINDOW_SIZE=0))
        except OSError:
            return None

    readers = [r for r in (connect() for _ in range(conns)) if r is not None]
    every_reader = list(readers)
    next_id = {r: 1 for r in readers}
    in_flight_of = {r: set() for r in readers}
    keys = []
    reconnects = 0
    prober = QuoteProber(port, quote_path, every)
    cpu_before = cpu_seconds(pid)
    started = time.monotonic()
    while time.monotonic() - started < hold:
        for i, r in enumerate(readers):
            r.poll()
            if r.closed:
                if reconnects < max_reconnects:
                    fresh = connect()
                    reconnects += 1
                    if fresh is not None:
                        readers[i] = fresh
                        every_reader.append(fresh)
                        next_id[fresh], in_flight_of[fresh] = 1, set()
                continue
            live = in_flight_of[r] = {s for s in in_flight_of[r] if r.alive(s)}
            more = min(in_flight - len(live), max_asks - len(keys))
            if more > 0:
                ids = range(next_id[r], next_id[r] + 2 * more, 2)
                next_id[r] += 2 * more
                r.send(b"".join(frame(HEADERS, END_STREAM | END_HEADERS, s, block) for s in ids))
                live.update(ids)
                keys += [(r, s) for s in ids]
        if not wait_readable([r for r in readers if not r.closed], 0.05):
            time.sleep(0.05)
    secs = time.monotonic() - started
    cpu = cpu_seconds(pid) - cpu_before
    prober.stop()
    headers_bytes = len(keys) * (9 + len(block))
    print(f"{conns} h2c connections announcing SETTINGS_INITIAL_WINDOW_SIZE 0, each keeping {in_flight} "
          f"GET {path} (an answer of {size:,} bytes) in flight for {secs:.0f} s, asking again on a new "
          f"stream as streams end: {len(keys):,} asked ({len(keys) / secs:.0f}/s, "
          f"{headers_bytes / secs / 1000:.1f} KB/s of requests); answers {statuses_summary(keys)}; "
          f"{resets_summary(keys, started)}; {closed_summary(every_reader, started)}; {reconnects} "
          f"reconnects; server CPU {cpu:.1f} s ({cpu / secs:.2f} of a core); GET /quote on a fresh "
          f"HTTP/1.1 connection every {every:.1f} s: {prober.summary()}; server {trace.text()}")
    close_all(every_reader)
    trace.stop()


def mints_prefix(quote_path):
    """The start of a POST /quote-multiple-output-mints body for the input mint and amount of GET
    `quote_path`, up to the opening bracket of its outputMints."""
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(quote_path).query)
    prefix = json.dumps({"inputMint": query["inputMint"][0], "amount": query["amount"][0]})[:-1]
    return (prefix + ', "outputMints": [').encode()


def many_mints_body(quote_path, size=LARGE_LIMIT):
    """A valid POST /quote-multiple-output-mints body of random output mints (always the same
    ones), as many as fit in `size` bytes: (body, mints)."""
    prefix = mints_prefix(quote_path)
    rng = random.Random(26)
    mints, length = [], len(prefix) + 2
    while True:
        mint = b'"' + base58(rng.randbytes(32)).encode() + b'"'
        if length + len(mint) + (1 if mints else 0) > size:
            break
        length += len(mint) + (1 if mints else 0)
        mints.append(mint)
    return prefix + b",".join(mints) + b"]}", len(mints)


def zeros_body(prefix, size):
    """`prefix` (which opens an array), then zeros filling the array and `size` bytes: the
    array and every object the prefix opened closed."""
    closing = b"]" + b"}" * (prefix.count(b"{") - prefix.count(b"}"))
    room = size - len(prefix) - len(closing)
    pad = b" " if room % 2 == 0 else b""
    return prefix + pad + b"0," * ((room - len(pad) - 1) // 2) + b"0" + closing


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


def bigquotes(port, pid, clients, bound, quote_path, pause=0.5):
    port, pid, clients, bound, pause = int(port), int(pid), int(clients), float(bound), float(pause)
    trace = MemoryTrace(pid)
    body, mints = many_mints_body(quote_path)
    head = post_head(port, LARGE_PATH, len(body))
    lock = threading.Lock()
    answered, refused, cut = [], [0], [0]
    started = time.monotonic()
    stop_at = started + bound

    def client():
        # Until the time is up, or the server has ended (a client would only count refused connects).
        while time.monotonic() < stop_at and proc_sample(pid) is not None:
            status, _ = post_h1(port, head, body, 60)
            with lock:
                if status is not None and status != 503:
                    answered.append((status, time.monotonic() - started))
                    return
                if status is None:
                    cut[0] += 1
                else:
                    refused[0] += 1
            time.sleep(pause)

    threads = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(1.0, stop_at + 90 - time.monotonic()))
    statuses = collections.Counter(s for s, _ in answered)
    marks = [t for t in (30, 60, 90, 120) if t < bound] + [bound]
    ended = next((t - (started - trace.started) for t, rss, _ in trace.samples if rss is None), None)
    print(f"{clients} HTTP/1.1 clients each sending POST {LARGE_PATH} with a {len(body):,}-byte body of "
          f"{mints:,} output mints at full speed, again {pause:.1f} s after a 503 or a close "
          f"for {bound:.0f} s: answered {len(answered)}"
          + (f" ({', '.join(f'{k}: {v}' for k, v in sorted(statuses.items()))}, at "
             f"{times_summary([t for _, t in answered])})" if answered else "")
          + f", 503 {refused[0]} times, cut {cut[0]} times; never answered {clients - len(answered)}; "
          + (f"the server ended at {ended:.1f} s; " if ended is not None else "")
          + "server RSS/budget at " + ", ".join(f"{t:.0f} s {trace.at(t)}" for t in marks)
          + f"; server {trace.text()}")
    trace.stop()


def fill_held_bodies(port, conns, younger_path):
    """`conns` h2c connections, each with one oldest POST /quote-multiple-output-mints body that
    sends 1,000 of its 12,000,000 bytes and 127 younger POST bodies, also declaring 12,000,000 (so
    that the server has no window to give them while the oldest may still reach its limit), that
    each send what the server's initial window allows without asking; returns (readers, oldest keys, younger keys,
    bytes sent, younger bodies sent whole, seconds)."""
    readers = []
    for _ in range(conns):
        try:
            readers.append(h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0)))
        except OSError:
            pass
    oldest = post_headers(readers, 1, LARGE_PATH, 12_000_000)
    younger = post_headers(readers, 127, younger_path, 12_000_000, first=1)
    for key in oldest:
        oldest[key] = 1000
    for r, stream in younger:
        younger[(r, stream)] = r.initial_window
    remaining = {**oldest, **younger}
    started = time.monotonic()
    sent = send_bodies(remaining, 5, 90)
    whole = sum(1 for key in younger if remaining[key] == 0)
    return readers, list(oldest), list(younger), sent, whole, time.monotonic() - started


def heldbodies(port, pid, conns, hold, conns_b, hold_b, lead, quote_path):
    port, conns, conns_b = int(port), int(conns), int(conns_b)
    hold, hold_b, lead = float(hold), float(hold_b), float(lead)
    trace = MemoryTrace(pid)
    # (a) The holders alone, silent after their bodies' first bytes.
    readers, oldest, younger, sent, whole, fill_secs = fill_held_bodies(port, conns, LARGE_PATH)
    window = readers[0].initial_window if readers else 0
    started = time.monotonic()
    since = trace.now()
    marks = [t for t in (40, 80) if t < hold] + [hold]
    samples = []
    for mark in marks:
        pump_until(readers, started + mark)
        samples.append(f"{mark:.0f} s: {sum(1 for r, s in younger if r.alive(s))} younger, "
                       f"{sum(1 for r, s in oldest if r.alive(s))} oldest, {trace.at(since + mark)}")
    print(f"(a) {len(readers)} h2c connections, each with one POST {LARGE_PATH} (declaring 12,000,000 "
          f"bytes) that sends 1,000 and 127 younger ones that each send "
          f"the {window:,} bytes the server's initial window allows: {sent / 1e6:.1f} MB sent in "
          f"{fill_secs:.1f} s, the younger whole on {whole}/{len(younger)}; then silence for "
          f"{hold:.0f} s: open at {'; '.join(samples)}; times since the silence began: younger "
          f"{resets_summary(younger, started)}; oldest {resets_summary(oldest, started)}; "
          f"{closed_summary(readers, started)}; server {trace.text(since)}")
    sys.stdout.flush()
    close_all(readers)
    time.sleep(2)
    # (b) More holders, while POST /swap with an 8 KB head of 80 fields is probed.
    body = swap_body(port, quote_path)
    # Heads past the 16 KiB that a connection holds outside the budget, as the server counts a
    # field (its name and value and about 100 bytes more): about 8.5 KB in 80 fields, and 14 KB in
    # 14 fields.
    many = [(f"x-probe-{i:02d}", "v" * 95) for i in range(80)]
    few = [(f"x-probe-{i:02d}", "v" * 1000) for i in range(14)]
    sends = tuple((f"{protocol} {len(fields)} fields", lambda p, b, t, send=send, fields=fields:
                   send(p, b, t, fields))
                  for fields in (many, few)
                  for protocol, send in (("HTTP/1.1", swap_probe_h1), ("h2c", swap_probe_h2)))
    since = trace.now()
    prober = SwapProber(port, body, sends=sends)
    time.sleep(lead)
    prober.phase = "while held"
    readers, oldest, younger, sent, whole, fill_secs = fill_held_bodies(port, conns_b, LARGE_PATH)
    filled = trace.at(trace.now())
    pump(readers, hold_b)
    open_younger = sum(1 for r, s in younger if r.alive(s))
    prober.phase = "after"
    close_all(readers)
    time.sleep(3)
    prober.stop()
    print(f"(b) {len(readers)} such connections: {sent / 1e6:.1f} MB sent in {fill_secs:.1f} s, the "
          f"younger whole on {whole}/{len(younger)} (server then {filled}), held {hold_b:.0f} s, "
          f"{open_younger} younger open at the end; POST /swap with 80 more header fields of 95-byte "
          f"values (about 8.5 KB) and with 14 of 1,000 bytes once a second on each protocol: before ({lead:.0f} s) "
          f"{prober.summary('before')}; while filled and held {prober.summary('while held')}; after "
          f"{prober.summary('after')}; server {trace.text(since)}")
    trace.stop()


def noack(port, pid, conns, streams, hold, every, quote_path):
    port, conns, streams, hold, every = int(port), int(conns), int(streams), float(hold), float(every)
    trace = MemoryTrace(pid)
    readers = []
    for _ in range(conns):
        try:
            readers.append(h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0),
                                      ack_settings=False))
        except OSError:
            pass
    announced = readers[0].server_initial_window if readers else None
    # The oldest, a large upload, sends as far as the windows allow (never its last byte).
    oldest = post_headers(readers, 1, LARGE_PATH, 12_000_000)
    younger = post_headers(readers, streams - 1, "/swap", 1_000_000, first=1)
    for key in younger:
        younger[key] = 65535  # the default window, all a stream may send before the acknowledgement
    for key in oldest:
        oldest[key] -= 1
    remaining = {**younger, **oldest}
    started = time.monotonic()
    sent = send_bodies(remaining, 3, 60)
    fill_secs = time.monotonic() - started
    whole = sum(1 for key in younger if remaining[key] == 0)
    oldest_sent = [12_000_000 - 1 - remaining[key] for key in oldest]
    # Uploads of another client meanwhile.
    uploads = collections.defaultdict(collections.Counter)
    lock = threading.Lock()
    stop = threading.Event()

    def upload_probe(size):
        status, _ = post_h1(port, post_head(port, LARGE_PATH, size), pair_request(quote_path, size), 15)
        with lock:
            uploads[size]["no answer" if status is None else status] += 1

    def prober():
        probes = []
        next_at = time.monotonic()
        while not stop.wait(max(0.0, next_at - time.monotonic())):
            for size in (1_000_000, 100_000):
                t = threading.Thread(target=upload_probe, args=(size,), daemon=True)
                t.start()
                probes.append(t)
            next_at += every
        for t in probes:
            t.join(20)

    silence = time.monotonic()
    since = trace.now()
    probe_thread = threading.Thread(target=prober, daemon=True)
    probe_thread.start()
    marks = [t for t in range(0, int(hold), 30)] + [hold]
    samples = []
    for mark in marks:
        pump_until(readers, silence + mark)
        samples.append(f"{mark:.0f} s: {sum(1 for r, s in remaining if r.alive(s))} open, "
                       f"{trace.at(since + mark)}")
    stop.set()
    probe_thread.join(40)
    # Resets after the silence began: those during the sending follow answers given then.
    first_reset = [min(t for t in r.reset_at.values() if t >= silence) - silence for r in readers
                   if any(t >= silence for t in r.reset_at.values())]
    goaways = [r.goaway_at - silence for r in readers if r.goaway_at is not None]
    codes = sorted({ERROR_NAMES.get(c, c) for r in readers for c in r.goaway_codes}, key=str)
    print(f"{len(readers)} h2c connections that never acknowledge the server's SETTINGS (initial window "
          f"{announced}), {streams} streams each: the {streams - 1} younger POST /swap send 65,535 "
          f"bytes (whole on {whole}/{len(younger)}), the oldest POST {LARGE_PATH} (declaring "
          f"12,000,000) as far as the windows let it "
          f"({min(oldest_sent, default=0):,}-{max(oldest_sent, default=0):,} bytes); "
          f"{sent / 1e6:.1f} MB in {fill_secs:.1f} s; then silence for {hold:.0f} s (times since it "
          f"began): first RST_STREAM per connection on {len(first_reset)}/{len(readers)} at "
          f"{times_summary(first_reset)}; GOAWAY on {len(goaways)}/{len(readers)} at "
          f"{times_summary(goaways)} (codes {', '.join(map(str, codes)) or '-'}); answers "
          f"{statuses_summary(list(remaining))}; streams open and "
          f"server RSS/budget at {'; '.join(samples)}; {resets_summary(list(remaining), silence)}; "
          f"{closed_summary(readers, silence)}; POST {LARGE_PATH} uploads of another client every "
          f"{every:.0f} s: "
          + "; ".join(f"{size:,} bytes {', '.join(f'{k}: {v}' for k, v in sorted(c.items(), key=str))}"
                      for size, c in sorted(uploads.items(), reverse=True))
          + f"; server {trace.text(since)}")
    close_all(readers)
    trace.stop()


# ---------------------------------------------------------------------------------------------
# Listener faults: handlers gated, answers unread past the windows, bodies held back, work
# admitted and then thrown away, parsed bodies, memory given back (items 29-34)


def counts_text(counts):
    return ", ".join(f"{k}: {v}" for k, v in sorted(counts.items(), key=str)) or "none"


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


def ended_text(keys, since):
    """When the last of the streams `keys` ended (seconds since `since`), their statuses and
    resets."""
    ended = [r.ended_at[s] - since for r, s in keys if s in r.ended_at]
    if len(ended) == len(keys):
        text = f"all {len(keys)} in {max(ended):.2f} s"
    else:
        text = (f"{len(ended)}/{len(keys)} ended (the last at {max(ended, default=0):.2f} s), "
                f"{sum(1 for r, s in keys if r.alive(s))} open")
    resets = "" if not any(s in r.reset_at for r, s in keys) else "; " + resets_summary(keys, since)
    return f"{text} (answers {statuses_summary(keys)}{resets})"


def stream_outcome(r, stream, since, bound):
    """The server's answer status to the stream, its reset or the connection's close, and when
    (seconds since `since`)."""
    if stream in r.statuses:
        return f"answered {r.statuses[stream]} at {r.status_at[stream] - since:.2f} s"
    if stream in r.reset_at:
        code = r.reset_codes.get(stream)
        return f"reset {ERROR_NAMES.get(code, code)} at {r.reset_at[stream] - since:.2f} s"
    if r.closed:
        return f"connection closed at {r.closed_at - since:.2f} s"
    return f"no answer in {bound:.0f} s"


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


def unread_waves(port, per_wave, every, streams, hold, size):
    """`per_wave` new h2c connections every `every` s for `hold` s, each announcing the widest
    windows, sending `streams` GET /markets (answers of `size` bytes) at once and never reading its
    socket, each kept until the server closes it: (the text, the seconds, the sockets still
    open)."""
    block = request_block("GET", "/markets", f"{HOST}:{port}")
    asks = b"".join(frame(HEADERS, END_STREAM | END_HEADERS, 2 * i + 1, block) for i in range(streams))
    poller = select.poll()
    held = {}  # descriptor -> (socket, when opened)
    lifetimes, failed, opened = [], 0, 0
    started = next_wave = time.monotonic()
    while time.monotonic() - started < hold:
        if time.monotonic() >= next_wave:
            for _ in range(per_wave):
                try:
                    # The client never reads: no SETTINGS acknowledged, no frame read.
                    r = h2_connect(port, wait_settings=False, rcvbuf=2048,
                                   own_settings=settings(HEADER_TABLE_SIZE=0, INITIAL_WINDOW_SIZE=WIDEST),
                                   connection_window=WIDEST - 65535)
                except OSError:
                    failed += 1
                    continue
                opened += 1
                r.send(asks)
                held[r.sock.fileno()] = (r.sock, time.monotonic())
                # A close or reset by the server; what it sent stays unread.
                poller.register(r.sock, select.POLLRDHUP)
            next_wave += every
        left = min(next_wave, started + hold) - time.monotonic()
        for fd, _ in poller.poll(max(0.0, left) * 1000):
            sock, at = held.pop(fd)
            poller.unregister(fd)
            lifetimes.append(time.monotonic() - at)
            close_reset(sock)
    secs = time.monotonic() - started
    waves = (f"{per_wave} new h2c connections every {every:.0f} s for {secs:.0f} s" if every < hold else
             f"{per_wave} h2c connections held {secs:.0f} s")
    text = (f"{waves} ({opened} opened, {failed} failed), each announcing stream and connection windows "
            f"of {WIDEST:,}, sending {streams} GET /markets (a {size:,}-byte answer) at once and never reading its socket (receive buffer "
            f"2 KB): closed by the server {len(lifetimes)}/{opened}, after {times_summary(lifetimes)} open")
    return text, secs, [sock for sock, _ in held.values()]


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


# Uploads that hold about 209 MiB of the request budget with 18 of them.
HOLDER_DECLARED, HOLDER_SENT = 12_201_611, 12_000_000


def next_part(pid, pause=3):
    """Between the parts of a scenario: prints what is pending, waits `pause` s and tells whether
    the server still runs."""
    sys.stdout.flush()
    time.sleep(pause)
    return proc_sample(pid) is not None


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


def outcomes_text(results):
    return "; ".join(f"{outcome} in {secs:.1f} s" for outcome, secs in results)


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


# ---------------------------------------------------------------------------------------------
# Listener faults (items 35-40): a connection's own requests behind its large
# one, answers read slowly or not at all holding what honest clients need, large requests and
# bad heads beside honest clients


WIDEST = (1 << 31) - 1


def wide_open(port, reader_class=FrameReader, **reader_options):
    """An h2c connection announcing stream and connection windows of 2^31-1, read at once."""
    return h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0, INITIAL_WINDOW_SIZE=WIDEST),
                      connection_window=WIDEST - 65535, reader_class=reader_class, **reader_options)


class RateReader(WindowReturner):
    """A FrameReader for a client whose users read their answers (a proxy, say): the DATA of a
    stream given to read_at() goes back to its stream window as its user reads it, at that rate
    (bytes/s, while it has unread bytes); that of any other stream, and the connection's, goes
    back at once. The client announces no stream window: the protocol's default of 65,535."""

    def __init__(self, sock, ack_settings=True):
        super().__init__(sock, ack_settings)
        self.rates = {}  # stream -> bytes/s its user reads
        self.unread = collections.Counter()
        self.credit = collections.Counter()
        self.last_read = time.monotonic()

    def read_at(self, stream, rate):
        self.rates[stream] = rate

    def on_answer_frame(self, kind, flags, stream, payload):
        if kind == DATA and stream in self.rates:
            FrameReader.on_answer_frame(self, kind, flags, stream, payload)
            if payload:
                self.owed[0] += len(payload)
                self.unread[stream] += len(payload)
        else:
            super().on_answer_frame(kind, flags, stream, payload)

    def poll(self, limit=None):
        got = FrameReader.poll(self, limit)
        now = time.monotonic()
        if now - self.last_read >= 0.1:
            elapsed, self.last_read = now - self.last_read, now
            for stream, rate in list(self.rates.items()):
                if not self.alive(stream):
                    del self.rates[stream]
                    continue
                if not self.unread[stream]:
                    continue
                # What the user read since the last turn, of what there was to read.
                self.credit[stream] += rate * elapsed
                n = min(int(self.credit[stream]), self.unread[stream])
                if n > 0:
                    self.credit[stream] -= n
                    self.unread[stream] -= n
                    self.owed[stream] += n
        self.give_back()
        return got


def rate_readers(port, conns):
    """`conns` h2c connections with the default stream windows, each stream's window opened as its
    user reads (RateReader); the connection's window starts 16 MiB wide and is given back at once."""
    return [h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0), connection_window=1 << 24,
                       reader_class=RateReader) for _ in range(conns)]


def slow_gets(readers, path, streams, rate):
    """`streams` GET `path` on each connection, each read at `rate` bytes/s: their keys."""
    keys = []
    for r in readers:
        for key in h2_gets(r, path, streams):
            r.read_at(key[1], rate)
            keys.append(key)
    return keys


def slow_reading_text(keys, rate, since):
    readers = list(dict.fromkeys(r for r, _ in keys))
    taken = sum(r.data_bytes.get(s, 0) for r, s in keys)
    return (f"{len(keys)} GET streams read at {rate:,.0f} B/s each: {taken:,} bytes received, "
            f"{sum(1 for r, s in keys if r.alive(s))} open, {resets_summary(keys, since)}, "
            f"{closed_summary(readers, since)}")


def answer_size(port, path):
    with urllib.request.urlopen(f"http://{HOST}:{port}{path}", timeout=60) as f:
        return len(f.read())


def secs_text(t):
    return f"{t * 1000:.0f} ms" if t < 1 else f"{t:.1f} s"


def latency_text(times):
    """The median, p99 and max of `times` (seconds)."""
    if not times:
        return "-"
    times = sorted(times)
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    return (f"median {secs_text(statistics.median(times))}, p99 {secs_text(p99)}, "
            f"max {secs_text(times[-1])}")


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


def h1_get(port, path, timeout):
    return get(port, path, timeout)[0]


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


def large_body(quote_path):
    body, mints = many_mints_body(quote_path)
    return body, f"valid {len(body):,}-byte POST {LARGE_PATH} ({mints:,} random output mints)"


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


class Proxy:
    """One h2c connection (RateReader) carrying `readers` users each reading GET /markets at `rate`
    B/s (0: a user that reads nothing, whose stream window stays shut after its first 65,535
    bytes), each asking again once its answer ended when `again`, and `quote_users` GET
    `quote_path` and `swap_users` POST /swap users each sending its next request once its last is
    answered: run() for a time, then finish()."""

    def __init__(self, port, quote_path, swap, readers, rate, quote_users, swap_users, again=True):
        self.r = rate_readers(port, 1)[0]
        self.quote_path, self.swap, self.rate, self.again = quote_path, swap, rate, again
        self.counts = (readers, quote_users, swap_users)
        self.started = time.monotonic()
        self.downloads = slow_gets([self.r], "/markets", readers, rate)
        self.every_download = list(self.downloads)
        self.users = [("quote", None, 0.0)] * quote_users + [("swap", None, 0.0)] * swap_users
        self.bodies_left, self.content = {}, {}
        self.times = {"quote": [], "swap": []}
        self.outcomes = {"quote": collections.Counter(), "swap": collections.Counter()}
        self.kind_of = {s: "GET /markets" for _, s in self.downloads}
        self.pending = {"quote": [], "swap": []}
        self.secs = 0.0

    def settle_user(self, i):
        r = self.r
        kind, stream, at = self.users[i]
        if stream is None:
            return True
        if r.alive(stream):
            return False
        if stream in r.ended_at:
            self.times[kind].append(r.ended_at[stream] - at)
        if stream in r.statuses:
            outcome = r.statuses[stream]
        elif stream in r.reset_at:
            outcome = f"reset {ERROR_NAMES.get(r.reset_codes.get(stream), r.reset_codes.get(stream))}"
        else:
            outcome = "closed"
        self.outcomes[kind][outcome] += 1
        return True

    def run(self, secs, stop=None):
        """The users' requests for `secs` s from the start, until the connection closed or `stop`
        is set."""
        r = self.r
        while time.monotonic() - self.started < secs and not r.closed and not (stop and stop.is_set()):
            for i, (kind, _, _) in enumerate(self.users):
                if not self.settle_user(i):
                    continue
                if kind == "quote":
                    ((_, stream),) = h2_gets(r, self.quote_path, 1)
                    self.kind_of[stream] = "GET /quote"
                else:
                    remaining, body = h2_post_start(r, "/swap", self.swap)
                    ((_, stream),) = remaining
                    self.bodies_left.update(remaining)
                    self.content.update(body)
                    self.kind_of[stream] = "POST /swap"
                self.users[i] = (kind, stream, time.monotonic())
            send_ready(self.bodies_left, self.content)
            for i, (_, stream) in enumerate(self.downloads):
                if self.again and not r.alive(stream):
                    self.downloads[i] = slow_gets([r], "/markets", 1, self.rate)[0]
                    self.every_download.append(self.downloads[i])
                    self.kind_of[self.downloads[i][1]] = "GET /markets"
            pump([r], 0.01, tick=0.01)
        self.secs = time.monotonic() - self.started

    def finish(self, wait=15):
        """Waits at most `wait` s for the requests still pending (the downloads read on)."""
        r = self.r
        wait_until = time.monotonic() + wait
        while any(s is not None and r.alive(s) for _, s, _ in self.users) and time.monotonic() < wait_until:
            send_ready(self.bodies_left, self.content)
            pump_until([r], time.monotonic() + 0.01)
        self.pending = {kind: [time.monotonic() - at for k, s, at in self.users
                               if k == kind and s is not None and r.alive(s)] for kind in self.times}
        for i in range(len(self.users)):
            self.settle_user(i)

    def kind_text(self, kind):
        late = self.pending[kind]
        return (f"{kind}s {sum(self.outcomes[kind].values())} done ({counts_text(self.outcomes[kind])}), "
                f"{latency_text(self.times[kind])}"
                + (f", {len(late)} still pending after {max(late):.0f} s" if late else ""))

    def text(self):
        readers, quote_users, swap_users = self.counts
        return (f"{readers} users reading GET /markets at {self.rate / 1000:g} KB/s, {quote_users} GET "
                f"{urllib.parse.urlsplit(self.quote_path).path} and {swap_users} POST /swap users looping "
                f"for {self.secs:.0f} s: {self.kind_text('quote')}; {self.kind_text('swap')}; "
                f"{closed_summary([self.r], self.started)}")

    def heard(self):
        """Every RST_STREAM the connection received (by request kind and error code: the streams
        and when) and every GOAWAY (last stream id, error code, when), times since the start."""
        r = self.r
        groups = collections.defaultdict(list)
        for stream, at in sorted(r.reset_at.items()):
            code = r.reset_codes.get(stream)
            groups[(self.kind_of.get(stream, "?"), ERROR_NAMES.get(code, code))].append((stream, at))
        resets = "; ".join(
            f"{kind} {code} x{len(got)} (stream{'s' if len(got) > 1 else ''} "
            f"{', '.join(str(s) for s, _ in got[:8])}{', ...' if len(got) > 8 else ''}) at "
            f"{times_summary([at - self.started for _, at in got])}"
            for (kind, code), got in sorted(groups.items(), key=str))
        goaways = "; ".join(f"last stream {last}, {ERROR_NAMES.get(code, code)}, at {at - self.started:.2f} s"
                            for last, code, at in r.goaways)
        closed = (f"closed by the server at {r.closed_at - self.started:.2f} s" if r.closed_at is not None
                  else "open")
        return (f"RST_STREAM received: {resets or 'none'}; GOAWAY received: {goaways or 'none'}; "
                f"connection {closed} (last stream it opened {2 * getattr(r, 'next_index', 1) - 1})")

    def downloads_text(self):
        r = self.r
        ended = sum(1 for _, s in self.every_download if s in r.ended_at)
        taken = sum(r.data_bytes.get(s, 0) for _, s in self.every_download)
        return (f"GET /markets asked {len(self.every_download)}, ended {ended}, {taken:,} bytes read, "
                f"{sum(1 for _, s in self.every_download if r.alive(s))} open")


def proxy_users(port, quote_path, swap, readers, rate, quote_users, swap_users, secs, wait=15):
    """Proxy for `secs` s (then waiting at most `wait` s for the last requests): the text."""
    proxy = Proxy(port, quote_path, swap, readers, rate, quote_users, swap_users)
    proxy.run(secs)
    proxy.finish(wait)
    text = proxy.text()
    close_all([proxy.r])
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


def honest_overall(honest, within):
    results = [x for name in honest.results for x in honest.results[name]]
    times = [t for outcome, t, _ in results if outcome not in ("cut", "no answer")]
    quick = sum(1 for outcome, t, _ in results if outcome == "200" and t <= within)
    return (f"200 within {within:g} s {quick}/{len(results)} ({100 * quick / max(1, len(results)):.0f} %), "
            f"answered in {latency_text(times)}")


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


class SlowDownload:
    """One POST `path` of `body` (None: a GET) whose answer is read at `rate` bytes/s, in a thread
    until stop(): over HTTP/1.1 (a small receive buffer read at that rate, TCP segments of `mss`
    bytes when given) or h2c (the default stream window opened as the answer is read,
    RateReader)."""

    def __init__(self, port, body, rate, protocol, path=LARGE_PATH, mss=0):
        self.rate, self.protocol = rate, protocol
        self.started = time.monotonic()
        self.first_at, self.status, self.read, self.ended = None, None, 0, False
        # HTTP/1.1: the answer's head while it comes, its whole length once known, and how the
        # connection ended ("closed" or "reset") and when.
        self.head, self.length, self.cut, self.ended_at = b"", None, None, None
        self.whole_at = None  # when the whole answer was read (the server may keep the connection)
        self.done = threading.Event()
        if protocol == "h2c":
            self.reader = rate_readers(port, 1)[0]
            if body is None:
                ((_, self.stream),) = slow_gets([self.reader], path, 1, rate)
                self.remaining, self.content = {}, {}
            else:
                self.remaining, self.content = h2_post_start(self.reader, path, body)
                ((_, self.stream),) = self.remaining
                self.reader.read_at(self.stream, rate)
            run = self.run_h2
        else:
            self.sock = socket.socket()
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            if mss:
                self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, mss)
            self.sock.settimeout(60)
            self.sock.connect((HOST, port))
            get_head = f"GET {path} HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n"
            self.request = get_head.encode() if body is None else post_head(port, path, len(body)) + body
            run = self.run_h1
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def run_h1(self):
        # The request, sent as the server takes it until it answers or closes (an answer before
        # the body's end is read below), or stop().
        sent, view = 0, memoryview(self.request)
        try:
            while sent < len(view) and not self.done.is_set():
                readable, writable, _ = select.select([self.sock], [self.sock], [], 0.1)
                if readable:
                    break
                if writable:
                    try:
                        sent += self.sock.send(view[sent : sent + (1 << 20)], socket.MSG_DONTWAIT)
                    except BlockingIOError:
                        pass
        except OSError:
            pass
        tick = 0.1
        while not self.done.is_set():
            try:
                self.sock.settimeout(0.5 if self.first_at else 60)
                chunk = self.sock.recv(max(1, int(self.rate * tick)) if self.first_at else 64)
            except socket.timeout:
                if self.first_at is None:
                    return
                continue
            except OSError:
                chunk, self.cut = b"", "reset"
            if not chunk:
                self.ended, self.ended_at = True, time.monotonic()
                self.cut = self.cut or "closed"
                return
            if self.first_at is None:
                self.first_at = time.monotonic()
                if chunk[:9] == b"HTTP/1.1 ":
                    self.status = chunk[9:12].decode("latin-1")
            if self.length is None and len(self.head) < 16384:
                self.head += chunk
                head, found, _ = self.head.partition(b"\r\n\r\n")
                fields = head.decode("latin-1").lower().split("\r\n")
                length = [f.split(":", 1)[1] for f in fields if f.startswith("content-length:")]
                if found and length:
                    self.length = len(head) + 4 + int(length[0])
            self.read += len(chunk)
            if self.whole_at is None and self.length is not None and self.read >= self.length:
                self.whole_at = time.monotonic()
            self.done.wait(len(chunk) / self.rate)

    def run_h2(self):
        r, stream = self.reader, self.stream
        while not self.done.is_set() and r.alive(stream):
            send_ready(self.remaining, self.content)
            pump_until([r], time.monotonic() + 0.05)
            if self.first_at is None and stream in r.statuses:
                self.first_at, self.status = r.status_at[stream], str(r.statuses[stream])
            self.read = r.data_bytes.get(stream, 0)
        self.ended = not r.alive(stream)

    def wait_answer(self, bound):
        deadline = time.monotonic() + bound
        while self.first_at is None and self.thread.is_alive() and time.monotonic() < deadline:
            time.sleep(0.1)

    def stop(self):
        self.done.set()
        self.thread.join(5)
        close_reset(self.reader.sock if self.protocol == "h2c" else self.sock)
        first = ("no answer" if self.first_at is None else
                 f"answer {self.status or '?'} began at {self.first_at - self.started:.1f} s")
        return (f"{first}, {self.read:,} bytes read at {self.rate / 1000:g} KB/s"
                + (", ended" if self.ended else ""))

    def outcome(self):
        """The answer's status, the bytes read, and whether it was read whole, or when (since the
        request) and at how many bytes the server closed or reset it; after stop()."""
        since = self.started
        status = (f"answer {self.status or '?'} began at {self.first_at - since:.1f} s"
                  if self.first_at is not None else "no answer")
        if self.protocol == "h2c":
            r, stream = self.reader, self.stream
            if stream in r.ended_at:
                end = f"read whole by {r.ended_at[stream] - since:.1f} s"
            elif stream in r.reset_at:
                code = r.reset_codes.get(stream)
                end = f"reset {ERROR_NAMES.get(code, code)} at {r.reset_at[stream] - since:.1f} s"
            elif r.closed_at is not None:
                end = f"connection closed by the server at {r.closed_at - since:.1f} s"
            else:
                end = "still reading"
        elif self.whole_at is not None:
            end = f"read whole by {self.whole_at - since:.1f} s"
        elif self.ended:
            end = f"connection {self.cut} by the server at {self.ended_at - since:.1f} s"
        else:
            end = "still reading"
        whole = f" of {self.length:,}" if self.length else ""
        # An HTTP/1.1 answer whose length could not be read: its first bytes, to tell why.
        unclear = self.protocol != "h2c" and self.status and self.length is None
        return (f"{status}, {self.read:,}{whole} bytes read, {end}"
                + (f" (head {self.head[:200]!r})" if unclear else ""))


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


# ---------------------------------------------------------------------------------------------
# Slow clients and a busy server side by side: who gives way under memory pressure (items 41-45)

# The stalled and slow uploads of items 41, 42 and 45 stop this many bytes short of their body.
UPLOAD_SHORT = 150_000


def stalled_uploads(port, count, body, rate=0):
    """`count` HTTP/1.1 uploads of the valid `body` sent at full speed until UPLOAD_SHORT bytes
    short, then at `rate` bytes/s each (0: nothing more), once all sent that much (at most 90 s)."""
    uploads = Trickle(port, count, len(body), len(body) - UPLOAD_SHORT, body=body, rate=rate)
    uploads.wait_bulk(90)
    return uploads


class SlowReaders:
    """The honest slow readers, each in a thread until stop(), on their own connections: GET
    /markets over HTTP/1.1 read at 50 and 20 KB/s and at 20 KB/s in TCP segments of 1,400 bytes,
    GET /tokens at 20 KB/s, a valid large request (`body`) whose answer is read at 200 KB/s, GET
    /markets over h2c at 50 KB/s, and a proxy's h2c connection with 4 users reading GET /markets at
    50 KB/s (each asking again once read) and 5 users looping GET `quote_path`."""

    def __init__(self, port, quote_path, body):
        self.started = time.monotonic()
        self.downloads = [
            ("GET /markets HTTP/1.1 at 50 KB/s", SlowDownload(port, None, 50000, "HTTP/1.1", "/markets")),
            ("GET /markets HTTP/1.1 at 20 KB/s", SlowDownload(port, None, 20000, "HTTP/1.1", "/markets")),
            ("GET /markets HTTP/1.1 at 20 KB/s, TCP segments of 1,400 bytes",
             SlowDownload(port, None, 20000, "HTTP/1.1", "/markets", mss=1400)),
            ("GET /tokens HTTP/1.1 at 20 KB/s", SlowDownload(port, None, 20000, "HTTP/1.1", "/tokens")),
            (f"a {len(body):,}-byte POST {LARGE_PATH} read at 200 KB/s",
             SlowDownload(port, body, 200000, "HTTP/1.1")),
            ("GET /markets h2c at 50 KB/s", SlowDownload(port, None, 50000, "h2c", "/markets")),
        ]
        self.proxy = Proxy(port, quote_path, b"", 4, 50000, 5, 0)
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self.proxy.run, args=(float("inf"), self.stop_event),
                                       daemon=True)
        self.thread.start()

    def stop(self):
        """Ends the readers: what each got (times since it sent its request)."""
        self.stop_event.set()
        self.thread.join(30)
        self.proxy.finish(5)
        parts = []
        for name, download in self.downloads:
            download.stop()
            parts.append(f"{name}: {download.outcome()}")
        proxy = self.proxy
        parts.append(f"the proxy ({proxy.downloads_text()}; {proxy.kind_text('quote')}; "
                     f"{proxy.heard()})")
        close_all([proxy.r])
        return (f"honest slow readers for {time.monotonic() - self.started:.0f} s (times since each "
                "asked): " + "; ".join(parts))


def beside_slow_readers(port, quote_path, body, hold, pumped=()):
    """The honest slow readers for `hold` s while the connections `pumped` are read: their text."""
    readers = SlowReaders(port, quote_path, body)
    pump_until(list(pumped), time.monotonic() + hold)
    return readers.stop()


def budgets_text(trace, since):
    return (f"request/handlers' budget held MiB each second: {trace.series(since)}" if trace.handler_budget
            else f"request budget held MiB each second: {trace.series(since)}")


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


# ---------------------------------------------------------------------------------------------
# Measurement


def proc_sample(pid):
    """(VmRSS kB, descriptors, CPU seconds) of a live process, or None once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            status = f.read()
        if "\nState:\tZ" in status or "\nState:\tX" in status:
            return None
        rss = int(status.split("VmRSS:")[1].split()[0])
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        return rss, fds, cpu
    except (OSError, IndexError, ValueError):
        return None


# The server's request memory budget, read from its memory without its help: the function-local
# static `budget` of kestrom::api::process_request_budget() is a std::shared_ptr<RequestBudget>
# whose first word points at the budget, laid out as capacity, reserve and held (8 bytes each).
# process_handler_budget()'s static, the handlers' budget, is a RequestBudget too.
BUDGET_SYMBOL = "_ZZN7kestrom3api22process_request_budgetEvE6budget"
BUDGET_CAPACITY = 256 * 1024 * 1024
HANDLER_BUDGET_SYMBOL = "_ZZN7kestrom3api22process_handler_budgetEvE6budget"
HANDLER_BUDGET_CAPACITY = 224 * 1024 * 1024


class BudgetReader:
    """The bytes of a budget (by default the request budget) that a server process holds, through
    /proc/PID/mem (which needs the right to trace it: root, or the same user with ptrace allowed).
    held() is 0 before the budget exists and None when it cannot be read: no such symbol in the
    binary, a capacity other than the one expected (another layout), or memory that cannot be
    read; `why` says which."""

    def __init__(self, pid, symbol=BUDGET_SYMBOL, capacity=BUDGET_CAPACITY):
        self.pid = int(pid)
        self.symbol, self.capacity = symbol, capacity
        self.address = None
        self.checked = False
        self.mem = None
        self.why = None
        exe = f"/proc/{self.pid}/exe"
        try:
            listing = subprocess.run(["nm", "--defined-only", exe], capture_output=True, text=True,
                                     timeout=60).stdout
        except (OSError, subprocess.SubprocessError) as e:
            self.why = f"nm failed ({e.__class__.__name__})"
            return
        offset = next((int(line.split()[0], 16) for line in listing.splitlines()
                       if line.endswith(" " + symbol)), None)
        if offset is None:
            self.why = "no budget symbol in the binary"
            return
        try:
            target = os.readlink(exe)
            with open(f"/proc/{self.pid}/maps") as f:
                starts = [int(fields[0].split("-")[0], 16) for fields in map(str.split, f)
                          if len(fields) >= 6 and fields[2] == "00000000"
                          and " ".join(fields[5:]) == target]
            self.mem = open(f"/proc/{self.pid}/mem", "rb", buffering=0)
        except OSError as e:
            self.why = f"cannot read the process ({e.__class__.__name__})"
            return
        if not starts:
            self.why = "the binary's mapping not found"
            return
        # A position-independent executable: the symbol's value is relative to its load base.
        self.address = min(starts) + offset

    def word(self, address):
        self.mem.seek(address)
        data = self.mem.read(8)
        if len(data) != 8:
            raise OSError("short read")
        return int.from_bytes(data, "little")

    def held(self):
        if self.address is None:
            return None
        try:
            pointer = self.word(self.address)
            if pointer == 0:
                return 0
            if not self.checked:
                capacity = self.word(pointer)
                if capacity != self.capacity:
                    self.address, self.why = None, f"capacity reads {capacity}, not {self.capacity}"
                    return None
                self.checked = True
            return self.word(pointer + 16)
        except (OSError, ValueError) as e:
            self.address, self.why = None, f"cannot read the budget ({e.__class__.__name__})"
            return None


def mib(value):
    """Bytes as MiB with two decimals, or "?" when unknown."""
    return "?" if value is None else f"{value / 1048576:.2f}"


class MemoryTrace:
    """The server's RSS (kB) and request budget held (bytes, None when unreadable), and with
    `handlers` the handlers' budget held, sampled every 100 ms in a thread from its creation until
    stop()."""

    def __init__(self, pid, handlers=False):
        self.pid = int(pid)
        self.budget = BudgetReader(self.pid)
        self.handler_budget = (BudgetReader(self.pid, HANDLER_BUDGET_SYMBOL, HANDLER_BUDGET_CAPACITY)
                               if handlers else None)
        self.started = time.monotonic()
        self.samples = []  # (seconds since the start, RSS kB, budget bytes)
        self.handler_samples = []  # the handlers' budget held at each sample, with `handlers`
        self.sample()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def sample(self):
        proc = proc_sample(self.pid)
        if self.handler_budget:
            self.handler_samples.append(self.handler_budget.held())
        self.samples.append((time.monotonic() - self.started, proc[0] if proc else None,
                             self.budget.held()))

    def run(self):
        while not self.done.wait(0.1):
            self.sample()

    def stop(self):
        self.done.set()
        self.thread.join()
        self.sample()

    def now(self):
        return time.monotonic() - self.started

    def text(self, since=0.0, until=None):
        """RSS and budget at `since`, their peaks up to `until` (default: now) and at `until`."""
        until = self.now() if until is None else until
        picked = [i for i, x in enumerate(self.samples) if since - 0.15 <= x[0] <= until + 0.15]
        picked = picked or [len(self.samples) - 1]
        window = [self.samples[i] for i in picked]
        rss = [x[1] for x in window if x[1] is not None]

        def spread(values):
            known = [b for b in values if b is not None]
            return f"{mib(values[0])}/{mib(max(known) if known else None)}/{mib(values[-1])}"

        text = (f"RSS MB {rss[0] / 1024:.0f}/{max(rss) / 1024:.0f}/{rss[-1] / 1024:.0f}" if rss
                else "RSS ?") + f", budget MiB {spread([x[2] for x in window])}"
        if self.handler_budget:
            text += f", handlers' budget MiB {spread([self.handler_samples[i] for i in picked])}"
        return text

    def series(self, since=0.0, until=None, every=1.0):
        """The request budget held (and with `handlers` the handlers' budget, after a slash) in MiB
        every `every` s from `since` to `until` (default: now), times since `since`."""
        until = self.now() if until is None else until
        points, at = [], since
        while at <= until + 0.05:
            i = max((k for k, x in enumerate(self.samples) if x[0] <= at + 0.05), default=0)
            value = "?" if self.samples[i][2] is None else f"{self.samples[i][2] / 1048576:.0f}"
            if self.handler_budget:
                held = self.handler_samples[i]
                value += "/" + ("?" if held is None else f"{held / 1048576:.0f}")
            points.append(f"{at - since:.0f}: {value}")
            at += every
        return ", ".join(points)

    def at(self, t):
        """'RSS MB, budget MiB' at `t` s since the start."""
        before = [x for x in self.samples if x[0] <= t + 0.15] or self.samples[:1]
        _, rss, budget = before[-1]
        return f"{'?' if rss is None else f'{rss / 1024:.0f}'} MB/{mib(budget)} MiB"


# The bench ends a server whose resident memory passes this (MB), so that a server that grows
# without bound cannot exhaust a shared machine: HOSTILE_RSS_CEILING_MB overrides it.
RSS_CEILING_MB = int(os.environ.get("HOSTILE_RSS_CEILING_MB", "4096"))


def monitor(pid, port, out):
    pid, port = int(pid), int(port)
    phase = {"during": True, "done": False}
    signal.signal(signal.SIGUSR1, lambda *_: phase.update(during=False))
    signal.signal(signal.SIGTERM, lambda *_: phase.update(done=True))
    budget = BudgetReader(pid)
    open(out + ".ready", "w").close()
    before = proc_sample(pid)
    budget_before = budget.held()
    result = {"died": before is None}
    if before is None:
        json.dump(result, open(out, "w"))
        return
    peak_rss, peak_fds = before[0], before[1]
    peak_budget = [budget_before]

    def guard(rss):
        if rss > RSS_CEILING_MB * 1024 and "ceiling_at" not in result:
            result["ceiling_at"] = round(time.monotonic() - started, 1)
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def sample_budget():
        held = budget.held()
        if held is not None:
            peak_budget[0] = max(peak_budget[0] or 0, held)
        return held

    latencies, failures = [], [0]
    lock = threading.Lock()
    probes = []

    def probe():
        try:
            status, secs = get(port, "/health", 5)
            ok = status == 200
        except (OSError, ValueError):
            ok = False
        with lock:
            if ok:
                latencies.append(secs)
            else:
                failures[0] += 1

    started = time.monotonic()
    tick = 0
    end_cpu = None
    while phase["during"] and not phase["done"]:
        sample = proc_sample(pid)
        if sample is None:
            result["died"] = True
            break
        peak_rss, peak_fds = max(peak_rss, sample[0]), max(peak_fds, sample[1])
        guard(sample[0])
        sample_budget()
        if tick % 2 == 0:
            t = threading.Thread(target=probe, daemon=True)
            t.start()
            probes.append(t)
        tick += 1
        time.sleep(0.1)
    during_secs = time.monotonic() - started
    sample = proc_sample(pid)
    if sample:
        end_cpu = sample[2]
    # The peak also covers the wait before "after": work the clients started may outlive them.
    while not phase["done"]:
        sample = proc_sample(pid)
        if sample is None:
            break
        peak_rss, peak_fds = max(peak_rss, sample[0]), max(peak_fds, sample[1])
        guard(sample[0])
        sample_budget()
        time.sleep(0.1)
    for t in probes:
        t.join(6)
    after = proc_sample(pid)
    budget_after = sample_budget() if after else None
    result.update(
        rss=[before[0], peak_rss, after[0] if after else None],
        budget=[budget_before, peak_budget[0], budget_after],
        budget_why=budget.why,
        fds=[before[1], peak_fds, after[1] if after else None],
        cpu_during=(end_cpu - before[2]) if end_cpu is not None else None,
        cpu_total=(after[2] - before[2]) if after else None,
        during_secs=during_secs,
        after_secs=time.monotonic() - started - during_secs,
        probes=len(probes),
        failed=failures[0],
        latencies=sorted(latencies),
    )
    result["died"] = result["died"] or after is None
    with open(out, "w") as f:
        json.dump(result, f)


def table(paths):
    def mb(kb):
        return "-" if kb is None else f"{kb / 1024:.0f}"

    def num(v):
        return "-" if v is None else str(v)

    rows = [("scenario", "RSS MB before/peak/after", "budget MiB before/peak/after",
             "fds before/peak/after", "/health ms median/max", "failed/probes", "CPU s", "died")]
    notes = []
    for path in paths:
        with open(path) as f:
            r = json.load(f)
        name = r.get("name", os.path.basename(path))
        if "rss" not in r:
            rows.append((name, "-", "-", "-", "-", "-", "-", "yes"))
        else:
            lat = r["latencies"]
            health = (f"{statistics.median(lat) * 1000:.1f}/{max(lat) * 1000:.1f}" if lat else "-")
            cpu = "-" if r["cpu_total"] is None else f"{r['cpu_total']:.2f}"
            died = (f"killed at {r['ceiling_at']} s, RSS past {RSS_CEILING_MB} MB"
                    if "ceiling_at" in r else "YES" if r["died"] else "no")
            budget = "/".join(mib(v) for v in r.get("budget", [None] * 3))
            rows.append((name, "/".join(mb(v) for v in r["rss"]), budget,
                         "/".join(num(v) for v in r["fds"]),
                         health, f"{r['failed']}/{r['probes']}", cpu, died))
        why = f"; budget not read: {r['budget_why']}" if r.get("budget_why") else ""
        notes.append(f"{name}: {r.get('note', '').strip()} [during {r.get('during_secs', 0):.0f} s, "
                     f"after sampled {r.get('after_secs', 0):.0f} s later{why}]")
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for i, row in enumerate(rows):
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))
    print()
    for n in notes:
        print(n)


def annotate(path, name, note_file):
    with open(path) as f:
        r = json.load(f)
    r["name"] = name
    try:
        with open(note_file) as f:
            r["note"] = " ".join(line.strip() for line in f if line.strip())
    except OSError:
        r["note"] = ""
    with open(path, "w") as f:
        json.dump(r, f)


COMMANDS = {
    "flood": flood, "slow": slow, "hpack": hpack, "bodies": bodies, "chunkext": chunkext,
    "methods": methods, "resets": resets, "headerhold": headerhold, "h1trickle": h1trickle,
    "h2trickle": h2trickle, "answers": answers, "uploads": uploads, "resetcpu": resetcpu,
    "fdflood": fdflood, "swapburst": swapburst, "fieldheads": fieldheads, "fieldlists": fieldlists,
    "budgethold": budgethold, "slowreader": slowreader, "overlimit": overlimit,
    "chunkover": chunkover, "answerhold": answerhold, "bigquotes": bigquotes,
    "heldbodies": heldbodies, "noack": noack, "farclient": farclient, "unreadwide": unreadwide,
    "heldupload": heldupload, "thrownaway": thrownaway, "zerobodies": zerobodies,
    "pagefaults": pagefaults, "memback": memback, "ownqueue": ownqueue, "slowmarkets": slowmarkets,
    "unreadhonest": unreadhonest, "slowhonest": slowhonest, "slowdownload": slowdownload,
    "bigloopers": bigloopers, "badquotes": badquotes, "heldanswers": heldanswers,
    "lawfulslow": lawfulslow, "slowuploads": slowuploads, "ownwork": ownwork,
    "ageprogress": ageprogress, "proxyheard": proxyheard, "monitor": monitor, "annotate": annotate,
}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS and sys.argv[1] != "table":
        sys.exit(__doc__)
    if sys.argv[1] == "table":
        table(sys.argv[2:])
    else:
        COMMANDS[sys.argv[1]](*sys.argv[2:])
