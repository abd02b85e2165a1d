"""Loopback addressing and socket helpers shared by every client."""

import resource
import socket
import struct


HOST = "127.0.0.1"


def close_reset(sock):
    """Closes at once with a reset (linger 0)."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def raise_descriptor_limit():
    """Raises the soft descriptor limit to the hard one; returns it."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard
