#!/usr/bin/env bash
# Installs the built tree to a fresh prefix and builds the Debian package;
# each must give the program, the bundled tools and the man page, and the
# installed program must do its job from any directory.
# Arguments: the build directory.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check_tree() {  # prefix
  for f in bin/zelvo libexec/zelvo/command libexec/zelvo/pkzip libexec/zelvo/arj; do
    [ -x "$1/$f" ] || { echo "missing $1/$f"; exit 1; }
  done
  [ -f "$1/share/man/man1/zelvo.1" ] || { echo "missing the man page under $1"; exit 1; }
  # A ZIP archive in a tree of its own, commented by the installed program
  # started from another directory.
  local tree=$work/tree-$RANDOM
  mkdir -p "$tree/dl"
  echo member > "$tree/member.txt"
  (cd "$tree" && zip -q dl/a.zip member.txt)
  printf 'installed comment' > "$tree/cmt.txt"
  (cd / && env -u COMSPEC ZELVO_DRIVES="C=$tree" "$1/bin/zelvo" '/F:C:\CMT.TXT' '(C:\DL)' >/dev/null)
  [ "$(unzip -z "$tree/dl/a.zip" | tail -n +2)" = "installed comment" ] || { echo "not commented via $1"; exit 1; }
  unzip -tqq "$tree/dl/a.zip" >/dev/null
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/*.deb)
dpkg-deb -x "$deb" "$work/extracted"
check_tree "$work/extracted/usr"
echo "install and package: ok"
