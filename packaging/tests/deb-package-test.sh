#!/bin/sh
# deb-package-test.sh BUILD_DIR VERSION WORK: makes the Debian package of qbx
# from the native build, checks its control fields and file list, installs it
# into a throw-away root with dpkg --root, runs the installed qbx --version,
# reads its man page, and removes it again, leaving nothing behind.
set -e
build=$1 version=$2 work=$3
fail() { echo "deb-package-test: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/qbx_"$version"_*.deb 2>/dev/null) || fail "no qbx_${version}_*.deb in $work/out"

[ "$(dpkg-deb -f "$deb" Package)" = qbx ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependency on libc6"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected=$(printf '%s\n' ./usr/bin/qbx ./usr/share/man/man1/qbx.1.gz)
[ "$files" = "$expected" ] || fail "files in the package:
$files"

root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/log"
: >"$root/var/lib/dpkg/status"
not_root=""
[ "$(id -u)" = 0 ] || not_root=--force-not-root
# The throw-away root has none of the libraries: their dependencies are known missing.
dpkg --root="$root" $not_root --force-depends --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
[ -x "$root/usr/bin/qbx" ] || fail "/usr/bin/qbx is not installed"
out=$("$root/usr/bin/qbx" --version) || fail "qbx --version failed"
[ "$out" = "qbx (QbxSrc) $version" ] || fail "qbx --version says '$out'"
page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/qbx.1.gz" 2>/dev/null | col -b)
for word in NAME SYNOPSIS COMMANDS EXAMPLES "qbx info" "qbx decode" "qbx encode" "qbx g726"; do
  echo "$page" | grep -q "$word" || fail "the man page lacks '$word'"
done
dpkg --root="$root" $not_root --log=/dev/null -r qbx >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
left=$(cd "$root" && find . -mindepth 1 -path ./var -prune -o -print)
[ -z "$left" ] || fail "left after dpkg -r: $left"
echo "qbx_${version} package: installs /usr/bin/qbx and qbx.1, removes cleanly"
rm -rf "$work"
