#!/usr/bin/env bash
# A headless client that cannot play says why and exits non-zero: a tank the content does not
# ship, and a host that does not answer (nothing listens on 127.0.0.1:1).
set -u
bin="$1"
fail=0
expect() {  # expect "what" "pattern" args...
  local what="$1" pattern="$2"
  shift 2
  out=$("$bin" "$@" 2>&1)
  code=$?
  if [ $code -eq 0 ] || ! grep -q -- "$pattern" <<<"$out"; then
    echo "$what: exit $code, wanted non-zero and '$pattern':"
    echo "$out" | tail -5
    fail=1
  fi
}
expect "unknown tank" "--tank 3 is not a shipped tank: choose 0 to 2" --connect 127.0.0.1:1 --tank 3 --frames 1
expect "no host" "Could not connect to the host at 127.0.0.1:1." --connect 127.0.0.1:1 --frames 1200
[ $fail -eq 0 ] && echo "join errors reported"
exit $fail
