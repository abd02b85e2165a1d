#!/usr/bin/env bash
# The server against hostile and careless clients (bench/hostile_clients.py), one scenario at a
# time, each on a freshly started server (so one that a scenario killed or exhausted does not
# spoil the next), and each bounded in count and time:
#   2 connect-then-close flood: 10 s at 1,000 connections/s, half closed at once, half after
#     0.2 s; "after" is taken 35 s later, once the request-head time-out could have acted;
#   3 1,000 connections sending their request head a byte a second, 250 silent connections and
#     250 kept alive after one request, held 75 s (longer than the head and idle time-outs);
#   4 HPACK bloat: one 4 KB entry in the decoding table, then 24 streams of 16 KB header blocks
#     of 1-byte references to it, left open for 15 s;
#   5 2 h2c connections x 128 POST /swap streams of up to 2,000,000 body bytes without
#     END_STREAM, sent as far as flow control allows, held 10 s;
#   6 one chunked HTTP/1.1 request with a 64 MiB chunk extension;
#   7 5,000 requests with made-up methods, and GET /metrics (size, time) before and after;
#   8 20,000 GET /quote h2c streams (40 connections x 500), each reset right after its HEADERS;
#   9 header lists held: 20 h2c connections, each with one 4,000-byte HPACK table entry and 128
#     POST /swap streams whose HEADERS carry 15 references to it (about 60 KB decoded each), one
#     DATA byte per stream every 20 s, held 75 s;
#  10 40 HTTP/1.1 connections sending 12,000,000 bytes of a 12,001,000-byte body to POST
#     /quote-multiple-output-mints, then one byte every 20 s, held 80 s;
#  11 the same on 40 h2c connections, one stream each, one DATA byte per stream every 20 s;
#  12 20 h2c connections x 128 GET /metrics (metrics port) with stream windows of 1 MiB and the
#     connection window left at 65,535, then one WINDOW_UPDATE(0, 1) per connection every 20 s,
#     held 80 s;
#  13 two 10,485,760-byte bodies to POST /quote-multiple-output-mints side by side on one h2c
#     connection, then nine 1,900,000-byte bodies to POST /swap on another: each body's answer
#     or reset and when (60 s bound);
#  14 server CPU of 20,000 GET /quote h2c streams (20 fresh connections x 1,000) each reset right
#     after its HEADERS, beside that of 20,000 answered on the same server; 499s from /metrics;
#  15 5 processes x 4,200 idle connections, held 45 s: connected, refused, closed and when;
#  16 50 h2c connections x 128 POST /swap with a body around a real quote: the server's TCP
#     connections to the node (sampled every 50 ms) and the answers;
#  17 1,000 HTTP/1.1 connections each sending a head of 16,300 empty fields "a:" (65,306 bytes,
#     under the 64 KiB head bound) to POST /swap with a chunked body, then 300 body bytes/s, held
#     60 s: the answers and closes;
#  18 200 h2c connections x 8 POST /swap streams whose header lists are 1,978 fields, one 1-byte
#     table entry ("a", empty) and 1-byte references to it (65,519 bytes as the server counts a
#     list, name + value + 32 per field, under its 64 KiB bound), 300 body bytes/s per stream,
#     held 60 s: the answers, resets and closes;
#  19 22 HTTP/1.1 connections each declaring a 12,201,611-byte body to POST
#     /quote-multiple-output-mints (together all but 14 bytes of the server's 256 MiB request
#     budget), held 120 s, while POST /swap with a body around a real quote is sent once a second
#     over HTTP/1.1 and once over h2c, each on a fresh connection, from 10 s before the holders
#     came: the probes' answers before and while they hold, then one 12,000,000-byte upload to
#     POST /quote-multiple-output-mints at full speed; in three parts: (a) 7,200 body bytes at
#     once, then 300 bytes/s, (b) heads alone, each reopened when the server closes it, (c)
#     12,000,000 body bytes at full speed, then 300 bytes/s; the server's RSS per part;
#  20 one h2c connection to the metrics port with 127 GET /metrics streams (about 1.4 MB of
#     answers) read from the socket at 20 KB/s, its TCP segments held to 1,460 bytes as on
#     Ethernet (loopback's own give the server a send buffer that takes the answers whole), and
#     one POST /metrics on it whose 60,000-byte body is sent 1,000 bytes every 2 s: when the body
#     was reset or answered (as read), and how many answers completed, held at most 130 s; then
#     the same with one GET /metrics;
#  21 5,000 HTTP/1.1 connections each sending a head at the bounds the server sets, 97 fields "a:"
#     of 660-byte values beside Host, Content-Type and Transfer-Encoding (100 fields, about 65 KB),
#     to POST /swap with a chunked body then kept at 300 bytes/s, held 60 s: together more than the
#     request budget;
#  22 500 h2c connections x 8 POST /swap streams whose header lists are one 641-byte table entry
#     and references to it up to the 64 KiB bound (96 fields), bodies at 300 bytes/s, held 60 s;
#  23 2 h2c connections x 30 POST /quote-multiple-output-mints bodies without a declared length
#     pushed to 12,602,912 bytes (20,000 past the route's limit) as flow control allows, then 300
#     bytes/s per stream, held 60 s: the answers, resets and when;
#  24 (i) 120 chunked HTTP/1.1 POST /quote-multiple-output-mints, 6 at a time, each with 12 MiB
#     less 64 KiB of chunks and then a chunk header past the limit, each socket kept open until
#     the server closes it; (ii) 40 clients uploading 12,582,912 bytes (the limit) chunked at full
#     speed again and again for 8 s, then the same with Content-Length: answers other than 503
#     (admitted), 503s and uploads cut;
#  25 on the synthetic set of 10,000 pools (bench/synthetic_market_files), 10 h2c connections
#     announcing SETTINGS_INITIAL_WINDOW_SIZE 0 and keeping 128 GET /markets in flight each, a
#     new stream for each that ends, for 60 s, while GET /quote goes on a fresh HTTP/1.1
#     connection every 200 ms: its latency and failures, and the server's CPU;
#  26 200 HTTP/1.1 clients each sending a valid 12 MiB POST /quote-multiple-output-mints (random
#     output mints up to the route's limit), again after a 503 or a close, for 120 s: answered,
#     503s and cuts;
#  27 (a) 20 h2c connections, each with one POST /quote-multiple-output-mints body that sends
#     1,000 bytes and 127 younger ones that send what the server's initial window allows unasked, then silence, held 170 s: the streams open at 40, 80 and 170 s, resets and
#     when; (b) 62 such connections held 30 s while POST /swap with 80 more header fields (about
#     8.5 KB), and with 14 of 1 KB, is probed once a second over HTTP/1.1 and h2c: the answers;
#  28 14 h2c connections that never acknowledge the server's SETTINGS, each with 127 POST /swap
#     streams sending 65,535 bytes (the default window) each and an older POST
#     /quote-multiple-output-mints sending as far as the windows let it, then silence, held 150 s: the first RST_STREAM and GOAWAY per
#     connection, the streams open and RSS every 30 s, and a 1 MB and a 100 KB upload to POST
#     /quote-multiple-output-mints from another client every 10 s: their answers.
#  29 on the synthetic set, with the node's answers to the two calls a POST /swap makes delayed by
#     200 ms each: h2c connections with the default windows whose client gives received bytes back
#     once per 50 ms (a client 50 ms away): (a) 16 POST /swap at once, then 3 GET /markets with 16
#     POST /swap beside them, then 16 POST /swap at once again on the same connection, and on a
#     fresh one: the times until all were answered; (b) on a fresh connection, 3 GET /markets
#     whose windows stay shut after their first 65,535 bytes until a POST /swap sent next is
#     answered (40 s bound): the swap's answer and when;
#  30 on the synthetic set, 10 new h2c connections every 5 s for 60 s announcing windows of
#     2^31-1, each sending 128 GET /markets at once and never reading its socket (2 KB receive
#     buffer), kept until the server closes them, while GET /quote goes on a fresh HTTP/1.1
#     connection every 0.3 s (10 s time-out): the quotes answered and their latency, and the
#     server's CPU;
#  31 on the synthetic set, with the node's answer to a swap's fee call delayed by 30 s, one h2c
#     connection announcing SETTINGS_INITIAL_WINDOW_SIZE 0 (each answer's window opened as it
#     comes): 2 POST /swap, a 12,000,000-byte POST /quote-multiple-output-mints, then a
#     6,000,000-byte upload to that route sent as the server's windows allow (90 s bound): its
#     bytes sent and when, its reset or answer and when;
#  32 (i) 18 HTTP/1.1 uploads to POST /quote-multiple-output-mints sending 12,000,000 bytes of a
#     12,201,611-byte body at full speed, then 300 bytes/s (about 209 MiB of the request budget),
#     and once they hold it, 3 valid 12 MiB requests of that route (268,031 random mints) one after
#     another: each one's answer and time; (ii) 8, then 20 HTTP/1.1 clients each sending that
#     request again and again for 60 s: answered, 503s and cuts; (iv) the 20 again beside a client
#     that sends the request and closes its socket 1 s later, again and again: the server CPU
#     against the run without it; (iii) 3, then 6 clients looping 300 KB requests of that route
#     while one sends the 12 MiB request 3 times in a row: each try's answer and time;
#  33 (i) one 12,582,911-byte POST /quote-multiple-output-mints whose outputMints is an array of
#     zeros: answer, time and server RSS; (ii) 6 POST /swap at once of 2 MiB bodies holding an array
#     of zeros; (iii) both while 18 uploads as in 32 (i) hold the request budget: RSS peak;
#  34 (a) on the synthetic set, wrk -t1 -c8 -d10s on GET /markets: answers/s, and the server's
#     minor page faults and CPU per answer; (b) 60 HTTP/1.1 clients each sending one valid 12 MiB
#     POST /quote-multiple-output-mints and leaving once answered: RSS before, at peak and 30 s
#     after; then three rounds of 3,000 h2c connections each with 16 GET /health and /markets
#     streams of 14 KB header lists, never read, then closed: RSS, budget and descriptors once the
#     server has let each round go, and RSS 30 s later;
#  35 on the synthetic set, h2c connections announcing windows of 2^31-1 and read at once: (a) one
#     valid 12 MiB POST /quote-multiple-output-mints (random output mints up to the route's limit,
#     as in 32) and, while it is pending, GET /quote every 0.1 s for 10 s on the same connection
#     and on a second one: the quotes' latency on each; (b) the same just after another client's
#     HTTP/1.1 12 MiB request; (c) a proxy's connection with the default stream windows of 65,535
#     opened as each user reads: 12 users reading GET /markets at 5 KB/s each (then 20 at 20
#     KB/s) while 20 GET /quote and 4 POST /swap users loop requests on it for 20 s: their latency;
#  36 on the synthetic set, one client holding 2 h2c connections x 10 GET /markets read at 300 B/s
#     a stream (default windows, opened as read) and looping the valid 12 MiB request on a third
#     (HTTP/1.1), while another sends GET /markets every 0.5 s, 40 in all, on a fresh connection,
#     in turn HTTP/1.1 and h2c (40 s time-out): answered within 2 s, median, max, and the looper's
#     answers;
#  37 on the synthetic set, honest clients each every second on a fresh connection (GET /markets
#     over HTTP/1.1 and h2c, GET /tokens, 300 KB POST /quote-multiple-output-mints lists, POST
#     /swap around a quote and the same padded with JSON white space to 5,000 bytes; 35 s
#     time-out): per kind the statuses, median and p99, (a) beside the waves of 30 for 60 s, (b)
#     beside 50 h2c connections x 12 GET /markets read at a lawful 300 B/s a stream for 40 s;
#  38 on the synthetic set, one client reading the answer of its valid 12 MiB request (about 17.7
#     MB) at 50 KB/s, (a) over HTTP/1.1 (64 KB receive buffer), (b) over h2c (the default stream
#     window opened as read), and once it comes, another sending that request over HTTP/1.1 3
#     times in a row, beside GET /markets and 300 KB lists every 2 s: each one's answer and time;
#  39 on the synthetic set, (a) 6 HTTP/1.1 clients looping the valid 12 MiB request for 25 s
#     beside GET /markets, GET /tokens and 300 KB lists every second: their median, and the
#     loopers' answers in the 25 s; (b) one 12 MiB request beside 6 clients looping 300 KB ones:
#     its answer and time;
#  40 on the synthetic set, (a) GET /quote with a swapMode of 65,000 raw 0xFF bytes once a second
#     (HTTP/1.1), beside 6 clients looping the valid 12 MiB request, while honest GET /quote go
#     every 0.5 s over HTTP/1.1 and over h2c, each on a fresh connection, for 25 s (30 s
#     time-out): the quotes answered on each protocol (by the end of the 25 s and in all), median
#     and p99; (b) the same without the bad requests as a control.
# Items 42-44 run "the honest slow readers" beside a load, each on a connection of its own: GET
# /markets over HTTP/1.1 read at 50 and at 20 KB/s (64 KB receive buffers) and at 20 KB/s in TCP
# segments of 1,400 bytes (as in 20), GET /tokens at 20 KB/s, a valid 12 MiB POST
# /quote-multiple-output-mints whose 17.7 MB answer is read at 200 KB/s, GET /markets over h2c read
# at 50 KB/s (the default stream window opened as read), and a proxy's h2c connection with 4 users
# reading GET /markets at 50 KB/s (each asking again once read) and 5 users looping GET /quote: for
# each reader its status, bytes read and whether it read its answer whole, or when (since it asked)
# the server closed or reset it; for the proxy the downloads and quotes answered and every
# RST_STREAM (by request and error code) and GOAWAY (last stream id, error code) it received.
#  41 on the synthetic set, the request and the handlers' budgets held each second (the latter read
#     like the request budget, from process_handler_budget()'s static): (a) 18 HTTP/1.1 uploads of a
#     valid 12 MiB POST /quote-multiple-output-mints sent at full speed to 150,000 bytes short of
#     their end, then nothing (most of the request budget), then 100 h2c connections x 9 GET
#     /markets read at 300 B/s a stream (default windows, opened as read); the uploads are closed
#     0.8 s after the readers began; for 60 s, honest clients on fresh connections, one every 7.5 s
#     in turn (GET /markets x3, valid 12 MiB requests x3, 300 KB lists x2; 35 s time-out): each
#     one's status and time; (b) 50 h2c connections x 12 GET /markets at 300 B/s a stream and,
#     from 8 s (once their answers are built and held), another client's valid 12 MiB requests, 3
#     in a row, and a 300 KB list: their statuses and times;
#  42 on the synthetic set, 17 HTTP/1.1 uploads of a valid 12 MiB POST /quote-multiple-output-mints
#     sent at full speed to 150,000 bytes short of their end, then 300 B/s each, and once they are
#     there the honest slow readers for 40 s: the uploads' answers and closes and when, the readers'
#     outcomes, the budgets each second;
#  43 on the synthetic set, 17 HTTP/1.1 clients looping the valid 12 MiB request (answers read at
#     once), from 1 s beside the honest slow readers for 30 s: the loopers' answers by status (503,
#     other statuses, "cut": no answer) and the readers' outcomes;
#  44 on the synthetic set, (i) 30 h2c connections announcing windows of 2^31-1, each with 128 GET
#     /markets sent at once and never reading its socket (as in 30), kept until the server closes
#     them, and (ii) 20 h2c connections x 32 GET /markets whose stream windows stay shut after their
#     first 65,535 bytes (the connection's window given back), then from 2 s the honest slow
#     readers, 40 s in all: which connections of each group the server closed or reset and when,
#     the readers' outcomes, the budgets each second;
#  45 on the synthetic set, 18 uploads stopped short as in 41 (a), held, then a proxy's h2c
#     connection with 2 GET /markets streams whose users read nothing (windows shut after 65,535
#     bytes) beside 4 users looping GET /quote and 4 looping POST /swap around a real quote, for
#     30 s: every RST_STREAM (request, error code, streams, when) and GOAWAY (last stream id, error
#     code, when) the proxy received, when the connection closed, and each POST /swap's end:
#     answered (by status), reset (by code) or lost when the connection closed.
# Items 46 and 47 run "the bursty readers", each on a connection of its own and asking again once
# its answer ended (read whole, reset or closed), readers of GET /markets that keep the pace on
# average but whose bytes move in bursts: over h2c read from the socket at 20 and at 10 KB/s by a
# client that, as nghttp2 clients do, keeps the default windows of 65,535 and sends WINDOW_UPDATE
# (stream and connection) only once half of a window is consumed, and over HTTP/1.1 read at 20 and
# at 10 KB/s with a 16 KB receive buffer (set before connecting) and TCP segments of 1,400 bytes:
# for each its answers read whole, RST_STREAM by error code, closes and GOAWAYs, and when.
#  46 on the synthetic set, 16 HTTP/1.1 clients looping the valid 12 MiB request (answers read at
#     once, as in 43; 16 rather than 43's 17 hold the request budget just past its mark, where
#     what slow clients hold can cover the excess), from 2 s beside the bursty readers for 60 s: the
#     loopers' answers by status (200, 503, "cut"), the readers' outcomes, both budgets each second;
#  47 on the synthetic set, 13 HTTP/1.1 uploads of the valid 12 MiB request sent at full speed to
#     8,400 x 80 bytes short of their end, then 8,400 bytes/s each (just above the server's pace,
#     so that they stay young and are still arriving when the 60 s end), then 12 h2c connections x
#     30 GET /tokens whose stream windows (the default 65,535) open further at 8,192 bytes/s (the
#     pace) from 1.3 s after the answer's HEADERS, so that what they hold stays about 1.3 s old,
#     asked again as they end, beside the bursty readers, for 60 s (13 uploads and these answers
#     hold the request budget about 10 MiB past its mark): the uploads' answers and closes, the
#     /tokens streams' ends and resets, the readers' outcomes, both budgets each second;
#  48 on the synthetic set, 16 uploads as in 47 (just under the request budget's mark, young), then
#     12 h2c connections announcing windows of 2^31-1 with TCP segments of 1,400 bytes and 64 KB
#     receive buffers (as on Ethernet: loopback's own let the kernel take megabytes of frames),
#     each with 8 GET /markets, read until
#     1,500,000 bytes came, then not at all for 2 s (half of them) or 6 s, then to their end (40 s
#     bound), while another client sends a 300 KB list every 0.5 s on a fresh connection (each
#     takes from the budget past its mark, and the server then weighs who gives way): per
#     connection the bytes read after the pause, the GOAWAY (last stream id, error code) and
#     RST_STREAM frames among them, when its end (EOF or reset) came, and whether the frames read
#     end whole; the uploads' answers and closes, the lists' answers, both budgets each second.
# For each it prints the server's resident memory, request budget held (read from the process's
# memory: the budget object behind the symbol of process_request_budget()'s static, "?" when it
# cannot be read) and descriptor count before, at peak (sampled every 100 ms from the start until
# "after") and after; GET /health latency during (a fresh HTTP/1.1
# connection every 200 ms, 5 s time-out; a probe fails on no answer or a status other than 200);
# the server CPU time from the start until "after"; whether the server died (the monitor kills a
# server whose resident memory passes 4,096 MB, HOSTILE_RSS_CEILING_MB, so that one growing without
# bound cannot exhaust the machine); and the clients' own summary. The server has 8 serving threads over the test market file and a metrics port;
# all traffic stays on 127.0.0.1. Items 9-34 say what the server did to each stream or connection
# in their own summary (times in seconds).
# Usage: bench/hostile_clients.sh [build dir] [scale] [scenarios]
#   scale (default 1) multiplies the counts and durations (0.1 for a quick smoke run; below 0.5
#   the holds end before the time-outs act); scenarios is a comma list of items (default all; 34a
#   or 34b for one part of 34, 37a or 37b of 37, 38a or 38b of 38, 41a or 41b of 41).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scale=${2:-1}
only=${3:-2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48}
source bench/load_setup.sh python3 timeout
client=bench/hostile_clients.py

# scaled <value> [minimum]: value x scale, rounded, at least the minimum (default 1).
scaled() { awk -v v="$1" -v s="$scale" -v m="${2:-1}" 'BEGIN { x = int(v * s + 0.5); print (x < m ? m : x) }'; }

alive() {
  local state
  state="$(awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null)" || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Ends the server, by force if it has not ended 10 s after being asked.
stop_server_bounded() {
  kill "$server_pid" 2>/dev/null || true
  for _ in $(seq 100); do alive "$server_pid" || break; sleep 0.1; done
  alive "$server_pid" && kill -9 "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null || true
}

source_dir="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
echo "build $build (source ${source_dir:-?} at $(git -C "${source_dir:-.}" describe --always --dirty 2>/dev/null || echo '?')), scale $scale"
start_node_double "$build" "${TEST_MARKET_NODE_OPTIONS[@]}"
test_node_url=$node_url
node_port="${node_url##*:}"
node_port="${node_port%%/*}"
results=()
# The market set of the servers started: the test market file unless a scenario says otherwise.
market_options=("${TEST_MARKET_OPTIONS[@]}")

# wanted <item>...: whether one of the items was asked for (34 also asks for 34a and 34b, and so
# for 37 and 38).
wanted() {
  local item
  for item; do
    [[ ",$only," == *",$item,"* || ",$only," == *",${item%[ab]},"* ]] && return 0
  done
  return 1
}

# synthetic_market [node double options]...: the servers started next run on the synthetic set
# of 10,000 pools (bench/synthetic_market_files, whose GET /markets answer is large) against a
# node double of its own, started with those options (one started before is ended).
synthetic_market() {
  local synthetic_dir="$run_dir/synthetic" main_run_dir=$run_dir
  if [ ! -e "$synthetic_dir/markets.json" ]; then
    mkdir -p "$synthetic_dir"
    "$build/bench/synthetic_market_files" "$synthetic_dir" >/dev/null
  fi
  [ -z "${synthetic_node_pid:-}" ] || kill "$synthetic_node_pid" 2>/dev/null || true
  rm -f "$synthetic_dir/node.out"
  run_dir=$synthetic_dir
  start_node_double "$build" --accounts "$synthetic_dir/accounts.json" \
    --accounts core/testdata/markets/clock.json "$@"
  synthetic_node_pid=${started_pids[-1]}
  run_dir=$main_run_dir
  synthetic_quote="$(head -n 1 "$synthetic_dir/quotes.txt")"
  market_options=(--market-mode file --market-cache "$synthetic_dir/markets.json")
}

# test_market: the servers started next run on the test market file again.
test_market() {
  [ -z "${synthetic_node_pid:-}" ] || kill "$synthetic_node_pid" 2>/dev/null || true
  synthetic_node_pid=
  node_url=$test_node_url
  market_options=("${TEST_MARKET_OPTIONS[@]}")
}

# scenario <item> <name> <seconds before "after"> <time bound of the client> <client args>...:
# @PORT@, @METRICS@ and @PID@ in the arguments stand for the server's ports and process id,
# @NODEPORT@ for the node double's port.
scenario() {
  local item=$1 name=$2 after=$3 bound=$4
  shift 4
  wanted "$item" || return 0
  local metrics_port
  metrics_port="$(free_port)"
  echo "== item $item: $name"
  start_server "$build" "server-$item" "${market_options[@]}" \
    --webserver-thread-count 8 --update-thread-count 1 --total-thread-count 10 \
    --metrics-port "$metrics_port"
  local port="${base##*:}" args=() arg
  for arg in "$@"; do
    arg="${arg//@PORT@/$port}"
    arg="${arg//@METRICS@/$metrics_port}"
    arg="${arg//@NODEPORT@/$node_port}"
    args+=("${arg//@PID@/$server_pid}")
  done
  if [ "$item" = 2 ] || [ "$item" = 15 ]; then grep '^Max open files' "/proc/$server_pid/limits"; fi
  local out="$run_dir/item-$item.json" note="$run_dir/item-$item.note"
  python3 "$client" monitor "$server_pid" "$port" "$out" &
  local monitor_pid=$!
  started_pids+=("$monitor_pid")
  until [ -e "$out.ready" ]; do sleep 0.05; done
  local status=0
  timeout "$bound" python3 "$client" "${args[@]}" >"$note" 2>&1 || status=$?
  [ "$status" = 0 ] || echo "(client ended with status $status)" >>"$note"
  # The monitor has ended already when the server died.
  kill -USR1 "$monitor_pid" 2>/dev/null || true
  sleep "$after"
  kill -TERM "$monitor_pid" 2>/dev/null || true
  wait "$monitor_pid" || true
  if ! alive "$server_pid"; then
    echo "the server died; its log ends: $(tail -n 3 "$run_dir/server-$item.log" | tr '\n' ' ')" >>"$note"
  fi
  cat "$note"
  python3 "$client" annotate "$out" "$item $name" "$note"
  results+=("$out")
  stop_server_bounded
}

flood_secs="$(scaled 10)"
scenario 2 "connect-close flood" "$(scaled 35 3)" "$((flood_secs + 30))" \
  flood @PORT@ "$flood_secs" 1000
hold="$(scaled 75 5)"
scenario 3 "slow heads + idle" 3 "$((hold + 60))" \
  slow @PORT@ "$(scaled 1000)" "$(scaled 500 2)" "$hold" @PID@
scenario 4 "HPACK bloat" 3 60 hpack @PORT@ "$(scaled 24)" "$(scaled 15 2)"
scenario 5 "h2 bodies held open" 3 150 bodies @PORT@ 2 "$(scaled 128)" 2000000 "$(scaled 10 2)"
scenario 6 "chunk extension" 3 120 chunkext @PORT@ "$(scaled 64)"
scenario 7 "made-up methods" 3 300 methods @PORT@ @METRICS@ "$(scaled 5000)"
scenario 8 "h2 streams reset" 5 120 resets @PORT@ "$(scaled 40)" 500 "$TEST_MARKET_QUOTE"
hold="$(scaled 75 5)"
scenario 9 "h2 header lists held" 3 "$((hold + 60))" \
  headerhold @PORT@ "$(scaled 20)" 128 15 "$hold" 20
hold="$(scaled 80 5)"
scenario 10 "h1 bodies trickled" 3 "$((hold + 180))" \
  h1trickle @PORT@ "$(scaled 40)" 12000000 12001000 "$hold" 20 /quote-multiple-output-mints
scenario 11 "h2 bodies trickled" 3 "$((hold + 180))" \
  h2trickle @PORT@ "$(scaled 40)" 1 12000000 12001000 "$hold" 20 /quote-multiple-output-mints
scenario 12 "h2 answers trickled" 3 "$((hold + 60))" \
  answers @METRICS@ "$(scaled 20)" 128 /metrics 1048576 "$hold" 20
# Not scaled: the bound must outlast the server's 30 s time-outs to tell a stall from an answer.
scenario 13 "concurrent uploads" 3 200 \
  uploads @PORT@ 60 2:10485760:/quote-multiple-output-mints 9:1900000:/swap
scenario 14 "h2 reset storm vs answered" 3 600 \
  resetcpu @PORT@ @METRICS@ @PID@ "$(scaled 20)" 1000 "$TEST_MARKET_QUOTE"
hold="$(scaled 45 5)"
scenario 15 "descriptor flood" 3 "$((hold + 60))" fdflood @PORT@ 5 "$(scaled 4200)" "$hold" @PID@
scenario 16 "POST /swap burst" 3 200 \
  swapburst @PORT@ @NODEPORT@ @PID@ "$(scaled 50)" 128 "$TEST_MARKET_QUOTE"
hold="$(scaled 60 5)"
scenario 17 "h1 heads of many fields" 5 "$((hold + 180))" \
  fieldheads @PORT@ "$(scaled 1000)" 16300 "$hold" 300
scenario 18 "h2 lists of many fields" 5 "$((hold + 180))" \
  fieldlists @PORT@ "$(scaled 200)" 8 a: "$hold" 300
# Heads and lists at the field count and size bounds, enough of them to fill the request budget.
scenario 21 "h1 heads at the bounds" 5 "$((hold + 240))" \
  fieldheads @PORT@ "$(scaled 5000)" 97 "$hold" 300 660
scenario 22 "h2 lists at the bounds" 5 "$((hold + 240))" \
  fieldlists @PORT@ "$(scaled 500)" 8 "a:$(printf 'v%.0s' $(seq 640))" "$hold" 300
# The holders' count and declared length fill the server's request budget: not scaled.
hold="$(scaled 120 10)"
lead="$(scaled 10 2)"
scenario 19 "uploads holding the budget" 5 "$((3 * (hold + lead + 70)))" \
  budgethold @PORT@ @PID@ 22 12201611 "$hold" "$lead" "$TEST_MARKET_QUOTE" 7200 0 12000000
scenario 20 "slow reader with an upload" 3 "$((2 * (hold + 40)))" \
  slowreader @METRICS@ 20000 1460 "$hold" 2 1000 127 1

# The request budget against memory it misses and bodies held in it for free.
hold="$(scaled 60 5)"
scenario 23 "h2 bodies past the limit" 5 "$((hold + 240))" \
  overlimit @PORT@ @PID@ 2 "$(scaled 30)" 12602912 "$hold" 300 /quote-multiple-output-mints
scenario 24 "h1 chunked bodies past the limit" 5 400 \
  chunkover @PORT@ @PID@ "$(scaled 120 6)" 6 "$(scaled 40 4)" "$(scaled 8 2)" \
  /quote-multiple-output-mints
if wanted 25; then
  synthetic_market
  hold="$(scaled 60 5)"
  scenario 25 "h2 answers unread" 5 "$((hold + 120))" \
    answerhold @PORT@ @PID@ "$(scaled 10)" 128 "$hold" 0.2 "$synthetic_quote"
  test_market
fi
hold="$(scaled 120 10)"
scenario 26 "h1 large quotes" 5 "$((hold + 150))" \
  bigquotes @PORT@ @PID@ "$(scaled 200)" "$hold" "$TEST_MARKET_QUOTE"
# The connection counts of (b) and 28 fill the budget as they stand: not scaled.
scenario 27 "h2 younger bodies held" 5 "$(($(scaled 170 10) + 240))" \
  heldbodies @PORT@ @PID@ "$(scaled 20)" "$(scaled 170 10)" 62 "$(scaled 30 5)" "$(scaled 5 2)" \
  "$TEST_MARKET_QUOTE"
scenario 28 "h2 SETTINGS never acknowledged" 5 "$(($(scaled 150 10) + 120))" \
  noack @PORT@ @PID@ 14 128 "$(scaled 150 10)" 10 "$TEST_MARKET_QUOTE"

# Listener faults. A POST /swap calls the node twice, one after the other: getMultipleAccounts
# (the user's token accounts) and getRecentPrioritizationFees.
if wanted 29; then
  synthetic_market --delay getMultipleAccounts=200 --delay getRecentPrioritizationFees=200
  scenario 29 "h2 swaps of a client 50 ms away" 5 300 \
    farclient @PORT@ "$synthetic_quote" 16 3 0.05 40
fi
if wanted 30 34a; then
  synthetic_market
  hold="$(scaled 60 5)"
  scenario 30 "h2 answers unread past wide windows" 5 "$((hold + 120))" \
    unreadwide @PORT@ @PID@ 10 5 128 "$hold" 0.3 "$synthetic_quote"
  scenario 34a "GET /markets page faults" 5 120 pagefaults @PORT@ @PID@ 8 "$(scaled 10 2)"
fi
if wanted 31; then
  # The fees call alone: the market poll's getMultipleAccounts, which the server's start waits
  # on, delayed 30 s would keep it from starting.
  synthetic_market --delay getRecentPrioritizationFees=30000
  scenario 31 "h2 upload behind held handlers" 5 300 \
    heldupload @PORT@ @PID@ "$synthetic_quote" 12000000 6000000 90
fi
test_market
# The holders' count and declared length fill most of the request budget: not scaled.
scenario 32 "large requests admitted, then thrown away" 5 "$((5 * $(scaled 60 5) + 900))" \
  thrownaway @PORT@ @PID@ 18 "$(scaled 60 5)" "$TEST_MARKET_QUOTE" 8,20 3,6
scenario 33 "bodies of zeros parsed" 5 600 zerobodies @PORT@ @PID@ 18 "$TEST_MARKET_QUOTE"
scenario 34b "memory back to the system" 5 900 \
  memback @PORT@ @PID@ "$(scaled 60)" 3 "$(scaled 3000)" "$TEST_MARKET_QUOTE"

# Listener faults: a connection's own requests behind its large one, answers
# read slowly or not at all, large requests and bad heads beside honest clients. The counts and
# rates are fixed: only the durations are scaled (and 36's probes, one per 0.5 s).
if wanted 35 36 37a 37b 38a 38b 39 40; then
  synthetic_market
  scenario 35 "h2 requests behind their connection's large one" 5 300 \
    ownqueue @PORT@ @PID@ "$synthetic_quote" "$(scaled 10 2)" "$(scaled 20 3)"
  scenario 36 "GET /markets beside answers read at 300 B/s" 5 200 \
    slowmarkets @PORT@ @PID@ "$synthetic_quote" 2 10 300 "$(scaled 40 4)" 0.5
  scenario 37a "honest clients beside answers unread" 5 300 \
    unreadhonest @PORT@ @PID@ "$synthetic_quote" 10 5 128 "$(scaled 60 5)" 1
  scenario 37b "honest clients beside answers read at 300 B/s" 5 300 \
    slowhonest @PORT@ @PID@ "$synthetic_quote" 50 12 300 "$(scaled 40 5)" 1
  scenario 38a "a large answer read at 50 KB/s over HTTP/1.1" 5 300 \
    slowdownload @PORT@ @PID@ "$synthetic_quote" 50000 3 2 HTTP/1.1
  scenario 38b "a large answer read at 50 KB/s over h2c" 5 300 \
    slowdownload @PORT@ @PID@ "$synthetic_quote" 50000 3 2 h2c
  scenario 39 "honest clients beside large requests looped" 5 400 \
    bigloopers @PORT@ @PID@ "$synthetic_quote" 6 "$(scaled 25 3)" 1 6
  scenario 40 "GET /quote heads of 0xFF bytes beside large requests" 5 400 \
    badquotes @PORT@ @PID@ "$synthetic_quote" 6 "$(scaled 25 3)" 0.5 65000
  test_market
fi

# Slow clients beside a busy server: who gives way under memory pressure. The counts and rates
# are fixed; only the durations are scaled.
if wanted 41a 41b 42 43 44 45 46 47 48; then
  synthetic_market
  scenario 41a "answers held for slow readers beside stalled uploads" 5 400 \
    heldanswers @PORT@ @PID@ "$synthetic_quote" 18 100 9 300 0.8 "$(scaled 60 5)" 8
  scenario 41b "large requests beside lawful slow readers" 5 300 \
    lawfulslow @PORT@ @PID@ "$synthetic_quote" 50 12 300 3 8
  scenario 42 "honest slow readers beside slow uploads" 5 300 \
    slowuploads @PORT@ @PID@ "$synthetic_quote" 17 "$(scaled 40 5)"
  scenario 43 "honest slow readers beside large requests looped" 5 400 \
    ownwork @PORT@ @PID@ "$synthetic_quote" 17 "$(scaled 30 5)"
  scenario 44 "honest slow readers beside unread and window-blocked answers" 5 300 \
    ageprogress @PORT@ @PID@ "$synthetic_quote" 30 128 20 32 "$(scaled 40 5)"
  scenario 45 "a proxy's streams reset or closed under pressure" 5 300 \
    proxyheard @PORT@ @PID@ "$synthetic_quote" 18 2 4 4 "$(scaled 30 5)"
  scenario 46 "bursty readers beside large requests looped" 5 400 \
    burstyload @PORT@ @PID@ "$synthetic_quote" 16 "$(scaled 60 5)"
  scenario 47 "bursty readers beside young uploads and answers kept just old" 5 400 \
    burstyattack @PORT@ @PID@ "$synthetic_quote" 13 8400 12 30 1.3 "$(scaled 60 5)"
  scenario 48 "connections given way whole, read again after a pause" 5 300 \
    goawaywhole @PORT@ @PID@ "$synthetic_quote" 16 8400 12 8 1500000 2,6 40 0.5 1400 65536
  test_market
fi

echo
python3 "$client" table "${results[@]}"
