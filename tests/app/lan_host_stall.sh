#!/usr/bin/env bash
# A LAN match between real processes, each device at an address of its own on loopback (Ann
# the host at 127.0.0.1, Bob at .2, Cid at .3), whose host stalls (SIGSTOP for 6 s, as a
# machine that freezes): Bob and Cid elect Bob, first to join, and play on at his device; when
# Ann runs again she still holds their tanks, and both go back to her with their own (Bob
# hands his match back, Cid leaves it). Prints the time from Ann running again to the last of
# them having his world from her.
set -u
bin="$1"
source "$(dirname "$0")/devices.sh"
lan_port=$(free_ports 1)
common=(--headless --play lan --lan-broadcast 127.255.255.255 --lan-port "$lan_port" --port 0 --report 1)
ms() { date -d "$1" +%s%3N; }
stamp() { sed -n 's/^\[\([^]]*\)\].*/\1/p' <<< "$1"; }
tank_of() { sed -n "s/.*Local player 'Tank[A-Za-z]*' started as object \([0-9]*\)\..*/\1/p" "$dir/$1.log" | head -n 1; }

device Ann 4000 --bind 127.0.0.1
wait_for Ann "Hosting a LAN match on" 150 || fail "Ann did not host"
port=$(sed -n 's/.*Hosting a LAN match on .*, port \([0-9]*\)\..*/\1/p' "$dir/Ann.log" | head -n 1)
device Bob 4000 --bind 127.0.0.2
wait_for Ann "Client 1 joined from 127.0.0.2" 100 || fail "Bob did not join Ann"
device Cid 4000 --bind 127.0.0.3
wait_for Ann "Client 2 joined from 127.0.0.3" 100 || fail "Cid did not join Ann"
wait_for Bob "Local player 'Tank[A-Za-z]*' started as object" 50 || fail "Bob got no tank"
wait_for Cid "Local player 'Tank[A-Za-z]*' started as object" 50 || fail "Cid got no tank"
bob_tank=$(tank_of Bob)
cid_tank=$(tank_of Cid)
sleep 1  # a few reports: everyone knows the others

kill -STOP "$pid_Ann"
stopped_at=$(date +%s%3N)
wait_for Bob "Took over the match as its host on port $port\." 50 || { kill -CONT "$pid_Ann"; fail "Bob did not take over"; }
wait_for Cid "Back in the match at 127.0.0.2:$port" 50 || { kill -CONT "$pid_Ann"; fail "Cid did not rejoin Bob"; }
sleep "$(awk -v t="$(( $(date +%s%3N) - stopped_at ))" 'BEGIN { s = 6 - t / 1000; print (s > 0 ? s : 0) }')"
kill -CONT "$pid_Ann"
resumed_at=$(date +%s%3N)

wait_for Bob "Back in the match at 127.0.0.1:$port" 100 || fail "Bob did not go back to Ann"
wait_for Cid "Back in the match at 127.0.0.1:$port" 100 || fail "Cid did not go back to Ann"
grep -q "answered: handing the match back to it" "$dir/Bob.log" || fail "Bob did not hand his match back"
for who in Bob Cid; do
  tank=$([ "$who" = Bob ] && echo "$bob_tank" || echo "$cid_tank")
  grep -q "started as object" <(grep -v "started as object $tank\." "$dir/$who.log") && fail "$who got a new tank instead of object $tank"
done
wait_for Ann "took back 1 objects of connection 1\." 30 || fail "Ann did not hand Bob his tank"
wait_for Ann "took back 1 objects of connection 2\." 30 || fail "Ann did not hand Cid his tank"
last=0
for who in Bob Cid; do
  at=$(ms "$(stamp "$(grep "Back in the match at 127.0.0.1:$port" "$dir/$who.log" | head -n 1)")")
  [ "$at" -gt "$last" ] && last=$at
done
sleep 1.2
report=$(grep "Match TDM_\|Match CTF_" "$dir/Ann.log" | tail -n 1)
tanks=0
for n in $(echo "$report" | grep -o "([0-9]* tank" | grep -o "[0-9]*"); do tanks=$((tanks + n)); done
[ "$tanks" = 3 ] || fail "Ann's match has $tanks tanks, not hers, Bob's and Cid's: $report"
echo "host stall: Bob and Cid back at Ann with their own tanks $((last - resumed_at)) ms after she ran again (stalled $(( (resumed_at - stopped_at) / 1000 )) s)"
