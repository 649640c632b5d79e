#!/bin/sh
# make clustertest: the LORD directory on GlusterFS as two machines share it.
#   tools/clustertest.sh BUILD_DIR
# As root: a replica-2 volume served by a glusterd in a network namespace of
# its own, two FUSE clients each in a namespace of its own (veth pairs only,
# addresses 10.29.1.0/24 and 10.29.2.0/24 inside the namespaces), then
#   1. lordsim fscheck with the volume's and the client's caches on: must fail;
#   2. lordsim fscheck with the README's settings: must pass;
#   3. 32 nodes, 16 through each client, two rounds with the load test's
#      checks, one line per round.
# Everything it made is unmounted, stopped and removed at the end, also after
# a failure or an interrupt.
set -u
build=${1:?usage: tools/clustertest.sh BUILD_DIR}
lordsim=$build/lordsim
nodes=$build/tests/clusternodes
for f in "$lordsim" "$nodes"; do
  [ -x "$f" ] || { echo "clustertest: $f is missing (make build first)"; exit 1; }
done
if [ "$(id -u)" -ne 0 ]; then
  echo "clustertest: needs root (a GlusterFS daemon, FUSE mounts and network namespaces)"
  exit 1
fi

tag=dc$$                        # names of this run's namespaces, links and volume
vol=deedcr$$
ns_srv=${tag}srv
ns_a=${tag}a
ns_b=${tag}b
work=$(mktemp -d /tmp/deedcroft-cluster.XXXXXX) || exit 1
mnt_a=$work/a
mnt_b=$work/b
gsock=$work/glusterd.socket
gcli() { gluster --mode=script --glusterd-sock="$gsock" "$@"; }
# What glusterd's bricks and heal daemon leave in the system's own places;
# whatever was there before this run is left alone.
rundir=/var/run/gluster
logdir=/var/log/glusterfs
libdir=/var/lib/glusterd   # glusterd makes a few directories there whatever its working directory
had_run=no; [ -d "$rundir" ] && had_run=yes
had_log=no; [ -d "$logdir" ] && had_log=yes
had_lib=no; [ -d "$libdir" ] && had_lib=yes
before_run=$(ls -A "$rundir" 2>/dev/null)
before_log=$(ls -A "$logdir" 2>/dev/null)
before_lib=$(ls -A "$libdir" 2>/dev/null)
failed=0
step() { printf '%s\n' "clustertest: $*"; }
fail() { printf '%s\n' "clustertest: FAILED: $*"; failed=1; }

# The glusterfs processes of this run, by the pid files glusterd keeps for
# the volume and by the exact mount points of its clients.
run_pids() {
  cat "$work/glusterd.pid" "$rundir/vols/$vol"/*.pid "$rundir/shd/$vol"/*.pid 2>/dev/null
  for p in /proc/[0-9]*; do
    cmd=$({ tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null) || continue
    case "$cmd" in *glusterfs*" $mnt_a "|*glusterfs*" $mnt_b ") echo "${p#/proc/}" ;; esac
  done
}

# From the mount table itself: a hung FUSE mount would hang a stat of it.
mounted() { awk -v m="$1" '$5 == m { found = 1 } END { exit !found }' /proc/self/mountinfo; }

# Ends every request waiting on this run's FUSE mounts (a client that no
# longer answers leaves its callers in uninterruptible sleep).
abort_mounts() {
  [ -d /sys/fs/fuse/connections ] && [ -z "$(ls -A /sys/fs/fuse/connections)" ] &&
    mount -t fusectl none /sys/fs/fuse/connections 2>/dev/null
  for m in "$mnt_a" "$mnt_b"; do
    dev=$(awk -v m="$m" '$5 == m { print $3 }' /proc/self/mountinfo)
    [ -n "$dev" ] && [ -w "/sys/fs/fuse/connections/${dev#*:}/abort" ] &&
      echo 1 >"/sys/fs/fuse/connections/${dev#*:}/abort"
  done
}

unmount() {
  for m in "$mnt_a" "$mnt_b"; do
    mounted "$m" || continue
    timeout 20 umount -c "$m" 2>/dev/null && continue
    abort_mounts
    umount -l -c "$m"
  done
}

child=
teardown() {
  # Once begun, the teardown is not cut short by another signal.
  trap - EXIT
  trap '' INT TERM HUP
  # The node run first: its nodes are on the mounts.
  if [ -n "$child" ]; then
    kill "$child" 2>/dev/null
    for _ in $(seq 1 20); do kill -0 "$child" 2>/dev/null || break; sleep 0.5; done
    # Nodes stuck in a request a hung client never answers end only when
    # the mounts are cut off.
    kill -0 "$child" 2>/dev/null && abort_mounts
    wait "$child" 2>/dev/null
  fi
  unmount
  if [ -S "$gsock" ]; then
    gcli volume stop "$vol" force >/dev/null 2>&1
    gcli volume delete "$vol" >/dev/null 2>&1
  fi
  pids=$(run_pids | sort -u)
  [ -n "$pids" ] && kill $pids 2>/dev/null
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    alive=""
    for p in $pids; do kill -0 "$p" 2>/dev/null && alive="$alive $p"; done
    [ -z "$alive" ] && break
    sleep 0.5
  done
  [ -n "${alive:-}" ] && kill -9 $alive 2>/dev/null
  for n in "$ns_a" "$ns_b" "$ns_srv"; do ip netns del "$n" 2>/dev/null; done
  rm -rf "$rundir/vols/$vol" "$rundir/shd/$vol"
  for d in "$rundir:$had_run:$before_run" "$logdir:$had_log:$before_log" "$libdir:$had_lib:$before_lib"; do
    dir=${d%%:*}
    rest=${d#*:}
    had=${rest%%:*}
    keep=${rest#*:}
    [ -d "$dir" ] || continue
    if [ "$had" = no ]; then
      rm -rf "$dir"
      continue
    fi
    for e in $(ls -A "$dir"); do
      printf '%s\n' "$keep" | grep -qx -- "$e" || rm -rf "${dir:?}/$e"
    done
  done
  # Never through a mount that is still there.
  if mounted "$mnt_a" || mounted "$mnt_b"; then
    echo "clustertest: a mount is still there; $work left in place"
  else
    rm -rf "$work"
  fi
}
trap teardown EXIT
trap 'failed=1; exit 1' INT TERM HUP

# What this machine must allow; each refusal is said as it is.
if [ ! -c /dev/fuse ]; then
  modprobe fuse 2>/dev/null
  [ -c /dev/fuse ] || { echo "clustertest: no /dev/fuse (modprobe fuse did not make one): FUSE is not available"; exit 1; }
fi
command -v glusterd >/dev/null || { echo "clustertest: glusterd is missing (tools/deps.sh cluster)"; exit 1; }
ip netns add "$ns_srv" || { echo "clustertest: cannot make network namespaces (ip netns add failed)"; exit 1; }
ip netns add "$ns_a" && ip netns add "$ns_b" || exit 1

# The network: the server's namespace reaches each client over a veth pair.
i=1
for ns in "$ns_a" "$ns_b"; do
  ip link add "${tag}s$i" type veth peer name "${tag}c$i" || exit 1
  ip link set "${tag}s$i" netns "$ns_srv" && ip link set "${tag}c$i" netns "$ns" || exit 1
  ip -n "$ns_srv" addr add "10.29.$i.1/24" dev "${tag}s$i"
  ip -n "$ns_srv" link set "${tag}s$i" up
  ip -n "$ns" addr add "10.29.$i.2/24" dev "${tag}c$i"
  ip -n "$ns" link set "${tag}c$i" up
  ip -n "$ns" link set lo up
  ip -n "$ns" route add default via "10.29.$i.1"
  i=$((i + 1))
done
ip -n "$ns_srv" link set lo up

# glusterd with its state in this run's directory; the bricks beside it.
mkdir -p "$work/state" "$work/brick1" "$work/brick2" "$mnt_a" "$mnt_b"
cp -r /var/lib/glusterd/groups /var/lib/glusterd/hooks "$work/state/" 2>/dev/null
cat >"$work/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $work/state
    option transport-type socket
    option transport.socket.listen-port 24007
    option glusterd-sockfile $gsock
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
nsenter --net="/run/netns/$ns_srv" glusterd -f "$work/glusterd.vol" -p "$work/glusterd.pid" -l "$work/glusterd.log" ||
  { fail "glusterd did not start (see $work/glusterd.log)"; exit 1; }
for _ in $(seq 1 40); do gcli volume list >/dev/null 2>&1 && break; sleep 0.25; done
gcli volume create "$vol" replica 2 "10.29.1.1:$work/brick1" "10.29.1.1:$work/brick2" force >/dev/null &&
  gcli volume start "$vol" >/dev/null || { fail "the volume could not be made"; exit 1; }
step "volume $vol: replica 2, bricks $work/brick1 and $work/brick2, served from namespace $ns_srv"

# Mounts each client as a machine of its own would: in its namespace, with
# these options. The mounts themselves are in this machine's mount table.
mount_both() {
  i=1
  for pair in "$ns_a:$mnt_a" "$ns_b:$mnt_b"; do
    nsenter --net="/run/netns/${pair%%:*}" mount -t glusterfs -o "${1}log-file=$work/client$i.log" \
      "10.29.$i.1:/$vol" "${pair#*:}" || return 1
    i=$((i + 1))
  done
  mkdir -p "$mnt_a/lord"
  for _ in $(seq 1 40); do [ -d "$mnt_b/lord" ] && return 0; sleep 0.25; done
  return 1
}

run_check() {
  "$lordsim" fscheck "$mnt_a/lord" "$mnt_b/lord" >"$work/fscheck.out" 2>&1
  rc=$?
  sed 's/^/    /' "$work/fscheck.out"
  return $rc
}

step "fscheck with the volume's and the client's caches on (must fail)"
mount_both "" || { fail "the clients could not mount the volume"; exit 1; }
run_check
rc=$?
[ $rc -eq 1 ] || fail "fscheck exited $rc with the caches on, not 1"
# Failed checks, not a verdict that the two mounts are different directories.
grep -q '^FAILED  ' "$work/fscheck.out" || fail "fscheck with the caches on ran no check"
unmount

step "fscheck with the README's settings (must pass)"
for t in quick-read io-cache read-ahead stat-prefetch write-behind open-behind readdir-ahead nl-cache parallel-readdir; do
  gcli volume set "$vol" "performance.$t" off >/dev/null || fail "volume set performance.$t off"
done
mount_both "attribute-timeout=0,entry-timeout=0,negative-timeout=0,direct-io-mode=enable," ||
  { fail "the clients could not mount the volume"; exit 1; }
run_check
rc=$?
[ $rc -eq 0 ] || fail "fscheck exited $rc with the README's settings, not 0"
[ -z "$(ls -A "$mnt_a/lord")" ] || fail "fscheck left files behind: $(ls -A "$mnt_a/lord")"

step "32 nodes, 16 through each client, two rounds"
# In the background, so that a signal to this script is acted on at once.
timeout 1200 "$nodes" "$mnt_a/lord" "$mnt_b/lord" 32 >"$work/nodes.out" 2>&1 &
child=$!
wait $child
rc=$?
child=
sed 's/^/    /' "$work/nodes.out"
[ $rc -eq 0 ] || fail "the nodes' run exited $rc"

if [ $failed -eq 0 ]; then
  step "passed: the caches on fail the check, the README's settings pass it and keep every record of 32 nodes"
else
  step "failed"
fi
exit $failed
