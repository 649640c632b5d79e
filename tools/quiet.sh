#!/bin/sh
# Runs a build step with its output kept in a log; shows the log only when
# the step fails.
#   tools/quiet.sh LOG "what it does" COMMAND...
# An empty message prints nothing.
log=$1
message=$2
shift 2
[ -n "$message" ] && echo "$message"
mkdir -p "$(dirname "$log")"
rc=0
"$@" >"$log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] && exit 0
tail -n 60 "$log"
echo "Failed: $*"
echo "(whole output in $log)"
exit "$rc"
