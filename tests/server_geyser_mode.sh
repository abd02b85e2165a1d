#!/usr/bin/env bash
# The server in geyser mode, started as a user starts it, against the node double (the initial
# load) and the fake geyser server (the account streams): once its streams follow the Raydium CP
# pool's output vault, a streamed write of that vault with a doubled balance shows in GET /quote
# with the stream's slot as the context slot; every stream sends the x-token, which never
# reaches the logs; SIGTERM ends the server cleanly.
#
#   server_geyser_mode.sh SERVER NODE_DOUBLE FAKE_GEYSER MARKET_DIR VAULT_UPDATE_FILE
set -uo pipefail
server="$1"
node_double="$2"
fake_geyser="$3"
markets="$4"
vault_update="$5"
source "$(dirname "$0")/end_to_end.sh"
show_output() {
  show_server_output
  echo "--- last quote"; cat "$work/quote.json" 2>/dev/null; echo
}

# The Raydium CP pool of the market file: 1,000,000,000,000 in its input vault, 2,000,000,000,000
# in its output vault, a 0.25 % fee.
pool="FzFcyYswW9sN9ch5kfaFZYHLLN8fy5SBWoue1P7uRdyR"
output_vault="34TwdUA8KDwMzWgzPwQVyGk456ydLtCFe2Rzf8VX3aau"
query="/quote?inputMint=DW8inqmip5fqmZU3HCT9fsSyxdsyuaFGZBSSdKmszzF9&outputMint=Cqq8AKeyqh9n4dvBz16PdaXmvB1WGVHExeSLZRtzzkmV&amount=1000000&onlyDirectRoutes=true"
node_slot=1000
stream_slot=1500
x_token="e2e-geyser-x-token-4f1c"

start_node_double --slot "$node_slot" --accounts "$markets/accounts.json" \
  --accounts "$markets/clock.json"

coproc GEYSER { "$fake_geyser" 2>"$work/geyser.err"; }
helper_pids+=("$GEYSER_PID")
geyser() {  # geyser COMMAND: one command to the fake geyser server, its one-line answer
  echo "$*" >&"${GEYSER[1]}"
  local reply=""
  read -r -t 30 reply <&"${GEYSER[0]}"
  echo "$reply"
}
read -r -t 10 geyser_url <&"${GEYSER[0]}" || die "the fake geyser server printed no endpoint"

YELLOWSTONE_GRPC_X_TOKEN="$x_token" start_server --rpc-url "$node_url" --market-mode file \
  --market-cache "$markets/markets.json" --yellowstone-grpc-endpoint "$geyser_url" \
  --total-thread-count 4 --webserver-thread-count 1 --update-thread-count 1
check "geyser mode starts without the poll mode warning" \
  bash -c "! grep -q 'Running in poll mode' '$work/server.out'"
check "and starts its geyser client" grep -q "Starting geyser client" "$work/server.out"

subscribed="$(geyser wait-subscribed "$output_vault")"
check "a stream follows the pool's output vault ($subscribed)" test "$subscribed" = ok

quote() {  # quote: GET /quote into quote.json; the status
  curl -s --max-time 10 -o "$work/quote.json" -w '%{http_code}' "http://127.0.0.1:$port$query"
}
field() {  # field NAME: a top-level string or number field of the last quote
  sed -n "s/.*\"$1\":\"\{0,1\}\([0-9]*\).*/\1/p" "$work/quote.json" | head -n 1
}
status="$(quote)"
check "GET /quote answers 200 before the stream writes (got $status)" test "$status" = 200
# 997,500 after the fee: 2,000,000,000,000 x 997,500 / 1,000,000,997,500 = 1,994,998.
check "the quote pays from the loaded vault (outAmount $(field outAmount))" \
  test "$(field outAmount)" = 1994998
check "at the node's slot (contextSlot $(field contextSlot))" \
  test "$(field contextSlot)" = "$node_slot"

sent="$(geyser accounts "$vault_update" "$stream_slot" 7)"
check "the fake geyser server streams the vault write ($sent)" test "$sent" != "sent 0"
# The output vault now holds 4,000,000,000,000:
# 4,000,000,000,000 x 997,500 / 1,000,000,997,500 = 3,989,996.
for _ in $(seq 100); do
  [ "$(quote)" = 200 ] && [ "$(field outAmount)" = 3989996 ] && break
  sleep 0.1
done
check "the streamed balance shows in GET /quote within 10 s (outAmount $(field outAmount))" \
  test "$(field outAmount)" = 3989996
check "at the stream's slot (contextSlot $(field contextSlot))" \
  test "$(field contextSlot)" = "$stream_slot"
check "through the Raydium CP pool" grep -q "\"ammKey\":\"$pool\",\"label\":\"Raydium CP\"" \
  "$work/quote.json"

tokens="$(geyser x-tokens)"
check "every stream opened with the x-token of the environment" \
  bash -c "[ -n '$tokens' ] && ! tr ' ' '\\n' <<<'$tokens' | grep -vqx '$x_token'"
check "the x-token is in no log" \
  bash -c "! grep -q '$x_token' '$work/server.out' '$work/server.err'"

stop_server
check "SIGTERM ends the server with status 0 (got $server_status)" test "$server_status" -eq 0

[ "$failed" -ne 0 ] && show_output
exit "$failed"
