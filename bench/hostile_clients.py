#!/usr/bin/env python3
"""Hostile and careless clients against a server on 127.0.0.1, and the monitor that measures the
server while they run. Used by bench/hostile_clients.sh; HTTP/2 frames are built by hand (h2c
with prior knowledge). Every client is bounded in count and time and prints one summary line.
This file is the entry point and its table of commands; the clients are in bench/hostile/, by
family (bench/hostile/__init__.py lists them).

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
  burstyload PORT PID QUOTE_PATH LOOPERS HOLD  LOOPERS clients looping the large request beside
                                     readers of GET /markets whose bytes move in bursts (h2c
                                     windows given back once half consumed, HTTP/1.1 with a 16 KB
                                     receive buffer), each asking again, for HOLD s
  burstyattack PORT PID QUOTE_PATH UPLOADS RATE CONNS STREAMS LAG HOLD  UPLOADS valid large uploads
                                     sent at full speed until short of their end, then RATE
                                     bytes/s, CONNS h2c connections x STREAMS GET /tokens whose
                                     windows open at the server's pace from LAG s after each
                                     answer's HEADERS, and the bursty readers, for HOLD s
  goawaywhole PORT PID QUOTE_PATH HOLDERS RATE CONNS STREAMS READ_FIRST PAUSES BOUND PROBE_EVERY
                                     HOLDERS
                                     valid large uploads sent at full speed until short of their
                                     end, then RATE bytes/s (0: stalled), then CONNS h2c
                                     connections with the widest windows
                                     and STREAMS GET /markets each, read until READ_FIRST bytes,
                                     then paused (PAUSES: seconds, in turn), then read to their end,
                                     beside 300 KB lists every PROBE_EVERY s: what came after the
                                     pause, GOAWAY included
Measurement:
  monitor PID PORT OUT               probes /health until SIGUSR1 (clients ended), samples until
                                     SIGTERM ("after"); RSS, descriptors and the request budget
                                     held (read from the process's memory, as root)
  table FILE...                      prints the monitors' results as one table
"""
import sys

from hostile.bodies import bodies, budgethold, h1trickle, h2trickle, swapburst, uploads
from hostile.budgets import answerhold, bigquotes, chunkover, heldbodies, noack, overlimit
from hostile.floods import fdflood, flood, resetcpu, resets, slow
from hostile.give_way import (ageprogress, burstyattack, burstyload, goawaywhole, heldanswers,
                              lawfulslow, ownwork, proxyheard, slowuploads)
from hostile.heads import chunkext, fieldheads, fieldlists, headerhold, hpack, methods
from hostile.honest import (badquotes, bigloopers, ownqueue, slowdownload, slowhonest, slowmarkets,
                            unreadhonest)
from hostile.listener import (farclient, heldupload, memback, pagefaults, thrownaway, unreadwide,
                              zerobodies)
from hostile.monitor import annotate, monitor, table
from hostile.slow_answers import answers, slowreader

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
    "ageprogress": ageprogress, "proxyheard": proxyheard, "burstyload": burstyload,
    "burstyattack": burstyattack, "goawaywhole": goawaywhole, "monitor": monitor,
    "annotate": annotate,
}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS and sys.argv[1] != "table":
        sys.exit(__doc__)
    if sys.argv[1] == "table":
        table(sys.argv[2:])
    else:
        COMMANDS[sys.argv[1]](*sys.argv[2:])
