#!/bin/bash
# run-tests.sh [PRESET...]: configure, build and test each preset (all four by
# default, then the "installer" step). Every preset runs even when an earlier
# one fails; the exit status says whether all passed. "installer" is no CMake
# preset: it builds win32 and win64 and tests the setup program made of both
# (packaging/tests/installer-tests.sh).
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(native native-asan win32 win64 installer)
jobs=$(nproc)
failed=()
for p in "${presets[@]}"; do
  echo "=== $p ==="
  if [ "$p" = installer ]; then
    for w in win32 win64; do
      if ! cmake --preset $w >/dev/null || ! cmake --build --preset $w -j "$jobs" >/dev/null; then
        failed+=("$p (build $w)"); continue 2
      fi
    done
    packaging/tests/installer-tests.sh || failed+=("$p")
    continue
  fi
  if ! cmake --preset "$p" >/dev/null || ! cmake --build --preset "$p" -j "$jobs"; then
    failed+=("$p (build)"); continue
  fi
  case $p in
    win*)
      # Wine plays sound into a private PulseAudio null sink, recorded for
      # the tests that listen.
      prefix=$PWD/build/$p/wineprefix
      sound=$PWD/build/$p/sound
      if ! scripts/sound-session start "$sound"; then
        failed+=("$p (sound device)"); continue
      fi
      export PULSE_SERVER=unix:$sound/socket QBX_SOUND_CAPTURE=$sound/capture.raw
      scripts/wine-session start "$prefix"
      ctest --preset "$p" -j "$jobs"; rc=$?
      scripts/wine-session stop "$prefix"
      scripts/sound-session stop "$sound"
      unset PULSE_SERVER QBX_SOUND_CAPTURE ;;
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
