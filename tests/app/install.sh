#!/usr/bin/env bash
# cmake --install into a scratch prefix: the programs, the content, the desktop entry and its
# icon are there, and the installed game finds its content from anywhere and says its version.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
for f in bin/tanks bin/tanks-headless bin/tanks-server share/tanks/content/build.json \
         share/applications/tanks.desktop share/icons/hicolor/512x512/apps/tanks.png; do
  [ -e "$prefix/$f" ] || { echo "FAIL: $f was not installed"; exit 1; }
done
grep -q '^Exec=tanks$' "$prefix/share/applications/tanks.desktop" || { echo "FAIL: the desktop entry does not start tanks"; exit 1; }
grep -q '^Icon=tanks$' "$prefix/share/applications/tanks.desktop" || { echo "FAIL: the desktop entry has no icon"; exit 1; }
"$prefix/bin/tanks-headless" --version | grep -Eq '^tanks [0-9]+\.[0-9]+\.[0-9]+$' || { echo "FAIL: --version"; exit 1; }
cd "$prefix"  # no content here or above: the installed copy's own is found
out=$(env -u TANKS_CONTENT "$prefix/bin/tanks-headless" --offline --seed 1 --bots 2 --max-score 1 --unpaced 2>/dev/null)
grep -q '"winner"' <<<"$out" || { echo "FAIL: the installed game did not play: $out"; exit 1; }
echo "ok: installed and played"
