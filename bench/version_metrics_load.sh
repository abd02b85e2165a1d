#!/usr/bin/env bash
# The cost of the request-metrics layer under load: GET /version (the cheapest route, so the
# layer's share is the largest) with wrk (HTTP/1.1 keep-alive, 64 connections) and h2load (h2c
# prior knowledge, 64 clients with 8 streams each). Two servers run side by side, each with 8
# serving threads over the test market file: one with the layer (a metrics port set, which
# installs it), one without (no metrics port: the server has no layer to record into). Runs
# alternate between the two, three of each, so that the load of a shared machine falls on both
# alike; the summary gives each one's median requests per second and the ratio on / off. Every
# run is bounded in time; all traffic stays on 127.0.0.1.
# Usage: bench/version_metrics_load.sh [build dir] [seconds per run]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
rounds=3
source bench/load_setup.sh wrk h2load

start_node_double "$build" "${TEST_MARKET_NODE_OPTIONS[@]}"
declare -A url
metrics_port="$(free_port)"
start_server "$build" server-on "${TEST_MARKET_OPTIONS[@]}" \
  --webserver-thread-count 8 --update-thread-count 1 --total-thread-count 10 \
  --metrics-port "$metrics_port"
url[on]="$base/version"
start_server "$build" server-off "${TEST_MARKET_OPTIONS[@]}" \
  --webserver-thread-count 8 --update-thread-count 1 --total-thread-count 10
url[off]="$base/version"

declare -A rates
for round in $(seq "$rounds"); do
  for layer in on off; do
    wrk -t4 -c64 -d"${secs}s" "${url[$layer]}" >"$run_dir/wrk.out"
    rate="$(wrk_rate "$run_dir/wrk.out")"
    rates[http1-$layer]+="$rate "
    h2load -t4 -c64 -m8 -D"$secs" "${url[$layer]}" >"$run_dir/h2load.out"
    h2_rate="$(h2load_rate "$run_dir/h2load.out")"
    rates[h2c-$layer]+="$h2_rate "
    echo "round $round, metrics layer $layer: HTTP/1.1 $rate req/s, h2c $h2_rate req/s"
  done
done
# The layer did record: the count of GET /version answers on the metrics port.
curl -s "http://127.0.0.1:$metrics_port/metrics" |
  grep -E '^http_requests_total\{endpoint="/version",method="GET",status="200"\}' || true

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "== summary (median requests/s of $rounds runs of ${secs} s: metrics layer on, off, ratio on / off)"
for proto in http1 h2c; do
  on="$(median <<<"${rates[$proto-on]}")"
  off="$(median <<<"${rates[$proto-off]}")"
  printf '%-6s %10.0f %10.0f  %s\n' "$proto" "$on" "$off" "$(ratio "$on" "$off")"
done
