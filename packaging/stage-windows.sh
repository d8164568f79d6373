#!/bin/sh
# stage-windows.sh STAGE: lays out the Windows release in STAGE from the
# win32 and win64 builds: x86/ and x64/ with QbxSrc.ax, qbx.exe and
# qbxplay.exe each, stripped of their debugging information, README.md and
# LICENSE.txt.
# The setup program and the zip file are made from it.
set -e
cd "$(dirname "$0")/.."
stage=$1
[ -n "$stage" ] || { echo "usage: $0 STAGE" >&2; exit 2; }
rm -rf "$stage"
for kind in x86:win32:i686 x64:win64:x86_64; do
  dir=${kind%%:*} rest=${kind#*:}
  preset=${rest%%:*} arch=${rest#*:}
  mkdir -p "$stage/$dir"
  for f in QbxSrc.ax qbx.exe qbxplay.exe; do
    [ -f "build/$preset/bin/$f" ] || { echo "$0: build/$preset/bin/$f is missing (build the $preset preset)" >&2; exit 1; }
    "$arch-w64-mingw32-strip" -o "$stage/$dir/$f" "build/$preset/bin/$f"
  done
done
cp README.md "$stage/README.md"
cp LICENSE.txt "$stage/LICENSE.txt"
