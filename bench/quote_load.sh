#!/usr/bin/env bash
# Load benchmark of GET /quote on loopback. The synthetic market set (10,000 Token Swap pools over
# 2,000 mints, bench/synthetic_markets.h) is written as a market file; the node double serves its
# accounts and the server loads it in market mode file, as scripts/run starts them, with 8 serving
# threads and 8 quote threads. wrk (HTTP/1.1 keep-alive, 64 connections) and h2load (h2c prior
# knowledge, 64 clients with 1 and with 8 streams each) then ask GET /quote for 256 mixed pairs
# and amounts in turn, each run bounded in time. Before and after them, the in-process
# `get_quote` over the same market set and an 8-thread quote pool (build/bench/quote_load_bench).
# The summary gives each HTTP run's quotes per second as a ratio of the in-process figure, which
# shows the serving overhead on a shared machine. In poll mode the server fetches the 32,000 accounts every
# 200 ms, beside the quotes; SNAPSHOT_POLL_INTERVAL_MS=60000 in the environment quiets that loop
# for a run (the in-process figure has no poll loop).
# Usage: bench/quote_load.sh [build dir] [seconds per run]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-10}
source bench/load_setup.sh wrk h2load

# The in-process get_quote over the same market set, as quotes_per_s: the last column of the
# benchmark's row (with k or M for thousands or millions). It runs before and after the HTTP
# runs, while no server runs, and the summary takes the mean of the two.
in_process() {
  echo "== in-process get_quote over the same market set"
  "$build/bench/quote_load_bench" --benchmark_counters_tabular=true >"$run_dir/in_process.out" 2>&1
  grep -E 'quotes_per_s|BM_' "$run_dir/in_process.out"
  printf -v "in_process_$1" '%s' "$(awk '/^BM_/ { v = $NF; m = 1
    if (v ~ /k$/) m = 1e3; if (v ~ /M$/) m = 1e6; sub(/[kM]$/, "", v); print v * m; exit }' \
    "$run_dir/in_process.out")"
}
in_process 1

"$build/bench/synthetic_market_files" "$run_dir"
start_node_double "$build" --accounts "$run_dir/accounts.json" \
  --accounts core/testdata/markets/clock.json
start_server "$build" server --market-mode file --market-cache "$run_dir/markets.json" \
  --webserver-thread-count 8 --update-thread-count 1 --total-thread-count 17

first="$(head -n 1 "$run_dir/quotes.txt")"
echo "== sample: GET $first"
curl -s "$base$first" | head -c 400
echo
sed "s|^|$base|" "$run_dir/quotes.txt" >"$run_dir/urls.txt"

# p50 and p99 of h2load's per-request log (the third column, microseconds), in milliseconds.
percentiles() {
  cut -f3 "$1" | sort -n | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "no requests"; exit }
    printf "p50 %.3f ms  p99 %.3f ms  (%d requests)\n", v[int(NR * 0.50) + 1] / 1000,
           v[int(NR * 0.99) + 1] / 1000, NR }'
}

echo "== wrk HTTP/1.1, 64 connections, ${secs} s"
wrk -t4 -c64 -d"${secs}s" --latency -s bench/quote_targets.lua "$base/quote" \
  -- "$run_dir/quotes.txt" >"$run_dir/wrk.out"
grep -E 'Requests/sec|^ +50%|^ +99%|Non-2xx|Socket errors' "$run_dir/wrk.out"
http1_rate="$(wrk_rate "$run_dir/wrk.out")"

declare -A h2c_rate
for streams in 1 8; do
  echo "== h2load h2c, 64 clients, $streams stream(s) each, ${secs} s"
  rm -f "$run_dir/h2load.log"
  h2load -t4 -c64 -m"$streams" -D"$secs" -i "$run_dir/urls.txt" --log-file="$run_dir/h2load.log" \
    >"$run_dir/h2load.out"
  grep -E '^finished|^requests:|^status codes:' "$run_dir/h2load.out"
  percentiles "$run_dir/h2load.log"
  h2c_rate[$streams]="$(h2load_rate "$run_dir/h2load.out")"
done
stop_server

in_process 2
in_process_rate="$(awk -v a="$in_process_1" -v b="$in_process_2" 'BEGIN { print (a + b) / 2 }')"

echo "== summary (quotes/s; ratio to in-process)"
printf 'in-process get_quote      %10.0f  (runs: %.0f, %.0f)\n' "$in_process_rate" "$in_process_1" "$in_process_2"
printf 'HTTP/1.1 wrk -c64         %10.0f  %s\n' "$http1_rate" "$(ratio "$http1_rate" "$in_process_rate")"
printf 'h2c h2load -c64 -m1       %10.0f  %s\n' "${h2c_rate[1]}" "$(ratio "${h2c_rate[1]}" "$in_process_rate")"
printf 'h2c h2load -c64 -m8       %10.0f  %s\n' "${h2c_rate[8]}" "$(ratio "${h2c_rate[8]}" "$in_process_rate")"
