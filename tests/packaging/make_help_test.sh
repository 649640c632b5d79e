#!/bin/sh
# make help names every target the Makefile declares, each on a line of its
# own with what it does.
#   tests/packaging/make_help_test.sh SOURCE_DIR
cd "$1" || exit 1
help=$(env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS make -s help) || { echo "FAIL: make help failed"; exit 1; }
fail=0
for target in $(sed -n 's/^\.PHONY: *//p' Makefile | tr ' ' '\n' | sort -u); do
  [ "$target" = all ] && continue
  printf '%s\n' "$help" | grep -Eq "^make $target +[^ ]" || { echo "FAIL: make help does not list $target"; fail=1; }
done
[ "$fail" -eq 0 ] && echo "make help lists every target"
exit "$fail"
