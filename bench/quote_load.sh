#!/usr/bin/env bash
# Load benchmark of GET /quote on loopback. The synthetic market set (10,000 Token Swap pools over
# 2,000 mints, bench/synthetic_markets.h) is written as a market file; the node double serves its
# accounts and the server loads it in market mode file, as scripts/run starts them, with 8 serving
# threads and 8 quote threads. wrk (HTTP/1.1 keep-alive) and h2load (h2c prior knowledge) then
# ask GET /quote for 256 mixed pairs and amounts in turn, each run bounded in time; last, the
# in-process `get_quote` over the same market set (build/bench/quote_load_bench), so that the
# serving overhead shows as the ratio of the two. In poll mode the server fetches the 32,000
# accounts every 200 ms, beside the quotes; SNAPSHOT_POLL_INTERVAL_MS=60000 in the environment
# quiets that loop for a run (the in-process figure has no poll loop).
# Usage: bench/quote_load.sh [build dir] [seconds per run]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-10}
for tool in wrk h2load curl; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/setup installs it)" >&2; exit 1; }
done

run_dir="$(mktemp -d)"
node_pid=""
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$node_pid" ] && kill "$node_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$run_dir"
}
trap cleanup EXIT

"$build/bench/synthetic_market_files" "$run_dir"

# The node double prints its URL (an ephemeral loopback port) as its first line.
"$build/solana/rpc/testing/solana-node-double" --accounts "$run_dir/accounts.json" \
  --accounts core/testdata/markets/clock.json >"$run_dir/node.out" &
node_pid=$!
for _ in $(seq 300); do
  [ -s "$run_dir/node.out" ] && break
  kill -0 "$node_pid" 2>/dev/null || { echo "the node double did not start" >&2; exit 1; }
  sleep 0.1
done
node_url="$(head -n 1 "$run_dir/node.out")"

# A loopback port nothing listens on, for the server.
port=""
for _ in $(seq 100); do
  candidate=$((20000 + RANDOM % 40000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || { echo "no free loopback port found" >&2; exit 1; }
base="http://127.0.0.1:$port"
# The compiled-in liquid-staking token list: nothing leaves loopback.
SANCTUM_LST_LIST_URL= "$build/swap-api/kestrom-swap-api" --rpc-url "$node_url" --market-mode file \
  --market-cache "$run_dir/markets.json" --host 127.0.0.1 --port "$port" \
  --webserver-thread-count 8 --update-thread-count 1 --total-thread-count 17 \
  >"$run_dir/server.log" 2>&1 &
server_pid=$!
started=$(date +%s)
until curl -s -o /dev/null "$base/tokens"; do
  kill -0 "$server_pid" 2>/dev/null || { tail -n 20 "$run_dir/server.log" >&2; exit 1; }
  sleep 0.2
done
echo "server answering after $(( $(date +%s) - started )) s on $base"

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

for connections in 8 64; do
  echo "== wrk HTTP/1.1, $connections connections, ${secs} s"
  wrk -t4 -c"$connections" -d"${secs}s" --latency -s bench/quote_targets.lua "$base/quote" \
    -- "$run_dir/quotes.txt" | grep -E 'Requests/sec|^ +50%|^ +99%|Non-2xx|Socket errors'
  echo "== h2load h2c, $connections clients, 1 stream each, ${secs} s"
  rm -f "$run_dir/h2load.log"
  h2load -t4 -c"$connections" -m1 -D"$secs" -i "$run_dir/urls.txt" --log-file="$run_dir/h2load.log" \
    | grep -E '^finished|^requests:|^status codes:'
  percentiles "$run_dir/h2load.log"
done

echo "== in-process get_quote over the same market set"
"$build/bench/quote_load_bench" --benchmark_counters_tabular=true 2>&1 | grep -E 'quotes_per_s|BM_'
