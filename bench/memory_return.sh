#!/usr/bin/env bash
# What the server's allocator costs while clients are served and what it gives back to the system
# once they have gone, each part on a freshly started server (bench/memory_return_clients.py):
#   1 GET /markets over the synthetic set of 10,000 pools (bench/synthetic_market_files; a
#     469,452-byte answer), wrk -t1 -c8 for 10 s after 3 s of warm-up: answers/s, and the server's
#     minor page faults and CPU time per answer (/proc/<pid>/stat); the snapshot poll runs every
#     60 s, so that its fetches stay out of the figures;
#   2 60 HTTP/1.1 clients at once, each sending a valid 12 MiB POST /quote-multiple-output-mints
#     (random output mints) and leaving after its answer: the server's RSS before, at peak
#     (sampled every 100 ms), when the last client left, and 10 s and 30 s after;
#   3 three rounds of 3,000 h2c connections held open together, each with 16 GET /health of 14 KB
#     of header fields whose answers it never reads, then closed: RSS at each round's peak, and 2
#     s and 30 s after its close.
# The server has 8 serving threads over the test market file (the synthetic set in part 1); all
# traffic stays on 127.0.0.1.
# Usage: bench/memory_return.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
source bench/load_setup.sh wrk python3 timeout
client=bench/memory_return_clients.py
server_options=(--webserver-thread-count 8 --update-thread-count 1 --total-thread-count 10)
rss_mb() { awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$server_pid/status"; }
# The server's minor faults and CPU ticks (user and system) so far.
faults_and_ticks() { awk '{ sub(/^.*\) /, ""); print $8, $12 + $13 }' "/proc/$server_pid/stat"; }

echo "== 1: GET /markets, wrk -t1 -c8 -d10s, synthetic set of 10,000 pools"
synthetic_dir="$run_dir/synthetic"
mkdir -p "$synthetic_dir"
"$build/bench/synthetic_market_files" "$synthetic_dir" >/dev/null
start_node_double "$build" --accounts "$synthetic_dir/accounts.json" \
  --accounts core/testdata/markets/clock.json
synthetic_node_pid=${started_pids[-1]}
SNAPSHOT_POLL_INTERVAL_MS=60000 start_server "$build" markets --market-mode file \
  --market-cache "$synthetic_dir/markets.json" "${server_options[@]}"
echo "answer $(curl -s "$base/markets" | wc -c) bytes; RSS $(rss_mb) MB"
wrk -t1 -c8 -d3s "$base/markets" >/dev/null
read -r faults_before ticks_before < <(faults_and_ticks)
wrk -t1 -c8 -d10s "$base/markets" >"$run_dir/wrk.out"
read -r faults_after ticks_after < <(faults_and_ticks)
grep -E 'requests in|Requests/sec|Non-2xx|Socket errors' "$run_dir/wrk.out"
answers="$(awk '/requests in/ { print $1 }' "$run_dir/wrk.out")"
awk -v n="$answers" -v f=$((faults_after - faults_before)) -v t=$((ticks_after - ticks_before)) \
  -v hz="$(getconf CLK_TCK)" -v rss="$(rss_mb)" 'BEGIN {
    printf "per answer: %.1f minor faults, %.2f ms CPU; RSS after %s MB\n", f / n, t * 1000 / hz / n, rss }'
stop_server
kill "$synthetic_node_pid" 2>/dev/null || true

start_node_double "$build" "${TEST_MARKET_NODE_OPTIONS[@]}"

echo "== 2: 60 HTTP/1.1 clients each sending a valid 12 MiB POST /quote-multiple-output-mints"
start_server "$build" uploads "${TEST_MARKET_OPTIONS[@]}" "${server_options[@]}"
sleep 5
before="$(rss_mb)"
echo 0 >"$run_dir/peak"
(
  peak=0
  while now="$(rss_mb 2>/dev/null)" && [ -n "$now" ]; do
    if [ "$now" -gt "$peak" ]; then peak=$now; echo "$peak" >"$run_dir/peak"; fi
    sleep 0.1
  done
) &
sampler=$!
started_pids+=("$sampler")
timeout 300 python3 "$client" uploads "${base##*:}" 60 120 "$TEST_MARKET_QUOTE"
left="$(rss_mb)"
sleep 10
after_10="$(rss_mb)"
sleep 20
after_30="$(rss_mb)"
kill "$sampler" 2>/dev/null || true
echo "RSS MB: before $before, peak $(cat "$run_dir/peak"), when the last client left $left," \
  "10 s after $after_10, 30 s after $after_30"
stop_server

echo "== 3: three rounds of 3,000 h2c connections with 16 unread GET /health of 14 KB heads each"
start_server "$build" heads "${TEST_MARKET_OPTIONS[@]}" "${server_options[@]}"
sleep 5
timeout 900 python3 "$client" heads "${base##*:}" "$server_pid" 3 3000 16 14000 2 28
stop_server
