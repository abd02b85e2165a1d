"""HTTP/2 frames and HPACK, and the readers of the server's frames on an h2c connection
(prior knowledge): FrameReader, WindowReturner, RateReader."""

import collections
import errno
import socket
import struct
import time

from .net import HOST, close_reset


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
        self.close_error = None  # the error that ended the socket (a reset, say); None on EOF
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
            except OSError as e:
                self.closed = True
                self.close_error = errno.errorcode.get(e.errno, e.__class__.__name__)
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
        sock.connect((HOST, int(port)))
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


WIDEST = (1 << 31) - 1


def wide_open(port, reader_class=FrameReader, mss=0, rcvbuf=0, **reader_options):
    """An h2c connection announcing stream and connection windows of 2^31-1, read at once."""
    return h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0, INITIAL_WINDOW_SIZE=WIDEST),
                      connection_window=WIDEST - 65535, mss=mss, rcvbuf=rcvbuf,
                      reader_class=reader_class, **reader_options)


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


class HalfWindowReader(FrameReader):
    """A FrameReader for a client that reads its socket at `rate` bytes/s and, as nghttp2 does,
    gives a window back only once half of it is consumed: a WINDOW_UPDATE for a stream once
    HALF bytes of its DATA were read since its last one, and likewise for the connection. The
    client announces no window: the protocol's default of 65,535. Its bytes move in bursts of
    HALF however steady its reading."""

    HALF = 32768

    def __init__(self, sock, ack_settings=True, rate=0):
        super().__init__(sock, ack_settings)
        self.rate = rate
        self.consumed = collections.Counter()  # stream (0: the connection) -> bytes not yet given back
        self.allowance = 0.0
        self.last = time.monotonic()

    def on_answer_frame(self, kind, flags, stream, payload):
        super().on_answer_frame(kind, flags, stream, payload)
        if kind != DATA or not payload:
            return
        self.consumed[0] += len(payload)
        if not flags & END_STREAM:
            self.consumed[stream] += len(payload)
        due = [(s, n) for s, n in self.consumed.items() if n >= self.HALF]
        for s, _ in due:
            del self.consumed[s]
        updates = b"".join(frame(WINDOW_UPDATE, 0, s, struct.pack(">I", n))
                           for s, n in due if s == 0 or self.alive(s))
        if updates:
            self.send(updates)

    def poll(self, limit=None):
        """Reads what the rate allows since the last call (at most a second's worth)."""
        now = time.monotonic()
        self.allowance = min(self.allowance + self.rate * (now - self.last), self.rate)
        self.last = now
        got = super().poll(int(self.allowance) if limit is None else min(limit, int(self.allowance)))
        self.allowance -= got
        return got


class PacedWindows(WindowReturner):
    """A WindowReturner whose client opens each answer's stream window further (past what it
    announced) at `pace` bytes/s from `lag` s after its HEADERS came, while the stream is open, so
    that what the server holds for it stays about `lag` s old when `pace` is the pace the server
    asks of a client; the connection's window goes back at once."""

    def __init__(self, sock, ack_settings=True, pace=8192, lag=1.3):
        super().__init__(sock, ack_settings)
        self.pace, self.lag = pace, lag
        self.opens_at = {}  # stream -> when its window begins to open
        self.given = collections.Counter()  # stream -> window given so far

    def on_answer_frame(self, kind, flags, stream, payload):
        FrameReader.on_answer_frame(self, kind, flags, stream, payload)
        if kind == DATA and payload:
            self.owed[0] += len(payload)
        elif kind == HEADERS and not flags & END_STREAM:
            self.opens_at.setdefault(stream, time.monotonic() + self.lag)

    def poll(self, limit=None):
        got = FrameReader.poll(self, limit)
        now = time.monotonic()
        updates = []
        for stream, at in list(self.opens_at.items()):
            if not self.alive(stream):
                del self.opens_at[stream]
                continue
            due = int(self.pace * (now - at)) - self.given[stream]
            if due > 0:
                self.given[stream] += due
                updates.append(frame(WINDOW_UPDATE, 0, stream, struct.pack(">I", due)))
        if updates:
            self.send(b"".join(updates))
        self.give_back()
        return got


def rate_readers(port, conns):
    """`conns` h2c connections with the default stream windows, each stream's window opened as its
    user reads (RateReader); the connection's window starts 16 MiB wide and is given back at once."""
    return [h2_connect(port, own_settings=settings(HEADER_TABLE_SIZE=0), connection_window=1 << 24,
                       reader_class=RateReader) for _ in range(conns)]
