#!/usr/bin/env bash
# The cost of the request-metrics layer under load: GET /version (the cheapest route, so the
# layer's share is the largest) with wrk (HTTP/1.1 keep-alive, 64 connections) and h2load (h2c
# prior knowledge, 64 clients with 8 streams each), against the server with 8 serving threads
# over the test market file, once with the layer (a metrics port set, which installs it) and
# once without (no metrics port: the server has no layer to record into). Prints each run's
# requests per second and the ratio on / off. Every run is bounded in time; all traffic stays on
# 127.0.0.1.
# Usage: bench/version_metrics_load.sh [build dir] [seconds per run]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-10}
source bench/load_setup.sh wrk h2load

start_node_double "$build" "${TEST_MARKET_NODE_OPTIONS[@]}"
declare -A rate
for layer in on off; do
  metrics_options=()
  [ "$layer" = on ] && metrics_options=(--metrics-port "$(free_port)")
  start_server "$build" "server-$layer" "${TEST_MARKET_OPTIONS[@]}" \
    --webserver-thread-count 8 --update-thread-count 1 --total-thread-count 10 \
    "${metrics_options[@]}"
  echo "== metrics layer $layer: wrk HTTP/1.1 GET /version, 64 connections, ${secs} s"
  wrk -t4 -c64 -d"${secs}s" --latency "$base/version" >"$run_dir/wrk.out"
  grep -E 'Requests/sec|^ +99%|Non-2xx|Socket errors' "$run_dir/wrk.out"
  rate[http1-$layer]="$(wrk_rate "$run_dir/wrk.out")"
  echo "== metrics layer $layer: h2load h2c GET /version, 64 clients x 8 streams, ${secs} s"
  h2load -t4 -c64 -m8 -D"$secs" "$base/version" >"$run_dir/h2load.out"
  grep -E '^finished|^requests:' "$run_dir/h2load.out"
  rate[h2c-$layer]="$(h2load_rate "$run_dir/h2load.out")"
  if [ "$layer" = on ]; then
    # The layer did record: the count of GET /version answers on the metrics port.
    curl -s "http://127.0.0.1:${metrics_options[1]}/metrics" |
      grep -E '^http_requests_total\{endpoint="/version",method="GET",status="200"\}' || true
  fi
  stop_server
done

echo "== summary (requests/s: metrics layer on, off, ratio on / off)"
for proto in http1 h2c; do
  printf '%-6s %10.0f %10.0f  %s\n' "$proto" "${rate[$proto-on]}" "${rate[$proto-off]}" \
    "$(ratio "${rate[$proto-on]}" "${rate[$proto-off]}")"
done
