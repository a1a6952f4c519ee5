#!/usr/bin/env bash
# A match hosted by a playing device that also takes WebSocket players (pages), with an ENet
# player and a WebSocket player, all autopiloted. The host is killed:
# - the ENet player takes over, listening for WebSockets on the lost host's port, and the
#   WebSocket player follows it there and plays on;
# - in a second match, the port is taken on this machine by the time the ENet player takes
#   over: it hosts without WebSocket players, and the WebSocket player leaves, saying why.
set -u
bin="$1"
common=(--headless --bind 127.0.0.1 --report 1)
source "$(dirname "$0")/devices.sh"

read -r port ws port2 ws2 <<< "$(free_ports 4)"
confirmed() { grep -o "[0-9]* shots confirmed" "$dir/$1.log" | tail -n 1 | cut -d' ' -f1; }

# A match: host, ENet player, WebSocket player; suffix, ENet port, WebSocket port.
match() {
  device "Host$1" 100000 --host --port "$2" --listen-websocket "$3"
  wait_for "Host$1" "Accepting WebSocket connections on TCP port $3" 100 || fail "Host$1 did not listen for WebSockets"
  device "Ann$1" 100000 --connect "127.0.0.1:$2" --autopilot
  wait_for "Ann$1" "Local player 'Tank[A-Za-z]*' started as object" 150 || fail "Ann$1 got no tank"
  device "Web$1" 100000 --connect "ws://127.0.0.1:$3" --autopilot
  wait_for "Web$1" "Local player 'Tank[A-Za-z]*' started as object" 150 || fail "Web$1 got no tank"
  wait_for "Web$1" "[1-9][0-9]* shots confirmed by the host" 200 || fail "Web$1's shots were never confirmed"
}

match A "$port" "$ws"
match B "$port2" "$ws2"
kill -9 "$pid_HostA" "$pid_HostB"
# The second match's WebSocket port is held by a listener that never answers.
python3 - "$ws2" "$dir/held" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
# As a server's listener does: the killed host's closed connections may linger on the port.
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
for _ in range(200):
    try:
        s.bind(("127.0.0.1", int(sys.argv[1])))
        break
    except OSError:
        time.sleep(0.01)
else:
    sys.exit(1)
s.listen(16)
open(sys.argv[2], "w").close()
time.sleep(120)
PY
pids+=($!)
for _ in $(seq 1 50); do [ -f "$dir/held" ] && break; sleep 0.1; done
[ -f "$dir/held" ] || fail "could not hold TCP port $ws2"

wait_for AnnA "Took over the match as its host on port $port (WebSocket players on TCP port $ws)\." 100 ||
  fail "AnnA did not take over with WebSocket players"
wait_for WebA "Rejoining the match at its new host ws://127.0.0.1:$ws\." 100 || fail "WebA did not follow the new host"
for _ in $(seq 1 150); do
  [ "$(grep -c "connected to ws://127.0.0.1:$ws as connection" "$dir/WebA.log")" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c "connected to ws://127.0.0.1:$ws as connection" "$dir/WebA.log")" -ge 2 ] || fail "WebA never reached the new host"
before=$(confirmed WebA)
for _ in $(seq 1 150); do [ "$(confirmed WebA)" -gt "$before" ] && break; sleep 0.1; done
[ "$(confirmed WebA)" -gt "$before" ] || fail "WebA's shots were not confirmed by the new host"

wait_for AnnB "Could not take WebSocket players on TCP port $ws2: taking over the match without them\." 100 ||
  fail "AnnB did not say it takes no WebSocket players"
wait_for AnnB "Took over the match as its host on port $port2\." 100 || fail "AnnB did not take over"
wait_for WebB "The match moved to a new host that takes no players from a browser\." 200 ||
  fail "WebB did not say why it left"
grep -q "takes no players from a browser" "$dir/WebA.log" && fail "WebA said it could not follow"
echo "websocket migration: WebA followed to ws://127.0.0.1:$ws ($before -> $(confirmed WebA) confirmed shots); WebB left with its reason"
