#!/usr/bin/env bash
# Server memory across dropped h2c connections: 10 rounds, each of 1,000 h2c connections (in
# batches of 200 at once) that start 50 streams each (GET /health, and POST /swap with a body cut
# short) and are reset with the streams open (bench/h2c_drop_client.py). After each round, and a
# second's pause, prints the server's resident memory (VmRSS of /proc/<pid>/status) and its
# ratio to the first round's. A server that frees what a dropped connection held stays flat.
# The server has 8 serving threads over the test market file; all traffic stays on 127.0.0.1.
# Usage: bench/h2c_drop_memory.sh [build dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-10}
source bench/load_setup.sh python3

start_node_double "$build" "${TEST_MARKET_NODE_OPTIONS[@]}"
start_server "$build" server "${TEST_MARKET_OPTIONS[@]}" \
  --webserver-thread-count 8 --update-thread-count 1 --total-thread-count 10
port="${base##*:}"
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }

echo "before: VmRSS $(rss) kB"
first=""
for round in $(seq "$rounds"); do
  timeout 300 python3 bench/h2c_drop_client.py "$port" 1000 50 200
  sleep 1
  kill -0 "$server_pid" 2>/dev/null || { echo "the server ended" >&2; exit 1; }
  now="$(rss)"
  [ -n "$first" ] || first=$now
  echo "round $round: VmRSS $now kB  ratio to round 1 $(ratio "$now" "$first")"
done
curl -s -o /dev/null -w 'GET /health afterwards: %{http_code}\n' "$base/health"
