#!/bin/sh
# The Debian package as make package makes it: its name, its layout, its
# control fields, programs that run from where it puts them, and lintian.
#   tests/packaging/package_test.sh SOURCE_DIR TREE
# Exit 0 when all is well, 1 on a fault, 77 (skipped) when lintian is not
# installed and cannot be; under CI a missing lintian is a fault.
src=$1
tree=$2
fail=0
fault() { echo "FAIL: $*"; fail=1; }

sh "$src/tools/deps.sh" package lintian || true
if ! command -v lintian >/dev/null 2>&1; then
  if [ -n "$CI" ]; then
    echo "FAIL: lintian is not installed and could not be installed; the package is not checked"
    exit 1
  fi
  echo "SKIPPED: lintian is not installed (as root, tools/deps.sh lintian installs it); the package is not checked"
  exit 77
fi

rm -rf "$tree"
mkdir -p "$tree"
# The release tree as make package builds it.
if ! { cmake -S "$src" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DDEED_TESTS=OFF &&
       cmake --build "$tree" -j 2 && (cd "$tree" && cpack -G DEB); } >"$tree/build.log" 2>&1; then
  tail -n 60 "$tree/build.log"
  echo "FAIL: the package was not made"
  exit 1
fi
# An optimised build warns of things a debug one does not: a warning in our
# own sources is a fault; one placed in a system header (a compiler's false
# positive there) is shown, not failed on.
if grep -q "warning:" "$tree/build.log"; then
  grep -B2 -A6 "warning:" "$tree/build.log" | head -n 80
  grep -q "^$src/.*warning:" "$tree/build.log" && fault "the release build warns in our sources"
fi

arch=$(dpkg --print-architecture)
deb="$tree/deedcroft_1.8.0_$arch.deb"
if [ ! -f "$deb" ]; then
  ls "$tree"/*.deb 2>/dev/null
  echo "FAIL: no $(basename "$deb")"
  exit 1
fi

# Layout: programs in /usr/games, data in /usr/share/games/deedcroft,
# compressed man pages, the guide, the door entries, the copyright and
# changelog; nothing elsewhere.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$tree/contents"
cat >"$tree/wanted" <<EOF
/usr/games/deedcr
/usr/games/deedinst
/usr/games/lordsim
/usr/share/doc/deedcroft/README.md.gz
/usr/share/doc/deedcroft/changelog.gz
/usr/share/doc/deedcroft/copyright
/usr/share/doc/deedcroft/examples/enigma-doors.hjson
/usr/share/doc/deedcroft/examples/mystic.txt
/usr/share/doc/deedcroft/examples/synchronet-xtrn.ini
/usr/share/games/deedcroft/COMMCHEST.DAT
/usr/share/games/deedcroft/PROPERTY.DAT
/usr/share/games/deedcroft/web/index.html
/usr/share/games/deedcroft/web/terminal.js
/usr/share/games/deedcroft/web/xterm.css
/usr/share/games/deedcroft/web/xterm.js
/usr/share/man/man6/deedcr.6.gz
/usr/share/man/man6/lordsim.6.gz
/usr/share/man/man8/deedinst.8.gz
EOF
if ! diff -u "$tree/wanted" "$tree/contents"; then fault "the package's files are not the ones wanted (- wanted, + found)"; fi

# Control fields: a long description and the libraries the programs link.
depends=$(dpkg-deb -f "$deb" Depends)
# The web page's font is the system's, not a copy.
for lib in libc6 libstdc++6 libtelnet2 libwebsockets17 fonts-dejavu-core; do
  case "$depends" in *"$lib"*) ;; *) fault "Depends lacks $lib: $depends" ;; esac
done
case "$depends" in *asan*|*ubsan*|*gtest*|*vterm*) fault "Depends names a test or sanitizer library: $depends" ;; esac
long=$(dpkg-deb -f "$deb" Description | tail -n +2 | wc -l)
[ "$long" -ge 3 ] || fault "the description has $long lines after the synopsis"
[ "$(dpkg-deb -f "$deb" Section)" = games ] || fault "Section is not games"

# The programs run from where the package puts them: lordsim init takes the
# shipped files from /usr/share/games/deedcroft relative to itself.
root="$tree/root"
dpkg-deb -x "$deb" "$root"
"$root/usr/games/lordsim" init "$tree/lord" >"$tree/init.log" 2>&1 || fault "lordsim init failed: $(cat "$tree/init.log")"
grep -q "not found" "$tree/init.log" && fault "lordsim init did not find the data: $(cat "$tree/init.log")"
for f in PROPERTY.DAT COMMCHEST.DAT; do
  cmp -s "$root/usr/share/games/deedcroft/$f" "$tree/lord/$f" || fault "$f in the LORD directory is not the packaged one"
done
for p in deedcr deedinst lordsim; do
  v=$("$root/usr/games/$p" --version </dev/null 2>&1)
  case "$v" in "$p "*1.8*) ;; *) fault "$p --version printed: $v" ;; esac
done
# The web page from where the package puts it: lordsim serve finds and
# serves it (and says where it looked when it cannot).
port_log="$tree/web.log"
"$root/usr/games/lordsim" serve "$tree/lord" --port 0 --web-port 0 --nodes 1 --deedcr /bin/true >"$port_log" 2>&1 &
serve_pid=$!
url=""
for _ in $(seq 50); do
  url=$(sed -n 's|^lordsim serve: web on \(http://[^ ]*\)$|\1|p' "$port_log")
  [ -n "$url" ] && break
  sleep 0.1
done
if [ -z "$url" ]; then
  fault "lordsim serve --web-port did not start from the package: $(cat "$port_log")"
else
  curl -sf "$url" -o "$tree/page.html" || fault "GET $url failed"
  cmp -s "$tree/page.html" "$root/usr/share/games/deedcroft/web/index.html" || fault "GET $url is not the packaged page"
  curl -sf "${url}xterm.js" -o /dev/null || fault "GET ${url}xterm.js failed"
fi
kill "$serve_pid" 2>/dev/null
wait "$serve_pid" 2>/dev/null
for page in man6/deedcr.6.gz man6/lordsim.6.gz man8/deedinst.8.gz; do
  gzip -t "$root/usr/share/man/$page" || fault "$page is not gzip"
done

# The guide is the README; each door entry shipped is the one the guide
# shows (every line but its comments is a line of the README, blanks at the
# start aside), so that the two never tell a sysop different things.
# deedcr(6) names where they are.
doc="$root/usr/share/doc/deedcroft"
gzip -dc "$doc/README.md.gz" | cmp -s - "$src/README.md" || fault "README.md.gz is not the README"
sed 's/^[[:space:]]*//' "$src/README.md" >"$tree/readme-lines"
for example in "$doc"/examples/*; do
  sed 's/^[[:space:]]*//' "$example" | while IFS= read -r line; do
    case "$line" in ""|"#"*|";"*|"//"*) continue ;; esac
    grep -qxF -- "$line" "$tree/readme-lines" || { echo "$(basename "$example"): $line"; break; }
  done >"$tree/unshown"
  [ -s "$tree/unshown" ] && fault "a door entry line the README does not show: $(cat "$tree/unshown")"
done
for named in /usr/share/doc/deedcroft/README.md.gz /usr/share/doc/deedcroft/examples; do
  gzip -dc "$root/usr/share/man/man6/deedcr.6.gz" | sed 's/\\//g' | grep -qF "$named" || fault "deedcr(6) does not name $named"
done

# lintian: no error and no warning; what it reports below that is printed.
lintian --fail-on error,warning --display-info "$deb" >"$tree/lintian.log" 2>&1
rc=$?
cat "$tree/lintian.log"
[ "$rc" -eq 0 ] || fault "lintian found errors or warnings (exit $rc)"

[ "$fail" -eq 0 ] && echo "package: $(basename "$deb") checked, lintian clean of errors and warnings"
exit "$fail"
