#!/bin/sh
# Installs the Debian packages a make target needs, when they are missing.
#   tools/deps.sh GROUP|PACKAGE ...
# Groups: build (a release build: make play, install, package), web (the
# npm packages of lordsim/web: the terminal of lordsim serve's web page),
# test (the test tree, and the npm packages of tests/node: the clients the
# tests drive, a headless browser among them), fuzz (the libFuzzer targets,
# built with clang), package (a Debian package), lintian (checking it),
# screenshots (make screenshots).
# Group cluster: make clustertest (a GlusterFS volume in network namespaces).
# Any other word is a package name (make bench: strace).
# As root it installs with apt-get, one line per package saying why, and
# shows apt's output only when it fails; otherwise it prints the one
# apt-get line to run and fails.
set -e

wanted=""   # "package|why" lines
npm_dirs=""  # folders of the source tree whose npm packages are wanted
want() { wanted="$wanted$1|$2
"; }

for group in "$@"; do
  case "$group" in
    build)
      want cmake "the build"
      want g++ "the C++ compiler"
      want make "the build"
      want pkg-config "finding libtelnet"
      want libtelnet-dev "lordsim's telnet front"
      want libwebsockets-dev "lordsim's web front (HTTP and WebSocket)"
      want fonts-dejavu-core "the web page's terminal font (DejaVu Sans Mono)" ;;
    web)
      want nodejs "installing lordsim/web's packages"
      want npm "installing lordsim/web's packages"
      npm_dirs="$npm_dirs lordsim/web" ;;
    test)
      want libgtest-dev "the unit tests (GoogleTest)"
      want libvterm-dev "the terminal screen the tests read (libvterm)"
      want nodejs "the real clients the tests drive (tests/node)"
      want npm "installing tests/node's packages"
      want chromium "the browser test (headless Chromium)"
      npm_dirs="$npm_dirs lordsim/web tests/node" ;;
    fuzz)
      want clang-19 "the fuzz targets are built with clang"
      want libclang-rt-19-dev "clang's libFuzzer and sanitizer run times" ;;
    package)
      want dpkg-dev "the package's library dependencies (dpkg-shlibdeps)"
      want file "finding the programs to strip and scan" ;;
    screenshots)
      want ansilove "rendering the screenshots" ;;
    cluster)
      want glusterfs-server "make clustertest's GlusterFS volume (glusterd and its bricks)"
      want glusterfs-client "make clustertest's two FUSE clients of the volume"
      want iproute2 "make clustertest's network namespaces (ip netns)" ;;
    lintian)
      want lintian "checking the Debian package"
      want man-db "lintian's check of the man pages"
      want curl "fetching the packaged web page" ;;
    *)
      want "$group" "asked for" ;;
  esac
done

missing=""
reasons=""
seen=" "
while IFS='|' read -r p why; do
  [ -n "$p" ] || continue
  case "$seen" in *" $p "*) continue ;; esac
  seen="$seen$p "
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
  # Node.js packaged elsewhere (NodeSource) brings its own npm.
  [ "$p" = npm ] && command -v npm >/dev/null 2>&1 && continue
  missing="$missing $p"
  reasons="$reasons  $p: $why
"
done <<EOF
$wanted
EOF
# The npm packages of each folder asked for (its package-lock.json),
# installed beside it when they are missing or older than the lock file.
npm_packages() {
  done_dirs=" "
  for d in $npm_dirs; do
    case "$done_dirs" in *" $d "*) continue ;; esac
    done_dirs="$done_dirs$d "
    dir=$(cd "$(dirname "$0")/../$d" && pwd) || return 1
    [ -f "$dir/node_modules/.package-lock.json" ] && [ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ] &&
      continue
    npmlog=$(mktemp "${TMPDIR:-/tmp}/deedcroft-npm.XXXXXX")
    echo "Installing the npm packages of $d"
    if ! (cd "$dir" && npm ci --no-audit --no-fund) </dev/null >"$npmlog" 2>&1; then
      cat "$npmlog"
      rm -f "$npmlog"
      echo "deps: npm could not install the packages of $dir"
      return 1
    fi
    rm -f "$npmlog"
  done
}

if [ -z "$missing" ]; then
  npm_packages
  exit $?
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages:"
  printf '%s' "$reasons"
  echo "Install them with:"
  echo "  sudo apt-get install -y$missing"
  exit 1
fi

log=$(mktemp "${TMPDIR:-/tmp}/deedcroft-apt.XXXXXX")
trap 'rm -f "$log"' EXIT
printf '%s' "$reasons" | sed 's/^  /Installing /'
export DEBIAN_FRONTEND=noninteractive
# A new machine's package lists may be missing or old: update once and retry.
# Another install running at the same time (two test targets) is waited for.
if ! apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 $missing </dev/null >"$log" 2>&1; then
  if ! { apt-get update -q && apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 $missing; } </dev/null >>"$log" 2>&1; then
    cat "$log"
    echo "deps: apt-get could not install:$missing"
    exit 1
  fi
fi
npm_packages
