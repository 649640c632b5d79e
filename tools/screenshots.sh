#!/bin/sh
# make screenshots: the screens of a scripted visit, rendered with ansilove
# (the renderer BBS artists use) into docs/screenshots/*.png.
set -e
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v ansilove >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ansilove"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q ansilove </dev/null >/dev/null 2>&1 || {
      apt-get update -q </dev/null >/dev/null && apt-get install -y -q ansilove </dev/null >/dev/null
    }
  else
    echo "Missing package. Install it with:"
    echo "  sudo apt-get install -y ansilove"
    exit 1
  fi
fi
ans="$root/$build/screenshots"
out="$root/docs/screenshots"
mkdir -p "$ans" "$out"
"$root/$build/deedshots" "$ans" >/dev/null
for f in "$ans"/*.ans; do
  name=$(basename "$f" .ans)
  ansilove -q "$f" -o "$out/$name.png"
  echo "$out/$name.png"
done
