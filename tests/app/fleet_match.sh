#!/usr/bin/env bash
# Dedicated servers in tanks-server's fleet, as real processes on 127.0.0.1. A server started
# with --fleet registers and is listed with its real player count; Ann finds it and joins it;
# with the server full, Bob (who asks for dedicated hosting) is told no server has room while
# Cid (whose device hosts) creates his own match; a server with a wrong key is never listed; a
# stopping server leaves the list at once, its player is told the match is lost; a killed one
# drops off once it falls silent; after tanks-server restarts, a server registers again.
set -u
bin="$1"
server="$2"
source "$(dirname "$0")/devices.sh"
key="fleet-test-$$-$RANDOM"
TANKS_SERVER_FLEET_KEY="$key" "$server" --port 0 --port-file "$dir/mm.port" --storage "sqlite:$dir/server.db" \
  --match-host-timeout-seconds 3 > "$dir/server.log" 2>&1 &
pids+=($!)
mm_pid=$!
for _ in $(seq 1 100); do [ -s "$dir/mm.port" ] && break; sleep 0.05; done
[ -s "$dir/mm.port" ] || { cat "$dir/server.log"; echo "FAIL: tanks-server did not start"; exit 1; }
mm="http://127.0.0.1:$(cat "$dir/mm.port")"
export TANKS_MATCHMAKER="$mm"
grep -q "$key" "$dir/server.log" && fail "tanks-server logged the fleet key"
listed() { curl -s "$mm/matchmaker/matches?domain=0"; }
ports=($(free_ports 7))
common=(--headless --bind 127.0.0.1 --report 1)

# The key comes from the environment, so it shows in no process list.
TANKS_FLEET_KEY="$key" device S1 6000 --server --port "${ports[0]}" --max-players 1 --fleet "$mm"
TANKS_FLEET_KEY="wrong-$key" device Rogue 6000 --server --port "${ports[1]}" --fleet "$mm"
wait_for S1 "In the fleet at $mm as server [0-9]* (room for 1 players, port ${ports[0]})" 100 || fail "S1 did not join the fleet"
wait_for Rogue "Fleet registration failed: fleet calls need the fleet key" 100 || fail "the rogue server was not refused"
grep -q "$key" "$dir/S1.log" "$dir/Rogue.log" && fail "a dedicated server logged the fleet key"
listed | grep -q "\"port\":${ports[0]}" || fail "S1 is not listed: $(listed)"
listed | grep -q "\"port\":${ports[1]}" && fail "the rogue server is listed"

play=(--play online --mode TDM)
device Ann 3000 "${play[@]}" --port "${ports[2]}"
wait_for Ann "Joining the online match at 127.0.0.1:${ports[0]}." 100 || fail "Ann did not join S1"
wait_for Ann "Local player 'Tank[A-Za-z]*' started as object" 100 || fail "Ann got no tank on S1"
# S1's heartbeat says it is full with Ann.
for _ in $(seq 1 50); do listed | grep -q '"players":1,"port":'"${ports[0]}" && break; sleep 0.1; done
listed | grep -q '"players":1,"port":'"${ports[0]}" || fail "S1 did not report its player: $(listed)"

TANKS_ONLINE_HOSTING=dedicated device Bob 600 "${play[@]}" --port "${ports[3]}"
wait_for Bob "no dedicated server has room" 100 || fail "Bob was not told that no dedicated server has room"
grep -q "Joining the online match at 127.0.0.1:${ports[0]}" "$dir/Bob.log" && fail "Bob was sent to the full S1"
device Cid 600 "${play[@]}" --port "${ports[4]}"
wait_for Cid "No online match with room: creating one." 100 || fail "Cid did not create his own match"
wait_for Cid "NetServer: listening on 127.0.0.1:${ports[4]}" 100 || fail "Cid did not host"

# S1 stops: off the list before its port closes; Ann, left without a host, says so.
kill -TERM "$pid_S1"
wait "$pid_S1"
listed | grep -q "\"port\":${ports[0]}" && fail "S1 is still listed after it stopped"
wait "$pid_Ann"
grep -q "MenuPlay: the match was lost before its end" "$dir/Ann.log" || fail "Ann was not told her match was lost"

# A killed server cannot say goodbye: it drops off once its heartbeats stop (3 s here).
TANKS_FLEET_KEY="$key" device S2 6000 --server --port "${ports[5]}" --fleet "$mm"
wait_for S2 "In the fleet at" 100 || fail "S2 did not join the fleet"
kill -KILL "$pid_S2"
for _ in $(seq 1 100); do listed | grep -q "\"port\":${ports[5]}" || break; sleep 0.1; done
listed | grep -q "\"port\":${ports[5]}" && fail "the killed S2 is still listed after 10 s"
# tanks-server restarts (SQLite storage keeps the list in memory): S3 registers again.
TANKS_FLEET_KEY="$key" device S3 6000 --server --port "${ports[6]}" --fleet "$mm"
wait_for S3 "In the fleet at" 100 || fail "S3 did not join the fleet"
kill -TERM "$mm_pid"
wait "$mm_pid"
TANKS_SERVER_FLEET_KEY="$key" "$server" --port "${mm##*:}" --storage "sqlite:$dir/server.db" \
  --match-host-timeout-seconds 3 > "$dir/server2.log" 2>&1 &
pids+=($!)
wait_for S3 "The fleet no longer lists this server: registering again." 150 || fail "S3 did not notice the restart"
for _ in $(seq 1 100); do listed | grep -q "\"port\":${ports[6]}" && break; sleep 0.1; done
listed | grep -q "\"port\":${ports[6]}" || fail "S3 is not listed again after the restart: $(listed)"
echo "fleet: S1 listed, joined by Ann and reported full; Bob told no server has room, Cid hosted; S1 left at once, the killed S2 after its silence; S3 registered again after a restart"
