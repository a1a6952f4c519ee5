#!/usr/bin/env bash
# Online matches between real processes through a tanks-server matchmaker on 127.0.0.1, each
# device with its own data folder. Ann finds no match and creates and hosts one; Bob finds
# hers and joins it, and her report shows both tanks; Cid plays CTF and never sees her TDM
# match, so he hosts his own; once Ann quits her match is gone, and Dan creates a new one.
set -u
bin="$1"
server="$2"
dir=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$dir"' EXIT
"$server" --port 0 --port-file "$dir/mm.port" --storage "sqlite:$dir/server.db" > "$dir/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$dir/mm.port" ] && break; sleep 0.05; done
[ -s "$dir/mm.port" ] || { cat "$dir/server.log"; echo "FAIL: tanks-server did not start"; exit 1; }
export TANKS_MATCHMAKER="http://127.0.0.1:$(cat "$dir/mm.port")"
base_port=$((30000 + $$ % 20000))
device() {  # name, frames, game port, extra options...
  local name=$1 frames=$2 port=$3
  shift 3
  mkdir -p "$dir/$name"
  XDG_DATA_HOME="$dir/$name" "$bin" --headless --play online --port "$port" --bind 127.0.0.1 --report 1 \
    --name "$name" --frames "$frames" "$@" > "$dir/$name.log" 2>&1 &
  pids+=($!)
  eval "pid_$name=$!"
}
wait_for() {  # log, pattern, tenths of a second
  for _ in $(seq 1 "$3"); do
    grep -q "$2" "$dir/$1.log" && return 0
    sleep 0.1
  done
  return 1
}
show() { for n in server Ann Bob Cid Dan; do [ -f "$dir/$n.log" ] && { echo "--- $n"; cat "$dir/$n.log"; }; done; }
fail() { show; echo "FAIL: $*"; exit 1; }

device Ann 480 "$base_port" --mode TDM
wait_for Ann "NetServer: listening on 127.0.0.1:$base_port" 100 || fail "Ann did not host"
grep -q "No online match with room: creating one." "$dir/Ann.log" || fail "Ann did not create a match"
device Bob 300 "$((base_port + 1))" --mode TDM
wait_for Bob "Joining the online match at 127.0.0.1:$base_port." 100 || fail "Bob did not join Ann's match"
wait_for Bob "Local player 'Tank[A-Za-z]*' started as object" 100 || fail "Bob got no tank in Ann's match"
wait_for Ann "Match TDM_[A-Za-z]*: RED [0-9]* (1 tank) BLUE [0-9]* (1 tank)" 50 || fail "Ann's match never had both tanks"

device Cid 120 "$((base_port + 2))" --mode CTF
wait_for Cid "No online match with room: creating one." 100 || fail "Cid, playing CTF, did not create his own match"
grep -q "Joining online match" "$dir/Cid.log" && fail "Cid joined a TDM match"

wait "$pid_Ann" || fail "Ann's run failed"
device Dan 60 "$((base_port + 3))" --mode TDM
wait_for Dan "No online match with room: creating one." 100 || fail "Ann's match was still listed after she quit"
wait "$pid_Dan"
show
echo "online: Bob joined Ann's TDM match on port $base_port; Cid (CTF) and Dan (after Ann quit) created their own"
