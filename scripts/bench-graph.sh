#!/bin/bash
# bench-graph.sh: one hour of 32 kbit/s speech pushed through a real filter
# graph (QbxSrc.ax -> Null Renderer, no clock) by qbxplay, against the decode
# tool writing the same file's WAV and against the pattern source of
# bench/graph (the same framework and buffer plan, 16 buffers of half a
# second, filled without decoding): what the platform and the framework cost
# for the buffers alone. All are Windows programs under the same Wine, RUNS
# rounds (default 5) in which every job runs once, in turns, so that all see
# the same machine; each job's best and median are reported.
#
# The goal: the hour through QbxSrc.ax takes at most the pattern source's
# time plus 1.1 times the decode tool's, checked on the best times and in
# each round on that round's own. The per-buffer cost is the pattern
# source's hour less its minute over the buffers between them.
#
# Each buffer costs two wineserver round trips (the allocator's semaphore,
# waited for in GetBuffer and released with the sample), and a round trip
# costs far more when the kernel wakes the server on another processor than
# on the same one. So the rounds run twice: with free scheduling, and with
# the wineserver and every process on one processor (BENCH_GRAPH_CPU,
# default the last one; "none" leaves that pass out).
#
# Checked as well: the graph's PCM, written once through the Sample Grabber,
# against the tool's WAV file; the pattern source's allocator, byte count and
# last stamp against QbxSrc.ax's; and the peak working set of qbxplay for one
# minute and for one hour of audio (the module's memory must not grow with
# the length of the file).
#
#   WIN_BUILD=build/win32  the Windows build tree to use (win32 preset)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
build=${WIN_BUILD:-build/win32}
cpu=${BENCH_GRAPH_CPU:-$(($(nproc) - 1))}
work=build/bench-graph
prefix=$PWD/$work/wineprefix
mkdir -p "$work"

echo "== building QbxSrc.ax, qbxplay, qbx and the pattern source (win32 preset, $build)"
cmake --preset win32 -B "$build" -DQBX_BENCH_GRAPH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target QbxSrc qbxplay qbx graph_push bench_pattern_source >/dev/null
bin=$build/bin
winpath() { echo "Z:$(realpath "$1" | sed 's|/|\\|g')"; }
pin=()  # the affinity of the current pass: empty, or taskset and its processor
wrun() { WINEPREFIX="$prefix" WINEDEBUG=-all "${pin[@]}" wine "$@"; }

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

# pass NAME: RUNS rounds, each running every job once, one line of times a
# round in rounds-NAME.txt, in this order: qbxplay (QbxSrc.ax), the pattern
# source's hour, qbx.exe decode, QbxSrc.ax in graph_push, the pattern
# source's minute, a wineserver round trip (a semaphore released and waited
# for, in microseconds) and the start-up of a Windows program that does
# nothing (qbx.exe --version). Then the split runs of the pattern source,
# as it is and decoding as the filter does, in split-NAME.txt and
# decode-NAME.txt, with a round trip beside them.
pass() {
  local name=$1 g p d h m v
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >"$work/load-$name.txt"
  : >"$work/rounds-$name.txt"
  for ((r = 0; r < runs; r++)); do
    g=$(seconds wrun "$bin/qbxplay.exe" "$hour" --discard --quiet)
    p=$(seconds wrun "$bin/graph_push.exe" pattern "$hour")
    d=$(seconds wrun "$bin/qbx.exe" decode -o "$out\\decode.wav" "$hour")
    h=$(seconds wrun "$bin/graph_push.exe" qbxsrc "$hour")
    m=$(seconds wrun "$bin/graph_push.exe" pattern "$minute")
    v=$(seconds wrun "$bin/qbx.exe" --version)
    wrun "$bin/graph_push.exe" roundtrip >"$work/roundtrip.txt" || echo "failed: graph_push roundtrip" >>"$work/failed"
    [ ! -e "$work/failed" ] || { cat "$work/failed" >&2; exit 1; }
    echo "$g $p $d $h $m $(field roundtrip_us "$work/roundtrip.txt") $v" >>"$work/rounds-$name.txt"
  done
  wrun "$bin/graph_push.exe" pattern "$hour" --split >"$work/split-$name.txt"
  wrun "$bin/graph_push.exe" pattern "$hour" --split --decode >"$work/decode-$name.txt"
  wrun "$bin/graph_push.exe" roundtrip >>"$work/split-$name.txt"
  echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/load-$name.txt"
}

echo "== one hour of 32 kbit/s speech, $runs rounds in turns (whole processes under Wine, $(nproc) processors)"
pass free

# The graph's PCM, and the pattern source's premises: the allocator that
# QbxSrc.ax agreed, the PCM bytes of the same hour and its last stamp.
wrun "$bin/qbxplay.exe" "$hour" -o "$out\\graph.wav" --quiet
if cmp -s "$work/graph.wav" "$work/decode.wav"; then same="the graph's WAV file is identical"; else same="WAV FILES DIFFER"; fi
wrun "$bin/graph_push.exe" qbxsrc "$hour" >"$work/qbxsrc.txt"
wrun "$bin/graph_push.exe" pattern "$hour" >"$work/pattern.txt"
wrun "$bin/graph_push.exe" pattern "$minute" >"$work/pattern-minute.txt"
plan=$(grep '^allocator' "$work/qbxsrc.txt" | tr -d '\r')
pattern_plan=$(grep '^allocator' "$work/pattern.txt" | tr -d '\r')
pcm_bytes=$(($(wc -c <"$work/graph.wav") - 44))
buffers=$(field buffers "$work/pattern.txt")
buffers_minute=$(field buffers "$work/pattern-minute.txt")
premise="the pattern source agreed the same allocator and delivered the same bytes and stamps"
if [ "$pattern_plan" != "$plan" ] || [ "$(field bytes "$work/pattern.txt")" != "$pcm_bytes" ] ||
  [ "$(field last_stop "$work/pattern.txt")" != "$(field duration "$work/qbxsrc.txt")" ]; then
  premise="THE PATTERN SOURCE DIFFERS FROM QBXSRC.AX: $pattern_plan, $(field bytes "$work/pattern.txt") bytes, last stop $(field last_stop "$work/pattern.txt") (QbxSrc.ax: $plan, $pcm_bytes bytes, duration $(field duration "$work/qbxsrc.txt"))"
fi

echo "== peak working set of qbxplay"
for name in minute hour; do
  kib=$(wrun "$bin/qbxplay.exe" "$(winpath "$work/$name.qbx")" -o "$(winpath "$work")\\$name.wav" --quiet --stats |
    awk '/peak_working_set_kib/ {print $2}')
  printf '%-6s %8s KiB\n' "$name" "$kib"
done

passes=(free)
if [ "$cpu" != none ]; then
  scripts/wine-session stop "$prefix"
  pin=(taskset -c "$cpu")
  "${pin[@]}" scripts/wine-session start "$prefix"
  pass one
  passes+=(one)
fi

# report NAME LABEL: the figures of a pass; its row of the goals goes to
# goals.txt.
report() {
  local name=$1 label=$2
  echo
  echo "-- $label"
  cat "$work/load-$name.txt"
  awk -v n="$buffers" -v nm="$buffers_minute" -v plan="$pattern_plan" -v label="$label" -v goals="$work/goals.txt" \
    -v inside="$(grep '^per_buffer_us' "$work/split-$name.txt" | tr -d '\r' | cut -d' ' -f2-)" \
    -v decoding="$(grep '^per_buffer_us' "$work/decode-$name.txt" | tr -d '\r' | cut -d' ' -f2-)" \
    -v rt="$(field roundtrip_us "$work/split-$name.txt")" '
  function best(c,   i, b) { b = t[1, c]; for (i = 2; i <= rounds; i++) if (t[i, c] < b) b = t[i, c]; return b }
  function median(c,   i, j, v, k, x) {
    for (i = 1; i <= rounds; i++) v[i] = t[i, c]
    for (i = 2; i <= rounds; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
    k = int((rounds + 1) / 2); return rounds % 2 ? v[k] : (v[k] + v[k + 1]) / 2 }
  { rounds++; for (c = 1; c <= 7; c++) t[rounds, c] = $c
    if ($1 <= $2 + 1.1 * $3) paired++ }  # the goal on the round'"'"'s own times
  END {
    g = best(1); p = best(2); d = best(3); pm = best(5)
    per = (p - pm) / (n - nm); perm = (median(2) - median(5)) / (n - nm); bound = p + 1.1 * d
    printf "%-46s %8s %8s\n", "(whole processes, seconds)", "best", "median"
    printf "%-46s %8.3f %8.3f\n", "QbxSrc.ax into a Null Renderer (qbxplay)", g, median(1)
    printf "%-46s %8.3f %8.3f\n", "QbxSrc.ax into a Null Renderer (graph_push)", best(4), median(4)
    printf "%-46s %8.3f %8.3f  %d buffers, %s\n", "pattern source, the same hour", p, median(2), n, plan
    printf "%-46s %8.3f %8.3f  %d buffers\n", "pattern source, one minute", pm, median(5), nm
    printf "%-46s %8.3f %8.3f\n", "qbx decode into a WAV file", d, median(3)
    printf "%-46s %8.3f %8.3f\n", "start-up alone (qbx.exe --version)", best(7), median(7)
    printf "%-46s %8.2f %8.2f\n", "ratio qbxplay / qbx decode", g / d, median(1) / median(3)
    printf "%-46s %8.1f %8.1f  (hour less minute over %d buffers)\n", "per buffer, platform and framework (us)",
           per * 1e6, perm * 1e6, n - nm
    printf "%-46s %8.1f %8.1f\n", "a semaphore released and waited for (us)", best(6), median(6)
    printf "the buffers of the best pattern hour: %d x %.1f us = %.3f s, %.0f%% of it and %.0f%% of the best QbxSrc.ax hour\n",
           n, per * 1e6, per * n, 100 * per * n / p, 100 * per * n / g
    printf "us a buffer inside the pattern source: %s (a round trip then: %s us)\n", inside, rt
    split(decoding, f, " ")
    printf "the same decoding as the filter does: %s\n", decoding
    printf "the filter%ss decode in the graph: %d x %.1f us = %.3f s; qbx.exe%ss, less start-up: %.3f s\n",
           "\047", n, f[4], n * f[4] * 1e-6, "\047", d - best(7)
    printf "| graph push under Wine, qbxplay | %s | %.3f s | %.3f + 1.1 x %.3f = %.3f s | %s | %d of %d |\n",
           label, g, p, d, bound, g <= bound ? "met" : "not met", paired, rounds >>goals
  }' "$work/rounds-$name.txt"
}
: >"$work/goals.txt"
report free "free scheduling"
[ "${#passes[@]}" -lt 2 ] || report one "the wineserver and every process on processor $cpu"
echo
echo "$same"
echo "$premise"
echo
echo "| job | scheduling | this project, best | bound: pattern source + 1.1 x qbx.exe decode, best | goal | rounds met |"
echo "|---|---|---|---|---|---|"
cat "$work/goals.txt"
[ "$same" = "the graph's WAV file is identical" ] && [[ $premise != THE* ]]
