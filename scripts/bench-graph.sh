#!/bin/bash
# bench-graph.sh: one hour of 32 kbit/s speech pushed through a real filter
# graph (QbxSrc.ax -> Null Renderer, no clock) by qbxplay, against the decode
# tool writing the same file's WAV and against the pattern source of
# bench/graph (the same framework and buffer plan, 16 buffers of half a
# second, filled without decoding): what the platform and the framework cost
# for the buffers alone. All are Windows programs under the same Wine, best
# of RUNS runs each (default 5), taken in turns so that all see the same
# machine. The goal: the hour through QbxSrc.ax takes at most the pattern
# source's time plus 1.1 times the decode tool's. The per-buffer cost is
# the pattern source's hour less its minute over the buffers between them.
# The graph's PCM is also written once through the Sample Grabber and
# compared with the tool's WAV file, and the pattern source must have agreed
# the same allocator and delivered as many bytes. Also the peak working set
# of qbxplay for one minute and for one hour of audio: the module's memory
# must not grow with the length of the file.
#
#   WIN_BUILD=build/win32  the Windows build tree to use (win32 preset)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
build=${WIN_BUILD:-build/win32}
work=build/bench-graph
prefix=$PWD/$work/wineprefix
mkdir -p "$work"

echo "== building QbxSrc.ax, qbxplay, qbx and the pattern source (win32 preset, $build)"
cmake --preset win32 -B "$build" -DQBX_BENCH_GRAPH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target QbxSrc qbxplay qbx graph_push bench_pattern_source >/dev/null
bin=$build/bin
winpath() { echo "Z:$(realpath "$1" | sed 's|/|\\|g')"; }
wrun() { WINEPREFIX="$prefix" WINEDEBUG=-all wine "$@"; }

scripts/wine-session start "$prefix"
trap 'rm -f "$work"/*.wav "$work"/*.txt "$work/run.err" "$work/failed"; scripts/wine-session stop "$prefix"' EXIT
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

# seconds COMMAND...: the wall-clock time of one run. A run that fails is
# marked, and the script stops after the round: a failure is no time.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  if ! "$@" >/dev/null 2>"$work/run.err"; then
    { echo "failed: $*"; cat "$work/run.err"; } >>"$work/failed"
  fi
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
}
field() { awk -v k="$1" '$1 == k {print $2}' "$2" | tr -d '\r'; }  # the C runtime's text mode

hour=$(winpath "$work/hour.qbx")
minute=$(winpath "$work/minute.qbx")
out=$(winpath "$work")
echo "== one hour of 32 kbit/s speech, best of $runs in turns (whole processes under Wine)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
# Each round runs every job once; a line of times per round, in this order:
# qbxplay (QbxSrc.ax), the pattern source's hour, qbx.exe decode, QbxSrc.ax
# in graph_push, the pattern source's minute, a wineserver round trip (a
# semaphore released and waited for, in microseconds) and the start-up of a
# Windows program that does nothing (qbx.exe --version).
: >"$work/rounds.txt"
for ((r = 0; r < runs; r++)); do
  g=$(seconds wrun "$bin/qbxplay.exe" "$hour" --discard --quiet)
  p=$(seconds wrun "$bin/graph_push.exe" pattern "$hour")
  d=$(seconds wrun "$bin/qbx.exe" decode -o "$out\\decode.wav" "$hour")
  h=$(seconds wrun "$bin/graph_push.exe" qbxsrc "$hour")
  m=$(seconds wrun "$bin/graph_push.exe" pattern "$minute")
  v=$(seconds wrun "$bin/qbx.exe" --version)
  wrun "$bin/graph_push.exe" roundtrip >"$work/roundtrip.txt" || echo "failed: graph_push roundtrip" >>"$work/failed"
  [ ! -e "$work/failed" ] || { cat "$work/failed" >&2; exit 1; }
  echo "$g $p $d $h $m $(field roundtrip_us "$work/roundtrip.txt") $v" >>"$work/rounds.txt"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
wrun "$bin/qbxplay.exe" "$hour" -o "$out\\graph.wav" --quiet
if cmp -s "$work/graph.wav" "$work/decode.wav"; then same="the graph's WAV file is identical"; else same="WAV FILES DIFFER"; fi

# The pattern source's premises, checked on its own output: the allocator
# QbxSrc.ax agreed, the PCM bytes of the same hour and its last stamp. The
# split run times GetBuffer, the fill and Receive inside the source, once.
wrun "$bin/graph_push.exe" qbxsrc "$hour" >"$work/qbxsrc.txt"
wrun "$bin/graph_push.exe" pattern "$hour" --split >"$work/pattern.txt"
wrun "$bin/graph_push.exe" pattern "$minute" >"$work/pattern-minute.txt"
wrun "$bin/graph_push.exe" roundtrip >"$work/roundtrip.txt"
plan=$(grep '^allocator' "$work/qbxsrc.txt" | tr -d '\r')
pattern_plan=$(grep '^allocator' "$work/pattern.txt" | tr -d '\r')
pcm_bytes=$(($(wc -c <"$work/graph.wav") - 44))
premise="the pattern source agreed the same allocator and delivered the same bytes"
if [ "$pattern_plan" != "$plan" ] || [ "$(field bytes "$work/pattern.txt")" != "$pcm_bytes" ] ||
  [ "$(field last_stop "$work/pattern.txt")" != "$(field duration "$work/qbxsrc.txt")" ]; then
  premise="THE PATTERN SOURCE DIFFERS FROM QBXSRC.AX: $pattern_plan, $(field bytes "$work/pattern.txt") bytes (QbxSrc.ax: $plan, $pcm_bytes bytes)"
fi

awk -v n="$(field buffers "$work/pattern.txt")" -v nm="$(field buffers "$work/pattern-minute.txt")" \
  -v plan="$pattern_plan" -v inside="$(grep '^per_buffer_us' "$work/pattern.txt" | tr -d '\r' | cut -d' ' -f2-)" \
  -v rt="$(field roundtrip_us "$work/roundtrip.txt")" -v same="$same" -v premise="$premise" '
  function best(c,   i, b) { b = t[1, c]; for (i = 2; i <= rounds; i++) if (t[i, c] < b) b = t[i, c]; return b }
  function median(c,   i, j, v, k, x) {
    for (i = 1; i <= rounds; i++) v[i] = t[i, c]
    for (i = 2; i <= rounds; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
    k = int((rounds + 1) / 2); return rounds % 2 ? v[k] : (v[k] + v[k + 1]) / 2 }
  { rounds++; for (c = 1; c <= 7; c++) t[rounds, c] = $c
    # The goal in each round, on that round'"'"'s own times.
    if ($1 <= $2 + 1.1 * $3) paired_g++
    if ($4 <= $2 + 1.1 * $3) paired_h++ }
  END {
    g = best(1); p = best(2); d = best(3); h = best(4); pm = best(5)
    per = (p - pm) / (n - nm); perm = (median(2) - median(5)) / (n - nm); bound = p + 1.1 * d
    printf "%-44s %8s %8s\n", "(whole processes, seconds)", "best", "median"
    printf "%-44s %8.3f %8.3f\n", "QbxSrc.ax into a Null Renderer (qbxplay)", g, median(1)
    printf "%-44s %8.3f %8.3f\n", "QbxSrc.ax into a Null Renderer (graph_push)", h, median(4)
    printf "%-44s %8.3f %8.3f  %d buffers, %s\n", "pattern source, the same hour", p, median(2), n, plan
    printf "%-44s %8.3f %8.3f  %d buffers\n", "pattern source, one minute", pm, median(5), nm
    printf "%-44s %8.3f %8.3f\n", "qbx decode into a WAV file", d, median(3)
    printf "%-44s %8.3f %8.3f\n", "start-up alone (qbx.exe --version)", best(7), median(7)
    printf "%-44s %8.2f %8.2f\n", "ratio qbxplay / qbx decode", g / d, median(1) / median(3)
    printf "%-44s %8.3f %8.3f  (qbxplay less the pattern source)\n", "the filter\047s own work in the graph", g - p,
           median(1) - median(2)
    printf "%-44s %8.3f %8.3f  (qbx decode less start-up)\n", "qbx.exe\047s decode of the hour", d - best(7),
           median(3) - median(7)
    printf "%-44s %8.1f %8.1f  (hour less minute over %d buffers)\n", "per buffer, platform and framework (us)",
           per * 1e6, perm * 1e6, n - nm
    printf "%-44s %8.1f %8.1f\n", "a semaphore released and waited for (us)", best(6), median(6)
    printf "split run, us a buffer inside the source: %s (a semaphore round trip then: %s us)\n", inside, rt
    printf "buffers in the pattern source%ss best hour: %d x %.1f us = %.3f s of %.3f s (%.0f%%);" \
           " in QbxSrc.ax%ss: %.0f%% of %.3f s\n", "\047", n, per * 1e6, per * n, p, 100 * per * n / p, "\047",
           100 * per * n / g, g
    printf "%s\n%s\n", same, premise
    printf "\n| job | this project | bound: pattern source + 1.1 x qbx.exe decode | goal | rounds met |\n"
    printf "|---|---|---|---|---|\n"
    printf "| graph push under Wine, qbxplay | %.3f s | %.3f + 1.1 x %.3f = %.3f s | %s | %d of %d |\n",
           g, p, d, bound, g <= bound ? "met" : "not met", paired_g, rounds
    printf "| graph push under Wine, graph_push | %.3f s | %.3f + 1.1 x %.3f = %.3f s | %s | %d of %d |\n",
           h, p, d, bound, h <= bound ? "met" : "not met", paired_h, rounds
  }' "$work/rounds.txt"

echo "== peak working set of qbxplay"
for name in minute hour; do
  kib=$(wrun "$bin/qbxplay.exe" "$(winpath "$work/$name.qbx")" -o "$(winpath "$work")\\$name.wav" --quiet --stats |
    awk '/peak_working_set_kib/ {print $2}')
  printf '%-6s %8s KiB\n' "$name" "$kib"
done
[ "$same" = "the graph's WAV file is identical" ] && [[ $premise != THE* ]]
