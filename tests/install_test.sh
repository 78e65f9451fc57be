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
  # The man page compressed, as Debian keeps it, and whole.
  gzip -t "$1/share/man/man1/zelvo.1.gz" || { echo "missing the gzipped man page under $1"; exit 1; }
  zcat "$1/share/man/man1/zelvo.1.gz" | cmp -s - "$(dirname "$0")/../doc/zelvo.1" || { echo "man page differs"; exit 1; }
  [ -f "$1/share/doc/zelvo/copyright" ] || { echo "missing the copyright file under $1"; exit 1; }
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
# The lintian override is the Debian package's alone.
[ ! -e "$work/prefix/share/lintian" ] || { echo "an install to a prefix wrote a lintian override"; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/*.deb)
dpkg-deb -x "$deb" "$work/extracted"
check_tree "$work/extracted/usr"
[ -f "$work/extracted/usr/share/lintian/overrides/zelvo" ] || { echo "the package lacks its lintian override"; exit 1; }

# The package's fields: section utils, and the dependencies that
# dpkg-shlibdeps finds, zlib1g only where a packaged program links it.
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || { echo "section is not utils"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
links_zlib=no
for f in "$work"/extracted/usr/bin/* "$work"/extracted/usr/libexec/zelvo/*; do
  readelf -d "$f" | grep -q 'NEEDED.*libz\.so' && links_zlib=yes
done
case "$depends" in *zlib1g*) declares_zlib=yes ;; *) declares_zlib=no ;; esac
[ "$links_zlib" = "$declares_zlib" ] || { echo "Depends: $depends, yet a program linking zlib: $links_zlib"; exit 1; }
case "$depends" in *libc6*) ;; *) echo "Depends: $depends lacks libc6"; exit 1 ;; esac
if command -v lintian >/dev/null; then
  report=$(lintian "$deb" 2>&1 | grep '^E: ' || true)
  [ -z "$report" ] || { echo "lintian: $report"; exit 1; }
else
  echo "lintian is not installed: the package's lint is not checked"
fi
echo "install and package: ok"
