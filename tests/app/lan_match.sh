#!/usr/bin/env bash
# LAN matches between real processes on 127.0.0.1, each a device with its own data folder,
# announcing to 127.255.255.255 (loopback delivers it to every listener on this machine).
# Ann finds nobody and hosts after listening and pausing; Bob, started afterwards, hears her
# and joins; Cid runs another build's LAN version, ignores her and hosts his own match.
set -u
bin="$1"
source "$(dirname "$0")/devices.sh"
lan_port=$(free_ports 1)
common=(--headless --play lan --lan-broadcast 127.255.255.255 --lan-port "$lan_port" --port 0 --bind 127.0.0.1 --report 0)

device Ann 1500
wait_for Ann "Hosting a LAN match on" 150 || fail "Ann did not host after finding no match"
grep -q "Looking for a LAN match" "$dir/Ann.log" || fail "Ann did not look for a match first"
grep -q "No LAN match found: hosting one." "$dir/Ann.log" || fail "Ann did not say she found nobody"
port=$(sed -n 's/.*Hosting a LAN match on .*, port \([0-9]*\)\..*/\1/p' "$dir/Ann.log" | head -n 1)

device Bob 300
device Cid 700 --lan-version 99
wait_for Bob "Local player 'Tank[A-Za-z]*' started as object" 100 || fail "Bob got no tank in Ann's match"
grep -q "LAN host found at 127.0.0.1:$port: joining." "$dir/Bob.log" || fail "Bob did not join Ann's announced port"
wait_for Ann "Client [0-9]* joined from 127.0.0.1" 50 || fail "Ann saw no client"
wait_for Cid "Hosting a LAN match on" 150 || fail "Cid, of another version, did not host his own match"
grep -q "LAN host found" "$dir/Cid.log" && fail "Cid joined a match of another version"
show
echo "LAN: Bob joined Ann on port $port; Cid of another version hosted his own"
