#!/bin/sh
# tools/deps.sh for a user who cannot install: it names what is missing and
# why, gives the one apt-get line to run, leaves out what is installed, and
# fails. Run as nobody when the tests run as root.
#   tests/packaging/deps_test.sh SOURCE_DIR
# A copy anyone can read: the source tree may not be open to nobody.
deps=$(mktemp /tmp/deedcroft-deps.XXXXXX)
trap 'rm -f "$deps"' EXIT
cp "$1/tools/deps.sh" "$deps" && chmod 644 "$deps" || exit 1
missing=no-such-package-for-deedcroft
run() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && setpriv --reuid=65534 --regid=65534 --clear-groups sh "$deps" "$@")
  else
    sh "$deps" "$@"
  fi
}
out=$(run build "$missing" 2>&1)
rc=$?
fail=0
[ "$rc" -eq 1 ] || { echo "FAIL: exit $rc, wanted 1"; fail=1; }
printf '%s\n' "$out" | grep -qx "  $missing: asked for" || { echo "FAIL: the missing package and why are not listed"; fail=1; }
printf '%s\n' "$out" | grep -qx "  sudo apt-get install -y $missing" ||
  { echo "FAIL: not one apt-get line for exactly what is missing"; fail=1; }
# Everything asked for that is installed stays quiet: the build group is (the
# tests were built with it).
ok=$(run build 2>&1)
rc=$?
[ "$rc" -eq 0 ] && [ -z "$ok" ] || { echo "FAIL: an installed group printed '$ok' and exited $rc"; fail=1; }
[ "$fail" -eq 0 ] && echo "deps.sh: what to install is named, what is installed is not"
[ "$fail" -eq 0 ] || printf '%s\n' "$out"
exit "$fail"
