#!/usr/bin/env bash
# The whole road through the menu on a fresh device, headless, on the embedded database: the
# menu writes its defaults, Play spends the one battle of a new account and starts an offline
# match, the bots' match ends, the reward is in the SQLite file, and the next start shows it.
# A start that fails gives its battle back and fails the run; with tanks-server (second
# argument) the account lives there.
set -euo pipefail
bin="$1"
export XDG_DATA_HOME
XDG_DATA_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

first=$("$bin" --menu-play --bots 6 --max-score 3 --seed 1 --unpaced --frames 100000 2>&1) || { echo "$first"; fail "the run failed"; }
echo "$first" | grep -E 'UIMain|MenuPlay|Game over|Offline match'
reward=$(echo "$first" | sed -n 's/.*Game over: a reward of \([0-9]*\) gold\..*/\1/p' | head -n 1)
[ -n "$reward" ] || fail "the match never ended"

python3 - "$XDG_DATA_HOME/tanks" "$reward" <<'PY' || fail "the stored values are wrong"
import json, sqlite3, sys
folder, reward = sys.argv[1], int(sys.argv[2])
prefs = json.load(open(folder + "/preferences.json"))["values"]
keys = ["QX_playerName", "QX_networkMode", "QX_gameMode", "QX_serverAddress", "QX_playMusic",
        "QX_appVolume", "QX_activeTank", "QX_availableGames"]
missing = [k for k in keys if k not in prefs]
assert not missing, f"defaults not written: {missing}"
db = sqlite3.connect(folder + "/players.sqlite")
rows = dict(db.execute("SELECT path, COALESCE(ival, sval) FROM kv"))
gold = [v for p, v in rows.items() if p.endswith("/wallets/gold/amount")]
battles = [v for p, v in rows.items() if p.endswith("/battle/amount")]
assert gold == [reward], f"gold {gold}, reward {reward}"
assert battles == [0], f"battles {battles}: the one battle was not spent"
print(f"stored: {reward} gold, 0 battles")
PY

# Paced: a second for the database to answer.
again=$("$bin" --frames 60 2>&1) || fail "the second start failed"
echo "$again" | grep -q "SignUpIn: $reward gold\." || { echo "$again"; fail "the next start does not show the gold"; }
echo "$again" | grep -q "SignUpIn: 0 battles\." || { echo "$again"; fail "the next start does not show the battles"; }
echo "the next start shows $reward gold and 0 battles"

# A start that fails (here no matchmaker answers) fails the run at once and costs no battle.
rm -rf "$XDG_DATA_HOME"
XDG_DATA_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
status=0
refused=$(TANKS_MATCHMAKER=http://127.0.0.1:9 "$bin" --play online --bind 127.0.0.1 --port 0 --frames 600 2>&1) || status=$?
[ "$status" -eq 1 ] || { echo "$refused"; fail "a refused start exits with status $status, not 1"; }
echo "$refused" | grep -q "MenuPlay: the match could not be started" || { echo "$refused"; fail "no clear message"; }
python3 - "$XDG_DATA_HOME/tanks" <<'PY' || fail "the battle of the refused start was kept"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1] + "/players.sqlite")
battles = [v for p, v in db.execute("SELECT path, ival FROM kv") if p.endswith("/battle/amount")]
assert battles == [1], f"battles {battles}"
print("a refused start keeps its battle")
PY

# The same road with the accounts on tanks-server: Play waits for the sign-in, which an unpaced
# run outpaces, then spends the battle there and the reward arrives there.
server="${2:-}"
[ -n "$server" ] || exit 0
rm -rf "$XDG_DATA_HOME"
XDG_DATA_HOME=$(mktemp -d)
"$server" --port 0 --port_file "$XDG_DATA_HOME/port" --storage "sqlite:$XDG_DATA_HOME/server.db" > "$XDG_DATA_HOME/server.log" 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null; rm -rf "$XDG_DATA_HOME"' EXIT
for _ in $(seq 1 50); do [ -s "$XDG_DATA_HOME/port" ] && break; sleep 0.1; done
[ -s "$XDG_DATA_HOME/port" ] || { cat "$XDG_DATA_HOME/server.log"; fail "tanks-server did not start"; }
export TANKS_ACCOUNT_SERVER="http://127.0.0.1:$(cat "$XDG_DATA_HOME/port")"
online=$("$bin" --menu-play --bots 2 --max-score 2 --seed 1 --unpaced --frames 100000 2>&1) || { echo "$online"; fail "the run on tanks-server failed"; }
echo "$online" | grep -q "Game over: a reward of" || { echo "$online"; fail "no match was played on tanks-server"; }
reward=$(echo "$online" | sed -n 's/.*Game over: a reward of \([0-9]*\) gold\..*/\1/p' | head -n 1)
again=$("$bin" --frames 90 2>&1) || fail "the second start on tanks-server failed"
echo "$again" | grep -q "SignUpIn: $reward gold\." || { echo "$again"; fail "tanks-server does not hold the reward"; }
echo "$again" | grep -q "SignUpIn: 0 battles\." || { echo "$again"; fail "tanks-server does not hold the spent battle"; }
echo "tanks-server holds $reward gold and 0 battles"
