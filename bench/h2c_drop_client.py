#!/usr/bin/env python3
"""Opens h2c connections (prior knowledge) to a server on 127.0.0.1, starts streams on each and
drops the connections with the streams still open: half the streams are GET /health requests
whose answers are not read, half POST /swap requests whose body stops after its first bytes.
Connections are held open in batches; each is closed abruptly (a reset) once the server has
answered its connection preface. Used by bench/h2c_drop_memory.sh.

Usage: h2c_drop_client.py PORT CONNECTIONS STREAMS_PER_CONNECTION [BATCH]
"""
import select
import socket
import struct
import sys

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
HEADERS, DATA, SETTINGS = 0x1, 0x0, 0x4
END_STREAM, END_HEADERS = 0x1, 0x4


def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def literal(name_index, value):
    """A header field without indexing, its name from the static table (4-bit prefix index)."""
    value = value.encode()
    assert name_index < 15 and len(value) < 127
    return bytes([name_index, len(value)]) + value


def literal_long_index(name_index, value):
    """As literal(), for static-table names at index 15 and above."""
    value = value.encode()
    return bytes([0x0F, name_index - 15, len(value)]) + value


def streams_for(authority, count):
    out = b""
    for i in range(count):
        stream = 2 * i + 1
        if i % 2 == 0:
            # :method GET, :scheme http, :path /health, :authority
            block = b"\x82\x86" + literal(4, "/health") + literal(1, authority)
            out += frame(HEADERS, END_STREAM | END_HEADERS, stream, block)
        else:
            # :method POST, :scheme http, :path /swap, :authority, content-type, content-length
            block = (b"\x83\x86" + literal(4, "/swap") + literal(1, authority)
                     + literal_long_index(31, "application/json")
                     + literal_long_index(28, "100000"))
            out += frame(HEADERS, END_HEADERS, stream, block)
            out += frame(DATA, 0, stream, b'{"userPublicKey":"')
    return out


def main():
    port, connections, streams = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    batch = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    authority = f"127.0.0.1:{port}"
    payload = PREFACE + frame(SETTINGS, 0, 0, b"") + streams_for(authority, streams)
    opened = 0
    while opened < connections:
        socks = []
        for _ in range(min(batch, connections - opened)):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(payload)
            socks.append(s)
        opened += len(socks)
        # Wait (at most 10 s) until the server has written to every connection.
        pending = list(socks)
        while pending:
            readable, _, _ = select.select(pending, [], [], 10)
            if not readable:
                break
            for s in readable:
                try:
                    s.recv(65536)
                except OSError:
                    pass
                pending.remove(s)
        for s in socks:
            # Linger 0: the close resets the connection at once.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()


if __name__ == "__main__":
    main()
