#!/bin/sh
# make play: a local visit of deedcr on the demo LORD directory.
set -e
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/demo"
if [ ! -f "$demo/PLAYER.DAT" ]; then
  mkdir -p "$demo"
  "$root/$build/lordsim" init "$demo"
fi
player=$("$root/$build/lordsim" next "$demo") || {
  echo "Every demo player has played today. Come back tomorrow, or start afresh with: rm -rf demo && make play"
  exit 0
}
exec "$root/$build/lordsim" play "$demo" --player "$player"
