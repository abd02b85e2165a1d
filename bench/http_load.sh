#!/usr/bin/env bash
# Load benchmark of the HTTP server on loopback: GET /version and GET /health with wrk
# (HTTP/1.1 keep-alive) and h2load (h2c prior knowledge), 8 server threads, bounded in time.
# Usage: bench/http_load.sh <build dir> [seconds per run]
set -euo pipefail
build=${1:-build}
secs=${2:-5}
coproc SERVER { "$build/bench/http_load_server"; }
read -r port <&"${SERVER[0]}"
trap 'exec {SERVER[1]}>&-; wait' EXIT
for path in /version /health; do
  echo "== wrk HTTP/1.1 GET $path"
  wrk -t4 -c64 -d"${secs}s" --latency "http://127.0.0.1:$port$path" | grep -E 'Requests/sec|99%'
  echo "== h2load h2c GET $path"
  h2load -t4 -c64 -m10 -D"$secs" "http://127.0.0.1:$port$path" | grep -E '^finished|^requests:|^time for request'
done
