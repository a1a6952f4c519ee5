# Sourced by the tests that start several real programs on 127.0.0.1: each program is a device
# with its own data folder and log under "$dir", and every one is stopped when the test ends.
# The test sets `bin` (the program) and `common` (the options every device gets) before
# starting devices.
dir=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$dir"' EXIT

# Starts a device in the background: name, frames, extra options... Its pid is in pid_<name>.
device() {
  local name=$1 frames=$2
  shift 2
  mkdir -p "$dir/$name"
  XDG_DATA_HOME="$dir/$name" "$bin" "${common[@]}" --name "$name" --frames "$frames" "$@" > "$dir/$name.log" 2>&1 &
  pids+=($!)
  eval "pid_$name=$!"
}

# Prints `count` distinct free UDP ports of 127.0.0.1, for ports a program must be given before
# it starts (an online host tells the matchmaker its port before it listens; every device of a
# LAN test shares one discovery port). They are drawn at random below the system's ephemeral
# range, where no socket bound to port 0 (every client, every other test's host) can take one
# before the program binds it, and below the ports the discovery unit test derives from its
# process id (20000 and up); each is checked free by binding it. Ports derived from this
# script's process id collided for tests started one after another.
free_ports() {
  python3 - "$1" <<'PY'
import random, socket, sys
first_ephemeral = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
low, high = 10000, min(20000, first_ephemeral)
held = []
for tries in range(100000):
    if len(held) == int(sys.argv[1]):
        break
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        # A system whose ephemeral range starts low (or a band found full) leaves the choice
        # to it (port 0).
        s.bind(("127.0.0.1", random.randrange(low, high) if high - low >= 1000 and tries < 1000 else 0))
        held.append(s)
    except OSError:
        s.close()
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
}

# Waits until a log holds a line matching a pattern: log name, pattern, tenths of a second.
wait_for() {
  for _ in $(seq 1 "$3"); do
    grep -q "$2" "$dir/$1.log" && return 0
    sleep 0.1
  done
  return 1
}

show() {
  for log in "$dir"/*.log; do
    [ -f "$log" ] && { echo "--- $(basename "$log" .log)"; cat "$log"; }
  done
}
fail() { show; echo "FAIL: $*"; exit 1; }
