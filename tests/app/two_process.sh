#!/usr/bin/env bash
# Two real processes on 127.0.0.1: a headless host and a headless client that joins it and
# gets its player. The host picks a free port and prints it.
set -u
bin="$1"
dir=$(mktemp -d)
trap 'kill $host 2>/dev/null; rm -rf "$dir"' EXIT
"$bin" --headless --host --bind 127.0.0.1 --port 0 --frames 1200 > "$dir/host.log" 2>&1 &
host=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*Hosting on port \([0-9]*\)\..*/\1/p' "$dir/host.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then echo "host did not start:"; cat "$dir/host.log"; exit 1; fi
"$bin" --headless --connect "127.0.0.1:$port" --tank 1 --name Client --frames 180 > "$dir/client.log" 2>&1
status=$?
echo "--- host"; cat "$dir/host.log"; echo "--- client"; cat "$dir/client.log"
[ $status -eq 0 ] || exit 1
grep -q "Local player 'TankMedium' started as object" "$dir/client.log" || { echo "client got no player"; exit 1; }
grep -q "Client 1 joined from 127.0.0.1" "$dir/host.log" || { echo "host saw no client"; exit 1; }
echo "two processes: client spawned on the host"
