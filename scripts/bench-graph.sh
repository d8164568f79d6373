#!/bin/bash
# bench-graph.sh: one hour of 32 kbit/s speech pushed through a real filter
# graph (QbxSrc.ax -> Null Renderer, no clock) by qbxplay, against the decode
# tool writing the same file's WAV, both Windows programs under the same Wine,
# best of RUNS runs each (default 5), taken in turns so that both see the
# same machine. The graph's PCM is also written once through the Sample
# Grabber and compared with the tool's WAV file. Also the peak working set of
# qbxplay for one minute and for one hour of audio: the module's memory must
# not grow with the length of the file.
#
#   WIN_BUILD=build/win32  the Windows build tree to use (win32 preset)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
build=${WIN_BUILD:-build/win32}
work=build/bench-graph
prefix=$PWD/$work/wineprefix
mkdir -p "$work"

echo "== building QbxSrc.ax, qbxplay and qbx (win32 preset, $build)"
cmake --preset win32 -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target QbxSrc qbxplay qbx >/dev/null
bin=$build/bin
winpath() { echo "Z:$(realpath "$1" | sed 's|/|\\|g')"; }
wrun() { WINEPREFIX="$prefix" WINEDEBUG=-all wine "$@"; }

scripts/wine-session start "$prefix"
trap 'scripts/wine-session stop "$prefix"' EXIT
wrun regsvr32 /s "$(winpath "$bin/QbxSrc.ax")"

# --- The recordings: the bundled sample's speech looped to one minute and to
# one hour, 16-bit mono at 8000 Hz, encoded at 32 kbit/s.
make_recording() { # NAME SECONDS
  local samples=$(($2 * 8000)) pcm=$work/speech.pcm
  local bytes=$((2 * samples)) piece
  tail -c +45 samples/speech.wav >"$pcm"
  piece=$(wc -c <"$pcm")
  le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
  {
    printf 'RIFF'; le32 $((bytes + 36)); printf 'WAVEfmt '; le32 16
    printf '\x01\x00\x01\x00'; le32 8000; le32 16000; printf '\x02\x00\x10\x00'
    printf 'data'; le32 $bytes
    for ((i = 0; i < bytes / piece; i++)); do cat "$pcm"; done
    head -c $((bytes % piece)) "$pcm"
  } >"$work/$1.wav"
  wrun "$bin/qbx.exe" encode --bits 4 "$(winpath "$work/$1.wav")" "$(winpath "$work").qbx.tmp" >/dev/null
  mv "$work.qbx.tmp" "$work/$1.qbx"
  rm -f "$pcm" "$work/$1.wav"
}
[ -s "$work/minute.qbx" ] || make_recording minute 60
[ -s "$work/hour.qbx" ] || make_recording hour 3600

# seconds COMMAND...: the wall-clock time of one run.
seconds() {
  local t0 t1
  t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN {print (b == "" || a < b) ? a : b}'; }

hour=$(winpath "$work/hour.qbx")
out=$(winpath "$work")
echo "== one hour of 32 kbit/s speech, best of $runs (whole processes under Wine)"
graph="" decode=""
for ((r = 0; r < runs; r++)); do
  graph=$(min "$(seconds wrun "$bin/qbxplay.exe" "$hour" --discard --quiet)" "$graph")
  decode=$(min "$(seconds wrun "$bin/qbx.exe" decode -o "$out\\decode.wav" "$hour")" "$decode")
done
wrun "$bin/qbxplay.exe" "$hour" -o "$out\\graph.wav" --quiet
if cmp -s "$work/graph.wav" "$work/decode.wav"; then same="the graph's WAV file is identical"; else same="WAV FILES DIFFER"; fi
awk -v g="$graph" -v d="$decode" -v s="$same" 'BEGIN {
  printf "graph into a Null Renderer   %8.3f s\nqbx decode into a WAV file   %8.3f s\nratio                        %8.2f (the aim: at most 1.20)\n%s\n", g, d, g / d, s }'

echo "== peak working set of qbxplay"
for name in minute hour; do
  kib=$(wrun "$bin/qbxplay.exe" "$(winpath "$work/$name.qbx")" -o "$(winpath "$work")\\$name.wav" --quiet --stats |
    awk '/peak_working_set_kib/ {print $2}')
  printf '%-6s %8s KiB\n' "$name" "$kib"
done
rm -f "$work"/*.wav
[ "$same" = "the graph's WAV file is identical" ]
