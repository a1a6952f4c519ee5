#!/usr/bin/env bash
# scripts/run-game hands the program the options it was given and adds only what a bare
# `make run` needs: --quick-play in the window when nothing else was asked for, --headless
# (and --offline for a bare run) without a display. The program is stood in for by echo.
set -u
script="$1"
failed=0
# display | options | what the program is started with
while IFS='|' read -r display args want; do
  [ -n "$args$want" ] || continue
  got=$(DISPLAY="$display" WAYLAND_DISPLAY= bash "$script" echo $args 2>/dev/null | tail -n 1)
  if [ "$got" != "$want" ]; then
    echo "FAIL: DISPLAY='$display' run-game $args -> '$got', want '$want'"
    failed=1
  fi
done <<'TABLE'
:9||--quick-play
:9|--play lan|--play lan
:9|--menu-window settings|--menu-window settings
:9|--recharge|--recharge
:9|--connect 127.0.0.1:7777|--connect 127.0.0.1:7777
|--seed 2|--headless --offline --seed 2
|--play offline|--headless --play offline
|--menu-play|--headless --menu-play
|--headless --server|--headless --server
TABLE
exit $failed
