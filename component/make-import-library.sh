#!/bin/sh
# make-import-library.sh NM DLLTOOL ARCHIVE DEF DLLNAME OUTPUT
#
# Import library for client programs of a module that exports the component
# library by the plain names of its .def file. The linker binds each plain
# name to the library's symbol, but on i686 a client compiled against
# hvcomponent.h refers to the __stdcall-decorated name (HVFoo@12). This takes
# each exported name's decoration from the library archive and writes an
# import library whose decorated symbols import the plain names.
set -e
nm=$1 dlltool=$2 archive=$3 def=$4 dll=$5 out=$6
symbols=$("$nm" -g --defined-only "$archive" | awk '$2 == "T" { print $3 }')
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  sed -e 's/;.*//' "$def" | awk 'NF && $1 != "LIBRARY" && $1 != "EXPORTS" { print $1 }' |
    while read -r name; do
      decorated=$(printf '%s\n' "$symbols" | sed -n "s/^_\{0,1\}\($name@[0-9][0-9]*\)\$/\1/p" | head -n 1)
      echo "    ${decorated:-$name}"
    done
} > "$out.def"
"$dlltool" --kill-at --input-def "$out.def" --dllname "$dll" --output-lib "$out"
