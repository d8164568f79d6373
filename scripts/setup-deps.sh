#!/bin/sh
# setup-deps.sh [bench]: install what the build and tests need on Debian 12,
# and nothing when it is all there already. "bench" adds the peer decoders the
# benchmarks compare against. The GStreamer base plugins of both bitnesses are
# for Wine's Media Foundation, whose audio renderer converts with them;
# clang-format and clang-tidy (version 14, pinned: another version formats and
# checks differently) for the checks of the native build.
set -e
pkgs="cmake make g++ clang clang-format-14 clang-tidy-14 libclang-rt-14-dev libgtest-dev googletest libgmock-dev libbenchmark-dev
      libspandsp-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
      binutils-mingw-w64-x86-64 wine wine64 wine32:i386 pulseaudio pulseaudio-utils
      nsis zip dpkg-dev man-db bsdextrautils
      gstreamer1.0-plugins-base gstreamer1.0-plugins-base:i386"
[ "$1" = bench ] && pkgs="$pkgs ffmpeg sox valgrind hyperfine"

missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
need_i386=no
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=yes
[ -z "$missing" ] && [ $need_i386 = no ] && exit 0

echo "installing:$missing" >&2
if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
[ $need_i386 = yes ] && $sudo dpkg --add-architecture i386
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
