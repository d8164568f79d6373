#!/bin/bash
# demo.sh: shows the bundled sample recording at work. Each section below
# builds what it needs and leaves its results in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
sample=samples/speech.qbx
out=build/demo
mkdir -p "$out"

# --- The qbx tool (Linux): inspect the sample and decode it to a WAV file.
echo "== building the qbx tool (native preset)"
cmake --preset native >/dev/null
cmake --build --preset native --target qbx -j "$(nproc)" >/dev/null
qbx=build/native/bin/qbx
echo "== qbx info $sample"
"$qbx" info "$sample"
echo "== qbx decode -o $out/speech.wav $sample"
"$qbx" decode -o "$out/speech.wav" "$sample"
echo "wrote $out/speech.wav ($(wc -c <"$out/speech.wav") bytes of 16-bit PCM WAV)"

# --- The source filter (Windows, under Wine): QbxSrc.ax registered with
# regsvr32 in a private prefix, the sample played through a real filter
# graph by qbxplay into a WAV file, and that WAV's PCM compared with what the
# native qbx decode wrote above.
win_build=${WIN_BUILD:-build/win32}
prefix=$PWD/$out/wineprefix
winpath() { echo "Z:$(realpath "$1" | sed 's|/|\\|g')"; }
wrun() { WINEPREFIX="$prefix" WINEDEBUG=-all wine "$@"; }
# The PCM of a canonical 44-byte-header WAV file: its data chunk's body.
pcm_of() {
  [ "$(head -c 40 "$1" | tail -c 4)" = data ] || { echo "$1: no canonical data chunk" >&2; return 1; }
  tail -c +45 "$1"
}
# same_pcm_as_decode WAV WHO: WAV (made by WHO) holds the PCM of qbx decode's
# speech.wav, bit for bit, or the demo stops.
same_pcm_as_decode() {
  if cmp -s <(pcm_of "$1") <(pcm_of "$out/speech.wav"); then
    echo "same PCM: $2 and qbx decode both give $(pcm_of "$out/speech.wav" | wc -c) bytes, bit for bit"
  else
    echo "the PCM from $2 differs from qbx decode's" >&2
    exit 1
  fi
}
echo "== building QbxSrc.ax, qbxplay.exe and qbxmfread.exe (win32 preset)"
cmake --preset win32 -B "$win_build" >/dev/null
cmake --build "$win_build" --target QbxSrc qbxplay qbxmfread -j "$(nproc)" >/dev/null
scripts/wine-session start "$prefix"
trap 'scripts/wine-session stop "$prefix"' EXIT
echo "== regsvr32 /s QbxSrc.ax (private Wine prefix $out/wineprefix)"
wrun regsvr32 /s "$(winpath "$win_build/bin/QbxSrc.ax")"
echo "== qbxplay $sample -o $out/speech-graph.wav"
wrun "$win_build/bin/qbxplay.exe" "$(winpath "$sample")" -o "$(winpath "$out")\\speech-graph.wav"
same_pcm_as_decode "$out/speech-graph.wav" "the filter graph"

# --- The Media Foundation source (Windows, under Wine): the same registered
# module read through the platform's source reader, as current Windows
# players read it, by qbxmfread into a WAV file, compared the same way.
echo "== qbxmfread $sample -o $out/speech-mf.wav (Media Foundation source reader)"
wrun "$win_build/bin/qbxmfread.exe" "$(winpath "$sample")" -o "$(winpath "$out")\\speech-mf.wav"
same_pcm_as_decode "$out/speech-mf.wav" "the Media Foundation source reader"
