#!/bin/sh
# build-setup.sh STAGE VERSION OUTFILE [COMPRESSOR]: the setup program of the
# files in STAGE (stage-windows.sh), for VERSION, with makensis. COMPRESSOR
# is lzma (the default, for the release), zlib, bzip2 or none (for tests).
set -e
here=$(cd "$(dirname "$0")" && pwd)
stage=$1 version=$2 out=$3 compressor=${4:-lzma}
[ -n "$out" ] || { echo "usage: $0 STAGE VERSION OUTFILE [COMPRESSOR]" >&2; exit 2; }
case $out in /*) ;; *) out=$PWD/$out ;; esac
case $stage in /*) ;; *) stage=$PWD/$stage ;; esac
mkdir -p "$(dirname "$out")"
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out" -DCOMPRESSOR="$compressor" \
  "$here/QbxSrc.nsi"
