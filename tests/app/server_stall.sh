#!/usr/bin/env bash
# A headless client whose dedicated server stalls (SIGSTOP for 3 s, as a host frozen by its
# machine) keeps trying it for its reconnect window and gets its own tank back when the server
# goes on; once the server is killed for good the client says so and exits non-zero.
set -u
bin="$1"
common=(--headless --bind 127.0.0.1)
source "$(dirname "$0")/devices.sh"

device Server 100000 --server --port 0
wait_for Server "Hosting on port" 100 || fail "the server did not start"
port=$(sed -n 's/.*Hosting on port \([0-9]*\)\..*/\1/p' "$dir/Server.log" | head -n 1)
device Cid 100000 --connect "127.0.0.1:$port" --autopilot --reconnect-window 10
wait_for Cid "Local player 'Tank[A-Za-z]*' started as object" 100 || fail "Cid got no tank"
first=$(sed -n "s/.*Local player 'Tank[A-Za-z]*' started as object \([0-9]*\)\..*/\1/p" "$dir/Cid.log" | head -n 1)

kill -STOP "$pid_Server"
wait_for Cid "Lost the link to the host; trying it again for 10 s." 50 || { kill -CONT "$pid_Server"; fail "Cid did not notice the stall"; }
sleep 2
kill -CONT "$pid_Server"
wait_for Server "took back 1 objects of connection 1" 100 || fail "Cid did not get his tank back"
kill -0 "$pid_Cid" 2>/dev/null || fail "Cid left during the stall"
grep -q "started as object" <(grep -v "started as object $first\." "$dir/Cid.log") && fail "Cid got a new tank instead of object $first"

kill -9 "$pid_Server"
killed_at=$(date +%s)
wait "$pid_Cid"
status=$?
[ "$status" -ne 0 ] || fail "Cid exited 0 after his server died"
grep -q "Lost the connection to the host at 127.0.0.1:$port." "$dir/Cid.log" || fail "Cid did not say the host is gone"
# A dedicated server plays no match of its own: it keeps no player database and no device key,
# which its player does.
for file in players.sqlite device-key; do
  [ -e "$dir/Server/tanks/$file" ] && fail "the server made $file"
  [ -e "$dir/Cid/tanks/$file" ] || fail "the player has no $file"
done
echo "server stall: Cid kept object $first; after the kill he left with status $status in $(( $(date +%s) - killed_at )) s"
