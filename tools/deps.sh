#!/bin/sh
# Installs the Debian packages the build needs, when they are missing.
# Packages named on the command line are needed as well (make bench: strace).
set -e
need="cmake g++ make pkg-config libgtest-dev libvterm-dev libtelnet-dev $*"
# The fuzz targets (make fuzz, and a few seconds of each in make test).
need="$need clang-19 libclang-rt-19-dev"
missing=""
for p in $need; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q $missing </dev/null >/dev/null 2>&1 || {
    apt-get update -q </dev/null >/dev/null && apt-get install -y -q $missing </dev/null >/dev/null
  }
else
  echo "Missing packages. Install them with:"
  echo "  sudo apt-get install -y$missing"
  exit 1
fi
