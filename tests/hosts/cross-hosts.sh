#!/usr/bin/env bash
# Online play across hosts, not just ports: every host is a network namespace of its own with
# its own address on one bridge (198.18.0.0/24, the range set aside for such test networks),
# all made by this script and removed at its end; nothing is sent anywhere else.
#
#   tests/hosts/cross-hosts.sh GAME SERVER [--long]
#
# Hosts: a PostgreSQL host; two tanks-server nodes on it (mm1, mm2); game-server hosts with a
# dedicated server each in the fleet (registered through mm1, falling back to mm2); a client
# host with autopiloted players, and a second one behind a router that masquerades them all
# behind one address (nftables); and two LAN hosts that find each other by real broadcasts on
# the bridge. The play:
#   1. the players list through mm2 and join the first game server, registered through mm1;
#   2. the LAN pair: one hosts after listening in vain, the other hears its broadcast and joins;
#   3. the first game-server host is cut off mid-match (nftables drops all its traffic): its
#      players are told the match is lost and press Play again, each time as a fresh device
#      (a new account has one battle), until they play on another game server;
#   4. mm1 is killed: mm2 answers, and the list is whole: the game servers that beat through
#      mm1 go on through mm2 and stay listed past the expiry, and a newcomer still gets in.
# The short form (default: 2 game servers, 2 + 2 players) takes about a minute; --long runs
# 4 game servers and 16 players on each client host. Needs root (namespaces); exits 77,
# saying why, when it is not root or has no PostgreSQL server programs.
set -uo pipefail
game=$(realpath "$1")
server=$(realpath "$2")
long=${3:-}
servers=2 players=2
[ "$long" = "--long" ] && servers=4 players=16

skip() { echo "SKIPPED: $*: the cross-host test did not run" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root (CI runs as root)"
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$PGBIN" ] && [ -x "$PGBIN/initdb" ] || skip "PostgreSQL server programs are not installed"
id postgres >/dev/null 2>&1 || skip "running as root without a postgres user"
command -v nft >/dev/null || { echo "FAIL: nft is missing (scripts/setup installs nftables)"; exit 1; }

tag="tk$$"  # namespaces tk<pid>-<host>: this run's own, whatever else runs
dir=$(mktemp -d /tmp/tanks-hosts-XXXXXX)
chown postgres: "$dir"
hosts=()
groups=()  # process groups this script started
net=198.18.0
key="hosts-$$-$RANDOM"
export TANKS_TIME_SOURCES=http://127.0.0.1:9/api/timezone/EST

cleanup() {
  kill -- "-$watchdog" 2>/dev/null
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
  sleep 0.5
  for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null; done
  [ -d "$dir/pg" ] && runuser -u postgres -- "$PGBIN/pg_ctl" -D "$dir/pg" -m immediate -w stop >/dev/null 2>&1
  for h in "${hosts[@]}"; do
    for p in $(ip netns pids "$tag-$h" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
    ip netns del "$tag-$h" 2>/dev/null
  done
  [ -n "${keep:-}" ] || rm -rf "$dir"
}
trap cleanup EXIT
# Bounded in time by itself, so it always removes what it made (before CTest's own limit).
limit=200
[ "$long" = "--long" ] && limit=600
trap 'echo "FAIL: stopped by a signal or after its $limit s"; exit 143' TERM INT
setsid bash -c "sleep $limit; kill -TERM $$" > /dev/null 2>&1 < /dev/null &
watchdog=$!
disown $watchdog
fail() {
  for log in "$dir"/*.log; do [ -f "$log" ] && { echo "--- $(basename "$log" .log)"; tail -40 "$log"; }; done
  echo "FAIL: $*"
  exit 1
}
in_ns() { local h=$1; shift; ip netns exec "$tag-$h" "$@"; }
# Runs a program on a host in its own process group, logging to $dir/<log>.log.
start() {
  local h=$1 log=$2
  shift 2
  setsid ip netns exec "$tag-$h" "$@" > "$dir/$log.log" 2>&1 < /dev/null &
  groups+=($!)
  disown $!  # stopped by its group at the end, without a word from the shell
  eval "pid_$log=$!"
}
wait_for() {  # log, pattern, tenths of a second
  for _ in $(seq 1 "$3"); do
    grep -q "$2" "$dir/$1.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# --- the network: a switch host holding the bridge, one veth from every host to it
ip netns add "$tag-sw" || fail "cannot make network namespaces"
hosts+=(sw)
ip -n "$tag-sw" link add br0 type bridge
ip -n "$tag-sw" link set br0 up
host() {  # name, last byte of its address on the bridge
  local h=$1
  ip netns add "$tag-$h"
  hosts+=("$h")
  ip link add e0 netns "$tag-$h" type veth peer name "p$h" netns "$tag-sw"
  ip -n "$tag-sw" link set "p$h" master br0 up
  ip -n "$tag-$h" addr add "$net.$2/24" brd + dev e0
  ip -n "$tag-$h" link set e0 up
  ip -n "$tag-$h" link set lo up
}
host db 2
host mm1 11
host mm2 12
for i in $(seq 1 "$servers"); do host "gs$i" $((20 + i)); done
host c1 31
host nat 40
host lan1 51
host lan2 52
# c2 sits behind nat: its own small network, masqueraded to nat's address on the bridge.
ip netns add "$tag-c2"
hosts+=(c2)
ip link add e0 netns "$tag-c2" type veth peer name in0 netns "$tag-nat"
ip -n "$tag-nat" addr add 198.19.0.1/24 dev in0
ip -n "$tag-nat" link set in0 up
ip -n "$tag-c2" addr add 198.19.0.2/24 dev e0
ip -n "$tag-c2" link set e0 up
ip -n "$tag-c2" link set lo up
ip -n "$tag-c2" route add default via 198.19.0.1
in_ns nat sysctl -qw net.ipv4.ip_forward=1
in_ns nat nft -f - <<EOF || fail "nftables masquerade"
table ip masq {
  chain post { type nat hook postrouting priority srcnat; oifname "e0" masquerade; }
}
EOF

# --- PostgreSQL on its own host
runuser -u postgres -- "$PGBIN/initdb" -D "$dir/pg" -U postgres -A trust --no-sync -E UTF8 --locale=C.UTF-8 \
  > "$dir/initdb.log" 2>&1 || fail "initdb"
echo "host all all $net.0/24 trust" >> "$dir/pg/pg_hba.conf"
in_ns db runuser -u postgres -- "$PGBIN/pg_ctl" -D "$dir/pg" -l "$dir/pg/log" -w -t 30 \
  -o "-c listen_addresses=$net.2 -p 5432 -k $dir -c fsync=off" start > "$dir/pgctl.log" 2>&1 || fail "PostgreSQL did not start"
storage="postgresql://postgres@$net.2:5432/postgres"

# --- two tanks-server nodes
for n in 1 2; do
  start "mm$n" "mm$n" env TANKS_SERVER_FLEET_KEY="$key" "$server" --address 0.0.0.0 --port 8780 --storage "$storage" \
    --match-host-timeout-seconds 8
done
for n in 1 2; do wait_for "mm$n" "listening on 0.0.0.0:8780" 100 || fail "mm$n did not start"; done
mm1="http://$net.11:8780" mm2="http://$net.12:8780"
in_ns c2 curl -s -m 3 "$mm1/health" | grep -q '"ok":true' || fail "c2 cannot reach mm1 through the router"
listed() { in_ns "$1" curl -s -m 3 "$2/matchmaker/matches?domain=0&size=100"; }

# --- game servers, each on its own host, in the fleet through mm1 (and mm2 should it fail)
game_server() {
  start "gs$1" "gs$1" env TANKS_FLEET_KEY="$key" XDG_DATA_HOME="$dir/gs$1-data" TANKS_DEVICE_ID="gs$1-$$" \
    "$game" --headless --server --mode TDM --bind "$net.$((20 + $1))" --port 7777 --max-players 40 \
    --max-per-address 20 --report 2 --fleet "$mm1,$mm2"
  wait_for "gs$1" "In the fleet at $mm1" 150 || fail "gs$1 did not join the fleet"
}
game_server 1

# --- players: each presses Play (online, TDM) again whenever its match ends or is lost,
# through mm2; every attempt is a fresh device. They log to <host>-p<N>.log.
play_secs=90
[ "$long" = "--long" ] && play_secs=300
play_until=$(( $(date +%s) + play_secs ))
player() {
  local h=$1 n=$2
  start "$h" "$h-p$n" bash -c '
    attempt=0
    while [ "$(date +%s)" -lt '"$play_until"' ]; do
      attempt=$((attempt + 1))
      echo "=== attempt $attempt"
      XDG_DATA_HOME='"$dir"'/'"$h"'-p'"$n"'-$attempt TANKS_DEVICE_ID='"$h"'-p'"$n"'-$attempt-'"$$"' \
        TANKS_MATCHMAKER='"$mm2"' '"$game"' --headless --play online --mode TDM --autopilot \
        --name '"$h"'p'"$n"' --report 2 --reconnect-window 5 --frames 7200 2>&1
      sleep 0.5
    done'
}
for n in $(seq 1 "$players"); do player c1 "$n"; player c2 "$n"; done
for n in $(seq 1 "$players"); do
  for h in c1 c2; do
    wait_for "$h-p$n" "Joining the online match at $net.21:7777" 200 || fail "$h-p$n did not join gs1"
  done
done
# The players behind the router all reach gs1 from its one address.
for _ in $(seq 1 100); do
  [ "$(grep -c "joined from $net.40:" "$dir/gs1.log")" -ge "$players" ] && break
  sleep 0.1
done
[ "$(grep -c "joined from $net.40:" "$dir/gs1.log")" -ge "$players" ] || fail "gs1 did not see c2's players from the router's address"
grep -q "joined from 198.19." "$dir/gs1.log" && fail "a player behind the router reached gs1 with its inner address"

# --- LAN discovery by broadcast on the bridge
lan() {
  start "$1" "$1" env XDG_DATA_HOME="$dir/$1-data" TANKS_DEVICE_ID="$1-$$" "$game" --headless --play lan --mode TDM \
    --lan-broadcast "$net.255" --bind 0.0.0.0 --port 7790 --name "$1" --frames 2400
}
lan lan1
wait_for lan1 "No LAN match found: hosting one." 120 || fail "lan1 did not host after listening"
lan lan2
wait_for lan2 "LAN host found at $net.51:7790" 100 || fail "lan2 did not hear lan1's broadcast"

# --- more game servers; then the first one's host is cut off mid-match
for i in $(seq 2 "$servers"); do game_server "$i"; done
sleep 2
in_ns gs1 nft -f - <<EOF || fail "nftables cut"
table inet cut {
  chain in { type filter hook input priority 0; policy drop; iifname "lo" accept; }
  chain out { type filter hook output priority 0; policy drop; oifname "lo" accept; }
}
EOF
for n in $(seq 1 "$players"); do
  for h in c1 c2; do
    wait_for "$h-p$n" "MenuPlay: the match was lost before its end" 150 || fail "$h-p$n was not told its match was lost"
    moved=""
    for _ in $(seq 1 450); do
      if grep -A1000 "MenuPlay: the match was lost" "$dir/$h-p$n.log" | grep -q "Joining the online match at $net.2[2-9]:7777"; then
        moved=1
        break
      fi
      sleep 0.1
    done
    [ -n "$moved" ] || fail "$h-p$n did not find another match"
  done
done
listed mm2 "$mm2" | grep -q "\"address\":\"$net.21\"" && fail "the cut-off gs1 is still listed"

# --- a tanks-server node dies; the other answers with the whole list
kill -KILL -- "-$pid_mm1"
before=$(listed mm2 "$mm2")
for i in $(seq 2 "$servers"); do
  echo "$before" | grep -q "\"address\":\"$net.$((20 + i))\"" || fail "gs$i missing from mm2's list: $before"
done
sleep 10  # past the expiry: the servers that beat through mm1 beat through mm2 now
after=$(listed c1 "$mm2")
for i in $(seq 2 "$servers"); do
  echo "$after" | grep -q "\"address\":\"$net.$((20 + i))\"" || fail "gs$i fell off the list after mm1 died: $after"
done
for i in $(seq 2 "$servers"); do
  # One line for the switch to mm2, and nothing more: mm2 answers.
  [ "$(grep -c "Fleet: $mm1 does not answer" "$dir/gs$i.log")" = 1 ] || fail "gs$i did not go over to mm2 once"
  grep -q "Fleet heartbeat failed" "$dir/gs$i.log" && fail "gs$i's heartbeats failed though mm2 answers"
done
player c1 new
wait_for c1-pnew "Joining the online match at $net.2[2-9]:7777" 200 || fail "a newcomer found no match after mm1 died"
echo "cross-hosts: $servers game servers, $((2 * players)) players ($players behind one NAT address), LAN by broadcast;" \
     "gs1 cut off and its players moved on; mm1 killed and mm2 kept the whole list"
