#!/usr/bin/env bash
# Runs a new user may start by mistake: each ends at once with a status other than 0 and a
# line that says what was wrong, never a hang, a crash or a success.
set -uo pipefail
bin="$1"
failed=0
# status | what the output says | options
while IFS='|' read -r want says args; do
  [ -n "$want" ] || continue
  out=$(timeout 30 "$bin" $args 2>&1)
  got=$?
  if [ "$got" != "$want" ] || ! grep -qF -- "$says" <<<"$out"; then
    echo "FAIL: '$args' exited $got (want $want), output:"
    echo "$out" | tail -n 5
    failed=1
  else
    echo "ok: '$args' -> $got: $says"
  fi
done <<'TABLE'
2|unknown option '--wat'|--wat
2|--tank, --name, --mode and --map set up the match|--tank 1
2|--map is not used|--play offline --map TDM_Desert
1|No battlefield 'TDM_Nowhere' in the build|--offline --map TDM_Nowhere
1|No battlefield 'CTF_Nowhere' in the build|--host --bind 127.0.0.1 --port 0 --map CTF_Nowhere
1|--tank 7 is not a shipped tank: choose 0 to 2|--host --bind 127.0.0.1 --port 0 --tank 7
1|--tank 9 is not a shipped tank: choose 0 to 2|--offline --tank 9
2|--bot-skill needs easy, normal or hard|--offline --bot-skill expert
TABLE
exit $failed
