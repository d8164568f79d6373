#!/bin/bash
# release.sh: builds what a release needs and writes dist/:
#   QbxSrc-VERSION-setup.exe    the Windows setup program (NSIS)
#   QbxSrc-VERSION-windows.zip  both modules, qbx.exe and qbxplay.exe, README, LICENSE
#   qbx_VERSION_ARCH.deb        the qbx tool and its man page for Debian
#   SHA256SUMS                  of the three
# VERSION is the project version of the top CMakeLists.txt.
set -e
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
for p in win32 win64; do
  cmake --preset $p >/dev/null
  cmake --build --preset $p -j "$jobs" --target QbxSrc qbx qbxplay >/dev/null
done
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target qbx qbx_man_page >/dev/null
version=$(sed -n 's/^#define QBX_VERSION "\(.*\)"$/\1/p' build/native/generated/qbx_version.h)
[ -n "$version" ] || { echo "$0: no project version in build/native" >&2; exit 1; }

work=$root/build/release
rm -rf "$work" dist
mkdir -p "$work" dist
packaging/stage-windows.sh "$work/stage"
packaging/build-setup.sh "$work/stage" "$version" "dist/QbxSrc-$version-setup.exe" lzma

zipdir=QbxSrc-$version-windows
cp -r "$work/stage" "$work/$zipdir"
(cd "$work" && zip -q -r -X "$root/dist/$zipdir.zip" "$zipdir")

(cd build/native && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
cp "$work"/deb/qbx_"$version"_*.deb dist/

(cd dist && sha256sum -- *.exe *.zip *.deb >SHA256SUMS)
ls -l dist
