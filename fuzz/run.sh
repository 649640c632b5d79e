#!/bin/sh
# Builds the fuzz targets with clang and runs each one over its seed corpus
# for a set time; prints the figure last.
#   fuzz/run.sh BUILD_DIR [SECONDS]
# Exit 0 when no target found anything, 1 when one did, 77 when clang is
# missing and cannot be installed (tools/deps.sh fuzz installs it as root).
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-fuzz}
# Absolute: the targets change their working directory.
build=$(mkdir -p "$build" && cd "$build" && pwd)
seconds=${2:-60}
jobs=$(nproc 2>/dev/null || echo 2)
targets="drop_file number screen records visit"

# Installs clang when it is missing and may be installed (as root); says so.
sh "$src/tools/deps.sh" fuzz || true

# The newest clang++ there is (clang 14 cannot build the compile-time CP437 art).
cxx=""
for v in 21 20 19 18 17 16 15; do
  if command -v clang++-$v >/dev/null 2>&1; then cxx=clang++-$v; break; fi
done
if [ -z "$cxx" ]; then
  echo "fuzz: no clang++ of version 15 or later is installed (tools/deps.sh fuzz installs clang-19 and libclang-rt-19-dev as root); skipped"
  exit 77
fi
cmake -S "$src" -B "$build" -DCMAKE_CXX_COMPILER=$cxx -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDEED_FUZZ=ON -DDEED_TESTS=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target fuzz_targets >"$build/build.log" 2>&1 || { tail -50 "$build/build.log"; exit 1; }

runs=0
execs=0
crashes=0
for t in $targets; do
  work="$build/corpus/$t"
  art="$build/artifacts/$t"
  rm -rf "$art"  # what an earlier run found is not this run's figure
  mkdir -p "$work" "$art"
  log="$build/$t.log"
  # The visit target forks a child per input: no memory-watch thread, so
  # that no lock is held by another thread at the fork.
  rss=4096
  [ "$t" = visit ] && rss=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=$rss -print_final_stats=1 \
    -artifact_prefix="$art/" "$work" "$src/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$art" -type f | wc -l)
  if [ "$rc" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
  echo "fuzz: $t: ${n:-0} executions in ${seconds} s, $found crashes"
  if [ "$found" -ne 0 ]; then
    grep -E "FINDING|ERROR: |SUMMARY|runtime error" "$log" | head -5
    ls "$art"
  fi
  runs=$((runs + 1))
  execs=$((execs + ${n:-0}))
  crashes=$((crashes + found))
done
echo "fuzz: $runs targets, $execs executions, $crashes crashes"
[ "$crashes" -eq 0 ]
