#!/usr/bin/env bash
# Online matches between real processes through a tanks-server matchmaker on 127.0.0.1, each
# device with its own data folder. Ann finds only a fake match (listed from 127.0.0.2 and
# kept alive, pointing at nothing), tries it, leaves it and creates and hosts one; Bob finds
# hers and joins it (after the fake, if that is still listed first), and her report shows
# both tanks; Cid plays
# CTF and never sees her TDM match, so he hosts his own; once Ann quits her match is gone
# (Bob, left without a host, ends his run with status 1), and Dan creates a new one.
set -u
bin="$1"
server="$2"
source "$(dirname "$0")/devices.sh"
"$server" --port 0 --port-file "$dir/mm.port" --storage "sqlite:$dir/server.db" > "$dir/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$dir/mm.port" ] && break; sleep 0.05; done
[ -s "$dir/mm.port" ] || { cat "$dir/server.log"; echo "FAIL: tanks-server did not start"; exit 1; }
export TANKS_MATCHMAKER="http://127.0.0.1:$(cat "$dir/mm.port")"
ports=($(free_ports 4))
common=(--headless --play online --bind 127.0.0.1 --report 1)

# A fake match from another address, listed first and kept alive; its port 9 answers nobody.
fake=$(curl -s --interface 127.0.0.2 -X POST -d '{"size":8,"port":9}' "$TANKS_MATCHMAKER/matchmaker/matches")
fake_id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["networkId"])' "$fake") || fail "no fake match: $fake"
fake_token=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["hostToken"])' "$fake")
(while sleep 4; do
   curl -s --interface 127.0.0.2 -X POST -H "X-Host-Token: $fake_token" -d '{"players":1}' \
     "$TANKS_MATCHMAKER/matchmaker/matches/$fake_id/heartbeat" > /dev/null
 done) &
pids+=($!)

device Ann 480 --port "${ports[0]}" --mode TDM
wait_for Ann "Joining online match $fake_id " 100 || fail "Ann did not try the listed match"
wait_for Ann "NetServer: listening on 127.0.0.1:${ports[0]}" 100 || fail "Ann did not host"
grep -q "The online match $fake_id at 127.0.0.2:9 did not take this player in" "$dir/Ann.log" || fail "Ann did not leave the fake"
grep -q "No listed online match took this player in (1 tried): creating one." "$dir/Ann.log" || fail "Ann did not create a match"
device Bob 3000 --port "${ports[1]}" --mode TDM
wait_for Bob "Joining the online match at 127.0.0.1:${ports[0]}." 100 || fail "Bob did not join Ann's match"
wait_for Bob "Local player 'Tank[A-Za-z]*' started as object" 100 || fail "Bob got no tank in Ann's match"
wait_for Ann "Match TDM_[A-Za-z]*: RED [0-9]* (1 tank) BLUE [0-9]* (1 tank)" 50 || fail "Ann's match never had both tanks"
curl -s --interface 127.0.0.2 -X DELETE -H "X-Host-Token: $fake_token" "$TANKS_MATCHMAKER/matchmaker/matches/$fake_id" > /dev/null

device Cid 120 --port "${ports[2]}" --mode CTF
wait_for Cid "No online match with room: creating one." 100 || fail "Cid, playing CTF, did not create his own match"
grep -q "Joining online match" "$dir/Cid.log" && fail "Cid joined a TDM match"

wait "$pid_Ann" || fail "Ann's run failed"
# Bob, left alone when Ann's match stops before its end, goes back to the menu and says so.
wait "$pid_Bob"
status=$?
[ "$status" = 1 ] || fail "Bob's run ended with status $status after losing his host, not 1"
grep -q "MenuPlay: the match was lost before its end" "$dir/Bob.log" || fail "Bob did not say his match was lost"
device Dan 60 --port "${ports[3]}" --mode TDM
wait_for Dan "No online match with room: creating one." 100 || fail "Ann's match was still listed after she quit"
wait "$pid_Dan"
show
echo "online: Ann left a fake listing and hosted, Bob joined Ann's TDM match on port ${ports[0]}; Cid (CTF) and Dan (after Ann quit) created their own"
