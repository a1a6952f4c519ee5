#!/usr/bin/env bash
# One match, two transports: a dedicated server that also listens for WebSockets, an ENet
# client and two WebSocket clients (the link a page uses), all autopiloted. The WebSocket
# players' shots are confirmed by the host and the kills score on every device. Then one
# WebSocket client is stopped (SIGSTOP for 3 to 8 s, as a phone whose browser is frozen): the host and the
# others go on without a stall, nobody is kicked, and the stopped one plays on once it runs.
set -u
bin="$1"
common=(--headless --bind 127.0.0.1 --report 1)
source "$(dirname "$0")/devices.sh"

device Server 100000 --server --port 0 --listen-websocket 0
wait_for Server "Accepting WebSocket connections on TCP port" 100 || fail "the server did not listen for WebSockets"
port=$(sed -n 's/.*Hosting on port \([0-9]*\)\..*/\1/p' "$dir/Server.log" | head -n 1)
ws=$(sed -n 's/.*Accepting WebSocket connections on TCP port \([0-9]*\)\..*/\1/p' "$dir/Server.log" | head -n 1)
device Enet 100000 --connect "127.0.0.1:$port" --autopilot
device WebA 100000 --connect "ws://127.0.0.1:$ws" --autopilot
device WebB 100000 --connect "ws://127.0.0.1:$ws" --autopilot
for who in Enet WebA WebB; do
  wait_for "$who" "Local player 'Tank[A-Za-z]*' started as object" 150 || fail "$who got no tank"
done
[ "$(grep -c "opened from 127.0.0.1:[0-9]* (WebSocket)" "$dir/Server.log")" = 2 ] || fail "the server did not see two WebSocket connections"

# Shots of a WebSocket player reach the host, and kills score on every device.
wait_for WebA "[1-9][0-9]* shots confirmed by the host" 300 || fail "WebA's shots were never confirmed"
scored() { grep -o "Score on this device:.*" "$dir/$1.log" | tail -n 1 | grep -q "[1-9]"; }
for _ in $(seq 1 600); do
  scored Enet && scored WebA && scored WebB && break
  sleep 0.1
done
for who in Enet WebA WebB; do scored "$who" || fail "$who never saw a kill score"; done

# The last count of confirmed shots in a device's log.
confirmed() { grep -o "[0-9]* shots confirmed" "$dir/$1.log" | tail -n 1 | cut -d' ' -f1; }
reports() { grep -c "^.*Match [A-Za-z_]*:" "$dir/Server.log"; }
enet_before=$(confirmed Enet)
webA_before=$(confirmed WebA)
reports_before=$(reports)
kill -STOP "$pid_WebB"
stopped_at=$SECONDS
# Up to 8 s (the server's link timeout is 10 s): each of the others gets a shot confirmed
# meanwhile (a tank may be waiting to respawn for part of it).
for _ in $(seq 1 80); do
  [ "$(confirmed Enet)" -gt "$enet_before" ] && [ "$(confirmed WebA)" -gt "$webA_before" ] &&
    [ $((SECONDS - stopped_at)) -ge 3 ] && break
  sleep 0.1
done
enet_after=$(confirmed Enet)
webA_after=$(confirmed WebA)
reports_after=$(reports)
stopped_for=$((SECONDS - stopped_at))
kill -CONT "$pid_WebB"
[ "$((reports_after - reports_before))" -ge "$((stopped_for - 1))" ] ||
  fail "the server stalled while WebB was stopped ($reports_before -> $reports_after reports in $stopped_for s)"
[ "$enet_after" -gt "$enet_before" ] || fail "Enet's shots stopped being confirmed while WebB was stopped"
[ "$webA_after" -gt "$webA_before" ] || fail "WebA's shots stopped being confirmed while WebB was stopped"
webB_before=$(confirmed WebB)
for _ in $(seq 1 100); do [ "$(confirmed WebB)" -gt "$webB_before" ] && break; sleep 0.1; done
[ "$(confirmed WebB)" -gt "$webB_before" ] || fail "WebB did not play on after it ran again"
grep -q "NetServer: connection [0-9]* closed\|NetServer: disconnecting connection" "$dir/Server.log" &&
  fail "a connection was dropped"
echo "websocket match: ports $port (ENet) and $ws (WebSocket); Enet $enet_before -> $enet_after and WebA $webA_before -> $webA_after confirmed shots while WebB was stopped for $stopped_for s"
