#!/usr/bin/env bash
# A run killed the moment its match ends keeps its reward: the game is killed (SIGKILL) as soon
# as it logs the game over, ten times, each on the embedded database and on tanks-server, and
# the next start of the same device shows every reward, each counted once.
set -euo pipefail
bin="$1"
server="$2"
work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# One match through the menu, killed within a frame of its game over; prints the reward.
play_and_kill() {
  local log="$1"
  : > "$log"
  "$bin" --menu-play --win-after 1 --seed "$2" --frames 100000 > "$log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 6000); do
    if grep -q "Game over: a reward of" "$log"; then kill -9 "$pid" 2>/dev/null || true; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  wait "$pid" 2>/dev/null || true
  sed -n 's/.*Game over: a reward of \([0-9]*\) gold\..*/\1/p' "$log" | head -n 1
}

# Ten killed runs on one device, each given a battle first (`$2` does it), then a start that
# shows the stored balance.
ten_kills() {
  local what="$1" give="$2" total=0
  for run in $(seq 1 10); do
    [ "$run" -eq 1 ] || "$give"
    reward=$(play_and_kill "$work/run.log" "$run")
    [ -n "$reward" ] || { cat "$work/run.log"; fail "$what: run $run never reached its game over"; }
    total=$((total + reward))
  done
  again=$("$bin" --frames 180 2>&1) || fail "$what: the next start failed"
  echo "$again" | grep -q "SignUpIn: $total gold\." || { echo "$again" | grep -E "gold|reward"; fail "$what: the next start does not show $total gold"; }
  echo "$what: ten killed runs, $total gold stored"
}

give_embedded() {
  python3 - "$XDG_DATA_HOME/tanks/players.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE kv SET ival = 1, version = version + 1 WHERE path LIKE 'players/%/battle/amount'")
db.commit()
PY
}
give_server() {
  python3 - "$TANKS_ACCOUNT_SERVER" "$XDG_DATA_HOME/tanks/account-server.json" <<'PY'
import json, sys, urllib.request
user = json.load(open(sys.argv[2]))["userId"]
request = urllib.request.Request(f"{sys.argv[1]}/db/players/{user}/battle/amount", method="PUT",
                                 data=b'{"value":1}', headers={"X-Operator-Key": "support", "Content-Type": "application/json"})
urllib.request.urlopen(request, timeout=5).read()
PY
}

export XDG_DATA_HOME="$work/embedded"
ten_kills "embedded database" give_embedded

export XDG_DATA_HOME="$work/server-device"
mkdir -p "$work/server"
"$server" --port 0 --port_file "$work/server/port" --storage "sqlite:$work/server/server.db" --operator_key support \
  > "$work/server/log" 2>&1 &
server_pid=$!
for _ in $(seq 1 50); do [ -s "$work/server/port" ] && break; sleep 0.1; done
[ -s "$work/server/port" ] || { cat "$work/server/log"; fail "tanks-server did not start"; }
export TANKS_ACCOUNT_SERVER="http://127.0.0.1:$(cat "$work/server/port")"
ten_kills "tanks-server" give_server
