#!/usr/bin/env bash
# A LAN match between real processes on 127.0.0.1 whose host is killed (SIGKILL) mid-match:
# the two remaining devices elect the same new host (Bob, first to join), which takes over on
# the old port and announces itself; Cid rejoins him and gets his own tank back; Ann's tank,
# whose owner never comes back, leaves the match after the reconnect window; Dan, who starts
# looking afterwards, finds Bob. Prints the time from the kill to the first replicated state
# from the new host: Cid's world arriving from Bob.
set -u
bin="$1"
source "$(dirname "$0")/devices.sh"
lan_port=$(free_ports 1)
common=(--headless --play lan --lan-broadcast 127.255.255.255 --lan-port "$lan_port" --port 0 --bind 127.0.0.1 --report 1
        --reconnect-window 3)
ms() { date -d "$1" +%s%3N; }

device Ann 3000
wait_for Ann "Hosting a LAN match on" 150 || fail "Ann did not host"
port=$(sed -n 's/.*Hosting a LAN match on .*, port \([0-9]*\)\..*/\1/p' "$dir/Ann.log" | head -n 1)
device Bob 3000
wait_for Ann "Client 1 joined from" 100 || fail "Bob did not join Ann"
device Cid 3000
wait_for Ann "Client 2 joined from" 100 || fail "Cid did not join Ann"
wait_for Cid "Local player 'Tank[A-Za-z]*' started as object" 50 || fail "Cid got no tank"
sleep 1  # a few reports: everyone sees all three tanks
wait_for Bob "(3 tanks)\|(2 tanks).*(1 tank)\|(1 tank).*(2 tanks)" 30 || true

killed_at=$(date +%s%3N)
kill -9 "$pid_Ann"
wait_for Bob "Took over the match as its host on port $port\." 300 || fail "Bob did not take over on Ann's port"
# On one machine the old host and the new one share 127.0.0.1 and the port: a Cid slowed down
# by a loaded machine may reach Bob through his retry of the old address before his own
# election has run. Either way he must be back with his own tank, and an election he did run
# must have picked Bob.
wait_for Bob "took back 1 objects of connection 2 of the previous host" 150 || fail "Cid did not get his tank back"
wait_for Cid "Back in the match at 127.0.0.1:$port: its world arrived." 100 || fail "Cid got no world from Bob"
back_line=$(grep "Back in the match at 127.0.0.1:$port" "$dir/Cid.log" | head -n 1)
back_at=$(ms "$(echo "$back_line" | sed -n 's/^\[\([^]]*\)\].*/\1/p')")
if grep -q "Host migration: become new host" "$dir/Cid.log"; then
  grep -q "Host migration: become new host False, reconnect to new host True." "$dir/Cid.log" || fail "Cid's election differs"
fi

wait_for Bob "Connection 0 did not come back; its objects leave the match." 100 || fail "Ann's tank stayed"

device Dan 900
wait_for Dan "LAN host found at 127.0.0.1:$port: joining." 120 || fail "Dan did not find the new host"
wait_for Bob "Client [0-9]* joined from" 100 || fail "Bob saw no client"
wait_for Dan "Local player 'Tank[A-Za-z]*' started as object" 50 || fail "Dan got no tank"
sleep 1.2
last=$(grep "Match TDM_\|Match CTF_" "$dir/Bob.log" | tail -n 1)
tanks=0
for n in $(echo "$last" | grep -o "([0-9]* tank" | grep -o "[0-9]*"); do tanks=$((tanks + n)); done
[ "$tanks" = 3 ] || fail "the new host's match has $tanks tanks, not Bob's, Cid's and Dan's: $last"
show
echo "host migration: $((back_at - killed_at)) ms from the host's SIGKILL to the first replicated state from the new host (Cid's world from Bob); Dan found Bob"
