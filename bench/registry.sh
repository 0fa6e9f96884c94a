#!/usr/bin/env bash
# Registry figures on a large demo registry: the organisation's whole list (server time to the last
# byte, answer size, client parse speed, table memory, SQLite alone), small signed requests over 8
# keep-alive connections (wrk), and small requests while the large list is produced.
#   bench/registry.sh [BUILD_DIR] [PATIENTS]      (defaults: build, 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
patients=${2:-1000000}
db=/tmp/talir-bench-$patients.sqlite
port=${TALIR_BENCH_PORT:-8091}

ini=$(mktemp)
printf '[registry]\nServiceUserName=СЛУЖБ\nServicePassword=SERVICE\n' >"$ini"
if [ ! -f "$db" ]; then
  "$build/talir-registry" --create-demo "$db" --patients "$patients" --deployment "$ini" | head -1
fi
rm -f "$ini"

"$build/talir-registry" --db "$db" --port "$port" >/tmp/talir-bench-server.log 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
sleep 1

"$build/bench/bench_registry" list 127.0.0.1 "$port" "$db"

urls=$("$build/bench/bench_registry" signed 127.0.0.1 "$port")
record=$(echo "$urls" | sed -n 1p)
root=$(echo "$urls" | sed -n 2p)
lua=$(mktemp --suffix=.lua)
cat >"$lua" <<'LUA'
wrk.method = "GET"
wrk.body = "SELECT ID, Value FROM Options WHERE ID = :(1):"
wrk.headers["Content-Type"] = "application/json; charset=UTF-8"
LUA
ceiling_port=$((port + 1))
"$build/bench/bench_registry" ceiling "$ceiling_port" &
ceiling=$!
trap 'kill $server $ceiling 2>/dev/null || true' EXIT
sleep 0.5
# One load-generator thread: on a small machine a second one only takes cores from the server.
rate() { wrk -t1 -c8 -d5s "$@" | awk '/Requests\/sec/ {printf "%.0f", $2} /Non-2xx/ {printf " (%s non-2xx!)", $4}'; }
echo "8 keep-alive connections, requests per second (three rounds side by side):"
echo "  GET root/Options/1 | one-row statement | a responder that does no work (the machine's ceiling)"
for round in 1 2 3; do
  echo "  $(rate "http://127.0.0.1:$port/$record") | $(rate -s "$lua" "http://127.0.0.1:$port/$root") |" \
    "$(rate "http://127.0.0.1:$ceiling_port/root/Options/1")"
done
kill $ceiling
rm -f "$lua"

"$build/bench/bench_registry" latency 127.0.0.1 "$port"
