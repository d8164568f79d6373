#!/bin/bash
# run-tests.sh [PRESET...]: configure, build and test each preset (all four by
# default). Every preset runs even when an earlier one fails; the exit status
# says whether all passed.
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(native native-asan win32 win64)
jobs=$(nproc)
failed=()
for p in "${presets[@]}"; do
  echo "=== $p ==="
  if ! cmake --preset "$p" >/dev/null || ! cmake --build --preset "$p" -j "$jobs"; then
    failed+=("$p (build)"); continue
  fi
  case $p in
    win*)
      prefix=$PWD/build/$p/wineprefix
      scripts/wine-session start "$prefix"
      ctest --preset "$p" -j "$jobs"; rc=$?
      scripts/wine-session stop "$prefix" ;;
    *)
      ctest --preset "$p" -j "$jobs"; rc=$? ;;
  esac
  [ $rc -eq 0 ] || failed+=("$p")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "all presets passed: ${presets[*]}"
