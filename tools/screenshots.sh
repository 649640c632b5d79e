#!/bin/sh
# make screenshots: the screens of a scripted visit, rendered with ansilove
# (the renderer BBS artists use) into docs/screenshots/*.png.
set -e
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
sh "$root/tools/deps.sh" screenshots
ans="$root/$build/screenshots"
out="$root/docs/screenshots"
mkdir -p "$ans" "$out"
"$root/$build/deedshots" "$ans" >/dev/null
for f in "$ans"/*.ans; do
  name=$(basename "$f" .ans)
  ansilove -q "$f" -o "$out/$name.png"
  echo "$out/$name.png"
done
# The web page as Chromium shows it, from the browser test's visit.
node "$root/tests/node/browser_test.mjs" "$root/$build" "$out/browser.png" >/dev/null
echo "$out/browser.png"
