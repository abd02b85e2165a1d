# Sourced by the end-to-end scripts: a work directory removed at exit together with the
# processes the script started, checks that report and go on, and the start of the node double
# and of the server on loopback. The script sets `server` and `node_double` (the executables)
# and may define `show_output` to add what it wants shown on failure.
# The liquid-staking token list stays the compiled-in edition: nothing leaves loopback.
export SANCTUM_LST_LIST_URL=
work="$(mktemp -d)"
server_pid=""
helper_pids=()
cleanup() {
  [ -n "$server_pid" ] && kill -9 "$server_pid" 2>/dev/null
  for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}
show_server_output() {
  echo "--- server output"; cat "$work/server.out" "$work/server.err" 2>/dev/null
}
die() {
  echo "FAILED: $*"
  if declare -F show_output >/dev/null; then show_output; else show_server_output; fi
  exit 1
}

# start_node_double ARGUMENTS...: the node double in the background; sets `node_url`.
start_node_double() {
  "$node_double" "$@" >"$work/node.out" 2>"$work/node.err" &
  helper_pids+=($!)
  for _ in $(seq 200); do [ -s "$work/node.out" ] && break; sleep 0.05; done
  node_url="$(head -n 1 "$work/node.out")"
  [ -n "$node_url" ] || die "the node double printed no URL"
}

# start_server ARGUMENTS...: the server on 127.0.0.1 at a port the system picks (the server
# logs it), output into server.out and server.err; sets `server_pid` and `port` once the API
# has started (120 s at most).
start_server() {
  NO_COLOR=1 "$server" "$@" --host 127.0.0.1 --port 0 \
    >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  port=""
  for _ in $(seq 1200); do
    port="$(sed -n 's/.*Starting Kestrom swap api on 127\.0\.0\.1:\([0-9]*\).*/\1/p' \
      "$work/server.out")"
    [ -n "$port" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || die "the server ended during start-up"
    sleep 0.1
  done
  die "the server did not start within 120 s"
}

# stop_server: SIGTERM to the server; sets `server_status` to its exit status.
stop_server() {
  kill -TERM "$server_pid"
  wait "$server_pid"
  server_status=$?
  server_pid=""
}
