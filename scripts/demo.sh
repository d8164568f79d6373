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
