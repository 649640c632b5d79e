#!/bin/sh
# make uninstall: removes what `make install` put under PREFIX, file by file,
# as the build tree's install rules name them (installed once more into a
# scratch directory to list them), and then the module's own directories
# when they are left empty. Nothing else under PREFIX is touched.
#   tools/uninstall.sh BUILD_TREE PREFIX
set -e
tree=$1
prefix=$2
[ -n "$tree" ] && [ -n "$prefix" ] || { echo "usage: tools/uninstall.sh BUILD_TREE PREFIX" >&2; exit 2; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$tree" --prefix "$stage" >/dev/null
removed=0
for file in $(cd "$stage" && find . -type f | sed 's|^\./||' | sort); do
  if [ -e "$prefix/$file" ] || [ -L "$prefix/$file" ]; then
    rm -f "$prefix/$file"
    echo "removed $prefix/$file"
    removed=$((removed + 1))
  fi
done
for dir in share/games/deedcroft/web share/games/deedcroft share/doc/deedcroft/examples share/doc/deedcroft; do
  [ -d "$prefix/$dir" ] && rmdir "$prefix/$dir" 2>/dev/null || true
done
echo "$removed files removed from $prefix"
