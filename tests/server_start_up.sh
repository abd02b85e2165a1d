#!/usr/bin/env bash
# The server started as a user starts it, against the node double serving the test market
# file: the start-up lines in order, GET /tokens answering, the quote and swap lines that
# scripts/run prints answering with a route and a transaction, no ERROR line in the log,
# GET /quote-and-simulate calling the server's own endpoints on the port the system picked, a
# clean stop on SIGTERM, and a missing market file ending start-up with a clear message and a
# non-zero status, as do settings that parse but cannot be used, geyser settings the streams
# cannot use and background tasks that end.
#
#   server_start_up.sh SERVER NODE_DOUBLE MARKET_DIR RUN_SCRIPT
set -uo pipefail
server="$1"
node_double="$2"
markets="$3"
run_script="$4"
source "$(dirname "$0")/end_to_end.sh"
show_output() {
  show_server_output
  echo "--- quote"; cat "$work/quote.json" 2>/dev/null; echo
  echo "--- swap"; cat "$work/swap.json" 2>/dev/null; echo
  echo "--- quote and simulate"; cat "$work/simulate.json" 2>/dev/null; echo
  echo "--- missing market file"; cat "$work/missing.out" "$work/missing.err" 2>/dev/null
  for run in endpoint token streams; do
    echo "--- geyser $run"; cat "$work/$run.out" "$work/$run.err" 2>/dev/null
  done
}

start_node_double --accounts "$markets/accounts.json" --accounts "$markets/clock.json"
# Two serving threads: GET /quote-and-simulate holds one while it asks the server's own endpoints.
start_server --rpc-url "$node_url" --market-mode file --market-cache "$markets/markets.json" \
  --expose-quote-and-simulate \
  --total-thread-count 4 --webserver-thread-count 2 --update-thread-count 1

# The start-up lines, each after the one before it.
expected=(
  "Version: 6.0.51 "
  "Loading Kestrom router..."
  "Running in poll mode, this mode is not recommended"
  "Using market cache kind: File { path: \"$markets/markets.json\" }"
  "Running router with 1 threads in the CPU bound work thread pool"
  "Loaded Kestrom router in "
  "Starting Kestrom router background thread..."
  "Started Kestrom router background thread."
  "Using 4 logical cores, with 2 worker threads for the API"
  "Starting Kestrom swap api on 127.0.0.1:$port"
)
in_order() {
  local line=0 n
  for text in "${expected[@]}"; do
    n="$(grep -nF -- "$text" "$work/server.out" | head -n 1 | cut -d: -f1)"
    if [ -z "$n" ] || [ "$n" -le "$line" ]; then
      echo "  missing or out of order: $text"
      return 1
    fi
    line="$n"
  done
}
check "the start-up lines appear in order" in_order

tokens="$(curl -s --max-time 10 "http://127.0.0.1:$port/tokens")"
check "GET /tokens answers the market file's mints" \
  grep -q "DW8inqmip5fqmZU3HCT9fsSyxdsyuaFGZBSSdKmszzF9" <<<"$tokens"

# The quote of scripts/run's printed curl lines, asked of this server.
query="$(grep -o "/quote?[^']*" "$run_script" | head -n 1)"
check "scripts/run prints a GET /quote line" test -n "$query"
quote_status="$(curl -s --max-time 10 -o "$work/quote.json" -w '%{http_code}' \
  "http://127.0.0.1:$port$query")"
check "GET /quote answers 200 (got $quote_status)" test "$quote_status" = 200
# One Raydium CP leg over the whole amount: 1,000,000 in, a 2,500 fee (0.25 %), 1,994,998 out.
check "the quote has the market file's route and amounts" grep -q \
  '"inAmount":"1000000","outputMint":"Cqq8AKeyqh9n4dvBz16PdaXmvB1WGVHExeSLZRtzzkmV","outAmount":"1994998".*"routePlan":\[{"swapInfo":{"ammKey":"FzFcyYswW9sN9ch5kfaFZYHLLN8fy5SBWoue1P7uRdyR","label":"Raydium CP",.*"feeAmount":"2500".*"percent":100}\]' \
  "$work/quote.json"

# The POST /swap line of scripts/run, as printed there with this server's address: its quote
# piped into a swap for a user that holds nothing, built with the node's recent fees.
swap_line="$(grep -F "/swap'" "$run_script" | head -n 1)"
check "scripts/run prints a POST /swap line" test -n "$swap_line"
swap_status="$(bash -c "${swap_line//\$base/http://127.0.0.1:$port} -s -o '$work/swap.json' \
  --max-time 30 -w '%{http_code}'")"
check "the POST /swap line answers 200 (got $swap_status)" test "$swap_status" = 200
check "with a transaction" grep -Eq '^\{"swapTransaction":"[A-Za-z0-9+/]{200,}=*"' "$work/swap.json"

# GET /quote-and-simulate asks the server's own /quote and /swap on the port it is bound to,
# here one the system picked: the same route comes back with the swap's simulation.
simulate_status="$(curl -s --max-time 30 -o "$work/simulate.json" -w '%{http_code}' \
  "http://127.0.0.1:$port${query/\/quote?//quote-and-simulate?}&useSharedAccounts=false&prioritizationFeeLamports=0")"
check "GET /quote-and-simulate answers 200 on a picked port (got $simulate_status)" \
  test "$simulate_status" = 200
check "with the quote's route and amount" grep -q \
  '"quoteResponse":{.*"outAmount":"1994998".*"ammKey":"FzFcyYswW9sN9ch5kfaFZYHLLN8fy5SBWoue1P7uRdyR"' \
  "$work/simulate.json"

# The local setup's files load cleanly: nothing in the log that reads as a failure.
check "the server logs no ERROR line" bash -c "! grep -q ' ERROR ' '$work/server.out'"

stop_server
check "SIGTERM ends the server with status 0 (got $server_status)" test "$server_status" -eq 0

# A missing market file ends start-up with the path in the message and a non-zero status.
NO_COLOR=1 "$server" --rpc-url "$node_url" --market-mode file \
  --market-cache "$work/no-such-markets.json" --host 127.0.0.1 --port 0 \
  >"$work/missing.out" 2>"$work/missing.err"
status=$?
check "a missing market file ends with a non-zero status (got $status)" test "$status" -ne 0
check "a missing market file is named on standard error" \
  grep -q "no-such-markets.json" "$work/missing.err"
check "no API starts without the market file" \
  bash -c "! grep -q 'Starting Kestrom swap api' '$work/missing.out'"

# Bad usage ends before any log line with status 2 and the usage line; a switch given a value
# does so even when every other option would start the server.
bad_usage() {
  timeout 60 "$server" "$@" >"$work/usage.out" 2>"$work/usage.err"
  local status=$?
  check "bad usage ($*) ends with status 2 (got $status)" test "$status" -eq 2
  check "and logs nothing" test ! -s "$work/usage.out"
  check "and shows the usage line" grep -q "^Usage: kestrom-swap-api " "$work/usage.err"
}
bad_usage --port 65536
bad_usage --rpc-url "$node_url" --market-mode file --market-cache "$markets/markets.json" \
  --port 0 --allow-circular-arbitrage=true

# Settings that parse but cannot be used end start-up with status 1 and the reason.
unusable() {  # unusable REASON OPTIONS...
  local reason="$1"
  shift
  NO_COLOR=1 timeout 60 "$server" --rpc-url "$node_url" --host 127.0.0.1 --port 0 "$@" \
    >"$work/unusable.out" 2>"$work/unusable.err"
  local status=$?
  check "unusable settings ($*) end with status 1 (got $status)" test "$status" -eq 1
  check "and say why" grep -qF -- "$reason" "$work/unusable.err"
}
file_markets=(--market-mode file --market-cache "$markets/markets.json")
unusable "Market mode file but no market cache path specified" --market-mode file
unusable "Worker threads cannot be set to 0" "${file_markets[@]}" --total-thread-count 0
unusable 'Invalid --dex-program-ids entry "notakey": Parse error: WrongSize' "${file_markets[@]}" \
  --dex-program-ids notakey
unusable "Invalid Yellowstone Grpc compression encoding: br" "${file_markets[@]}" \
  --yellowstone-grpc-endpoint http://127.0.0.1:1 --yellowstone-grpc-compression-encoding br

# The same port for the API and the metrics ends start-up before the router loads.
"$server" --rpc-url "$node_url" --port 9999 --metrics-port 9999 >/dev/null 2>"$work/ports.err"
status=$?
check "metrics port equal to the port ends with status 1 (got $status)" test "$status" -eq 1
check "and says why" grep -q "The metrics port cannot be the API port (9999)" "$work/ports.err"

# An unreadable error-reporting DSN ends start-up before the first log line, without showing it.
SENTRY_DSN="https://pub:s3cret-key@reports.invalid/not-a-project" NO_COLOR=1 \
  "$server" --rpc-url "$node_url" --port 0 >"$work/dsn.out" 2>"$work/dsn.err"
status=$?
check "a bad DSN ends with status 1 (got $status)" test "$status" -eq 1
check "and says why" grep -q "invalid value for DSN: invalid project id" "$work/dsn.err"
check "without the DSN's secret" bash -c "! grep -q s3cret-key '$work/dsn.out' '$work/dsn.err'"

# A geyser endpoint or x-token the streams cannot use ends start-up with status 1 and the reason,
# before the router loads (the streams would otherwise stop one by one and start-up hang).
geyser_option() {  # geyser_option NAME ENDPOINT [X_TOKEN]: runs the server (60 s at most)
  local token=()
  [ $# -ge 3 ] && token=("YELLOWSTONE_GRPC_X_TOKEN=$3")
  env "${token[@]}" NO_COLOR=1 timeout 60 "$server" --rpc-url "$node_url" \
    --market-mode file --market-cache "$markets/markets.json" --yellowstone-grpc-endpoint "$2" \
    --host 127.0.0.1 --port 0 >"$work/$1.out" 2>"$work/$1.err"
}
geyser_option endpoint 127.0.0.1:10000
status=$?
check "a geyser endpoint without http:// or https:// ends with status 1 (got $status)" \
  test "$status" -eq 1
check "and says why" grep -q "Invalid configuration to connect to the yellowstone geyser server: \
the endpoint is not an http:// or https:// address with a host" "$work/endpoint.err"
check "before the router loads" bash -c "! grep -q 'Loaded Kestrom router' '$work/endpoint.out'"
geyser_option token http://127.0.0.1:10000 $'bad\ttoken'
status=$?
check "an x-token that is no header value ends with status 1 (got $status)" test "$status" -eq 1
check "and says why" grep -q "the x-token is not a valid header value" "$work/token.err"

# A background task that ends ends the server with status 1 and an ERROR line naming it: here
# every geyser stream stops at once, the trusted roots of https being unreadable.
SSL_CERT_FILE="$work/no-roots.pem" geyser_option streams https://127.0.0.1:1
status=$?
check "geyser streams that stop end the server with status 1 (got $status)" test "$status" -eq 1
check "with an ERROR line naming the task" grep -q \
  'ERROR.*Background task "geyser account streams" ended: geyser stream [0-9]* stopped' \
  "$work/streams.out"
check "and the reason on standard error" grep -q \
  'Router background task "geyser account streams" ended' "$work/streams.err"

version="$("$server" --version)"
status=$?
check "--version ends with status 0 (got $status)" test "$status" -eq 0
check "--version prints the name, version and commit ($version)" \
  grep -Eq '^kestrom-swap-api 6\.0\.51 [0-9a-f]{40}$' <<<"$version"

[ "$failed" -ne 0 ] && show_output
exit "$failed"
