"""Request bodies: JSON bodies around the market set's quotes, lists of random output
mints up to the large route's limit, and bodies of white space or zeros."""

import json
import random
import urllib.parse
import urllib.request

from .net import HOST


def json_body(size):
    """A JSON text of exactly `size` bytes that no reader can refuse before its end: white space,
    then an empty object."""
    return b" " * (size - 2) + b"{}"


# A user key for the swaps: the 32 bytes 0x01..0x20 in base58.
USER_KEY = "4wBqpZM9xaSheZzJSMawUKKwhdpChKbZ5eu5ky4Vigw"


def swap_body(port, quote_path):
    """A POST /swap body around the server's answer to GET `quote_path`."""
    with urllib.request.urlopen(f"http://{HOST}:{port}{quote_path}", timeout=30) as f:
        quote = json.loads(f.read())
    return json.dumps({"userPublicKey": USER_KEY, "quoteResponse": quote}).encode()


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


def large_body(quote_path):
    body, mints = many_mints_body(quote_path)
    return body, f"valid {len(body):,}-byte POST {LARGE_PATH} ({mints:,} random output mints)"
