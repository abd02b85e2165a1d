# Shared set-up of the load benchmarks, sourced by their scripts: a work directory, the node
# double and the server as processes on loopback, and their clean-up on exit. Every process
# listens on 127.0.0.1 only.

for tool in curl "$@"; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/setup installs it)" >&2; exit 1; }
done

run_dir="$(mktemp -d)"
started_pids=()
cleanup() {
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null
  rm -rf "$run_dir"
}
trap cleanup EXIT

# start_node_double <build dir> <node double options>...: sets node_url (the node prints it
# first).
start_node_double() {
  local build=$1
  shift
  "$build/solana/rpc/testing/solana-node-double" "$@" >"$run_dir/node.out" &
  local pid=$!
  started_pids+=("$pid")
  for _ in $(seq 300); do
    [ -s "$run_dir/node.out" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the node double did not start" >&2; exit 1; }
    sleep 0.1
  done
  node_url="$(head -n 1 "$run_dir/node.out")"
}

# free_port: a loopback port nothing listens on, below the kernel's range of ephemeral ports
# where it has room, so that no outgoing connection of a flood holds it when the server binds.
free_port() {
  local candidate low=20000 span=40000 ephemeral
  ephemeral="$(awk '{ print $1 }' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true)"
  if [ -n "$ephemeral" ] && [ "$ephemeral" -gt 12000 ]; then
    low=10000
    span=$((ephemeral - low))
  fi
  for _ in $(seq 100); do
    candidate=$((low + RANDOM % span))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
      echo "$candidate"
      return
    fi
  done
  echo "no free loopback port found" >&2
  exit 1
}

# start_server <build dir> <log name> <server options>...: starts kestrom-swap-api on a free
# loopback port against the node double and waits until it answers; sets server_pid and base.
start_server() {
  local build=$1 log="$run_dir/$2.log"
  shift 2
  local port
  port="$(free_port)"
  base="http://127.0.0.1:$port"
  # The compiled-in liquid-staking token list: nothing leaves loopback.
  SANCTUM_LST_LIST_URL= "$build/swap-api/kestrom-swap-api" --rpc-url "$node_url" --host 127.0.0.1 \
    --port "$port" "$@" \
    >"$log" 2>&1 &
  server_pid=$!
  started_pids+=("$server_pid")
  local started
  started=$(date +%s)
  until curl -s -o /dev/null "$base/tokens"; do
    kill -0 "$server_pid" 2>/dev/null || { tail -n 20 "$log" >&2; exit 1; }
    sleep 0.2
  done
  echo "server answering after $(($(date +%s) - started)) s on $base"
}

# stop_server: ends the server started last.
stop_server() {
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null || true
}

# The test market file's market set (scripts/run's local set-up), as server options and the
# node double's options.
TEST_MARKET_NODE_OPTIONS=(--accounts core/testdata/markets/accounts.json
  --accounts core/testdata/markets/clock.json)
TEST_MARKET_OPTIONS=(--market-mode file --market-cache core/testdata/markets/markets.json)
TEST_MARKET_QUOTE="/quote?inputMint=DW8inqmip5fqmZU3HCT9fsSyxdsyuaFGZBSSdKmszzF9&outputMint=Cqq8AKeyqh9n4dvBz16PdaXmvB1WGVHExeSLZRtzzkmV&amount=1000000"

# Requests per second in the output of wrk or h2load.
wrk_rate() { awk '/^Requests\/sec:/ { print $2 }' "$1"; }
h2load_rate() { sed -n 's/^finished in [^,]*, \([0-9.]*\) req\/s.*/\1/p' "$1"; }

# ratio <a> <b>: a / b with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
