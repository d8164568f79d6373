#!/bin/sh
# check-imports.sh OBJDUMP BINDIR: every Windows binary of the build imports
# system DLLs only (the compiler runtime is linked in statically).
objdump=$1 dir=$2
# Media Foundation (mfplat, mf, mfreadwrite) is imported by tests only; the
# module binds it at run time.
allowed='^(kernel32|user32|advapi32|shlwapi|ole32|oleaut32|msvcrt|shell32|gdi32|winmm|ntdll|uuid|version|mfplat|mf|mfreadwrite|api-ms-win-.*)\.dll$'
status=0 n=0
for f in "$dir"/*.exe "$dir"/*.dll "$dir"/*.ax; do
  [ -f "$f" ] || continue
  n=$((n + 1))
  for dll in $("$objdump" -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    lower=$(echo "$dll" | tr 'A-Z' 'a-z')
    if ! echo "$lower" | grep -Eq "$allowed"; then
      echo "$(basename "$f") imports $dll" >&2; status=1
    fi
  done
done
[ $n -gt 0 ] || { echo "no binaries in $dir" >&2; exit 1; }
echo "$n binaries checked"
exit $status
