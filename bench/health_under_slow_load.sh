#!/usr/bin/env bash
# GET /health latency while slow requests hold the server: h2load keeps 64 POST /swap requests in
# flight (64 h2c clients, one stream each), each slow because the node double answers the swap's
# simulation (dynamicComputeUnitLimit, with a given compute-unit price) after 2 s; meanwhile wrk asks GET /health over 8
# HTTP/1.1 connections and reports its latency percentiles. A run without the slow requests comes
# first for comparison. The server has 8 serving threads over the test market file; every run is
# bounded in time and all traffic stays on 127.0.0.1.
# Usage: bench/health_under_slow_load.sh [build dir] [seconds per run]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-10}
source bench/load_setup.sh wrk h2load

start_node_double "$build" "${TEST_MARKET_NODE_OPTIONS[@]}" --delay simulateTransaction=2000
start_server "$build" server "${TEST_MARKET_OPTIONS[@]}" \
  --webserver-thread-count 8 --update-thread-count 1 --total-thread-count 10

# A swap of the test market's quote, simulated to fix its compute-unit limit.
quote="$(curl -sf "$base$TEST_MARKET_QUOTE")"
printf '{"userPublicKey":"9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM","quoteResponse":%s,"dynamicComputeUnitLimit":true,"computeUnitPriceMicroLamports":1000}' \
  "$quote" >"$run_dir/swap.json"
curl -s -o /dev/null -w 'one POST /swap: status %{http_code} in %{time_total} s\n' \
  -H 'content-type: application/json' --data-binary @"$run_dir/swap.json" "$base/swap"

health() {
  wrk -t2 -c8 -d"${secs}s" --timeout "${secs}s" --latency "$base/health" >"$run_dir/wrk.out"
  grep -E 'requests in|Requests/sec|^ +50%|^ +99%|Non-2xx|Socket errors' "$run_dir/wrk.out"
}
# The p99 of the last wrk run, or a note that nothing was answered.
health_p99() {
  if grep -qE '^ +0 requests in' "$run_dir/wrk.out"; then
    echo "none (no answer within ${secs} s)"
  else
    awk '/^ +99%/ { print $2 }' "$run_dir/wrk.out"
  fi
}

echo "== GET /health alone, 8 connections, ${secs} s"
health
p99_alone="$(health_p99)"

echo "== GET /health with 64 slow POST /swap in flight, ${secs} s"
h2load -t2 -c64 -m1 -D"$((secs + 4))" -H 'content-type: application/json' \
  -d "$run_dir/swap.json" "$base/swap" >"$run_dir/h2load.out" &
slow_pid=$!
started_pids+=("$slow_pid")
sleep 2
health
p99_loaded="$(health_p99)"
wait "$slow_pid" || true
echo "-- the slow requests:"
grep -E '^finished|^requests:|^status codes:' "$run_dir/h2load.out"

echo "== summary: GET /health p99 alone $p99_alone, with 64 slow requests in flight $p99_loaded"
