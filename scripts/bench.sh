#!/bin/bash
# bench.sh: the micro-benchmarks of the native build, then the whole-process
# comparison with the peer coders that are installed (FFmpeg, SoX, spandsp):
# one hour of speech at 24, 32 and 40 kbit/s, decoded to 16-bit PCM and
# encoded from it. The runs are paired: each of RUNS rounds (default 5) runs
# every command once, in turn, and each command keeps its shortest time, so
# that a change in the machine's load touches every command alike. Last, one
# hour through a real graph under Wine (scripts/bench-graph.sh; BENCH_GRAPH=0
# leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
bin=build/native/bin
work=build/bench
mkdir -p "$work"

echo "== building the native preset"
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" >/dev/null

echo "== micro-benchmarks"
for b in "$bin"/bench_* "$bin"/*_bench; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "-- $(basename "$b")"
  "$b"
done

# --- One hour of speech: the bundled sample looped, 16-bit mono at 8000 Hz.
samples=$((3600 * 8000))
pcm_bytes=$((2 * samples))
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
{
  printf 'RIFF'; le32 $((pcm_bytes + 36)); printf 'WAVEfmt '; le32 16
  printf '\x01\x00\x01\x00'; le32 8000; le32 16000; printf '\x02\x00\x10\x00'
  printf 'data'; le32 $pcm_bytes
} >"$work/hour.wav"
tail -c +45 samples/speech.wav >"$work/speech.pcm"
piece=$(wc -c <"$work/speech.pcm")
for ((i = 0; i < pcm_bytes / piece; i++)); do cat "$work/speech.pcm"; done >>"$work/hour.wav"
head -c $((pcm_bytes % piece)) "$work/speech.pcm" >>"$work/hour.wav"
tail -c +45 "$work/hour.wav" >"$work/hour.pcm"  # the samples alone, for qbx g726
rm -f "$work/speech.pcm"
# For each rate: the QBX file, the same code words raw (packed least
# significant bit first) and as a Sun audio file (encodings 25, 23 and 26:
# 3-, 4- and 5-bit ADPCM) for SoX.
for bits in 3 4 5; do
  "$bin/qbx" encode --bits $bits "$work/hour.wav" "$work/hour$bits.qbx"
  offset=$("$bin/qbx" info "$work/hour$bits.qbx" | awk '/voice data/ {print $NF}')
  tail -c +$((offset + 1)) "$work/hour$bits.qbx" >"$work/hour$bits.g726"
  encoding=$((bits == 3 ? 25 : bits == 4 ? 23 : 26))
  { printf '.snd'; be32 28; be32 "$(wc -c <"$work/hour$bits.g726")"; be32 $encoding; be32 8000; be32 1; be32 0
    cat "$work/hour$bits.g726"; } >"$work/hour$bits.au"
done

# --- The jobs. Each line: job kind, bits, name, ours (1) or a peer (0), the
# command, and its output file (compared with spandsp's, the reference that
# the differential tests hold bit-exact to this coder).
jobs=()
add() { jobs+=("$1|$2|$3|$4|$5|$6"); }
have_ffmpeg=$(command -v ffmpeg >/dev/null && echo 1 || echo 0)
have_sox=$(command -v sox >/dev/null && echo 1 || echo 0)
have_spandsp=$([ -x "$bin/spandsp_decode" ] && [ -x "$bin/spandsp_encode" ] && echo 1 || echo 0)
for bits in 3 4 5; do
  o="$work/out$bits"
  add decode $bits "qbx decode" 1 "$bin/qbx decode -o $o-qbx.wav $work/hour$bits.qbx" "$o-qbx.wav"
  add decode $bits "qbx g726 decode" 1 \
    "$bin/qbx g726 decode --bits $bits --law linear --packed $work/hour$bits.g726 $o-g726.pcm" "$o-g726.pcm"
  [ "$have_ffmpeg" = 1 ] && add decode $bits ffmpeg 0 \
    "ffmpeg -nostdin -hide_banner -loglevel error -y -f g726le -code_size $bits -sample_rate 8000 -i $work/hour$bits.g726 -fflags +bitexact -flags:a +bitexact $o-ffmpeg.wav" \
    "$o-ffmpeg.wav"
  [ "$have_sox" = 1 ] && add decode $bits sox 0 "sox $work/hour$bits.au -b 16 $o-sox.wav" "$o-sox.wav"
  [ "$have_spandsp" = 1 ] && add decode $bits spandsp 0 \
    "$bin/spandsp_decode $bits $work/hour$bits.g726 $o-spandsp.wav" "$o-spandsp.wav"

  add encode $bits "qbx g726 encode" 1 \
    "$bin/qbx g726 encode --bits $bits --law linear --packed $work/hour.pcm $o-g726.g726" "$o-g726.g726"
  [ "$have_ffmpeg" = 1 ] && add encode $bits ffmpeg 0 \
    "ffmpeg -nostdin -hide_banner -loglevel error -y -i $work/hour.wav -acodec g726le -code_size $bits -f g726le $o-ffmpeg.g726" \
    "$o-ffmpeg.g726"
  [ "$have_spandsp" = 1 ] && add encode $bits spandsp 0 \
    "$bin/spandsp_encode $bits $work/hour.wav $o-spandsp.g726" "$o-spandsp.g726"
done

# --- Paired runs: round after round, every job once.
echo "== one hour ($samples samples) at each rate, every job once a round, best of $runs rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
best=()
for i in "${!jobs[@]}"; do best+=(""); done
for ((r = 0; r < runs; r++)); do
  for i in "${!jobs[@]}"; do
    IFS='|' read -r kind bits name ours cmd out <<<"${jobs[$i]}"
    t0=$(date +%s%N)
    if ! $cmd >/dev/null 2>"$work/run.err"; then
      echo "$name ($kind, $bits bits) failed:" >&2; cat "$work/run.err" >&2; best[$i]=failed; continue
    fi
    t=$(($(date +%s%N) - t0))
    if [ "${best[$i]}" != failed ] && { [ -z "${best[$i]}" ] || [ "$t" -lt "${best[$i]}" ]; }; then best[$i]=$t; fi
  done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

# Output of a job against spandsp's for the same kind and rate: PCM after
# the WAV header (44 bytes, or none for raw PCM), codes whole.
same_as_reference() {
  local kind=$1 bits=$2 out=$3 ref
  if [ "$kind" = decode ]; then
    ref="$work/out$bits-spandsp.wav"
    [ -s "$ref" ] || { echo "no reference"; return; }
    local skip=45; [[ $out == *.pcm ]] && skip=1
    cmp -s <(tail -c +$skip "$out") <(tail -c +45 "$ref") && echo "bit-exact" || echo "differs"
  else
    ref="$work/out$bits-spandsp.g726"
    [ -s "$ref" ] || { echo "no reference"; return; }
    cmp -s "$out" "$ref" && echo "bit-exact" || echo "differs"
  fi
}

echo
printf '%-7s %-7s %-16s %9s %10s  %s\n' job kbit/s coder seconds ns/sample "output vs spandsp"
for i in "${!jobs[@]}"; do
  IFS='|' read -r kind bits name ours cmd out <<<"${jobs[$i]}"
  if [ "${best[$i]}" = failed ]; then
    printf '%-7s %-7s %-16s %9s\n' "$kind" $((bits * 8)) "$name" failed
    continue
  fi
  awk -v k="$kind" -v b=$((bits * 8)) -v n="$name" -v t="${best[$i]}" -v s=$samples -v same="$(same_as_reference "$kind" "$bits" "$out")" \
    'BEGIN {printf "%-7s %-7s %-16s %9.3f %10.1f  %s\n", k, b, n, t / 1e9, t / s, same}'
done

# The table of the goals: each job of ours against the fastest peer of its
# kind and rate, and the factor it must reach.
echo
echo "| job | kbit/s | this project | fastest peer | ratio | goal |"
echo "|---|---|---|---|---|---|"
met=0 missed=0
for i in "${!jobs[@]}"; do
  IFS='|' read -r kind bits name ours cmd out <<<"${jobs[$i]}"
  [ "$ours" = 1 ] || continue
  peer="" peer_t=""
  for j in "${!jobs[@]}"; do
    IFS='|' read -r k2 b2 n2 o2 c2 f2 <<<"${jobs[$j]}"
    [ "$k2" = "$kind" ] && [ "$b2" = "$bits" ] && [ "$o2" = 0 ] && [ "${best[$j]}" != failed ] || continue
    if [ -z "$peer_t" ] || [ "${best[$j]}" -lt "$peer_t" ]; then peer=$n2; peer_t=${best[$j]}; fi
  done
  goal=$([ "$kind" = decode ] && echo 3 || echo 2)
  if [ "${best[$i]}" = failed ] || [ -z "$peer_t" ]; then
    echo "| $kind, $name | $((bits * 8)) | ${best[$i]:-} | ${peer:-none} | - | ${goal}x |"
    continue
  fi
  line=$(awk -v t="${best[$i]}" -v p="$peer_t" -v g=$goal -v s=$samples -v n="$peer" \
    'BEGIN {r = p / t; printf "%.3f s (%.1f ns/sample) | %s %.3f s | %.2fx | %dx %s", t / 1e9, t / s, n, p / 1e9, r, g, (r >= g ? "met" : "not met")}')
  echo "| $kind, $name | $((bits * 8)) | $line |"
  [[ $line == *"not met" ]] && missed=$((missed + 1)) || met=$((met + 1))
done
# spandsp's encoder has a goal of its own: twice its speed as well.
for bits in 3 4 5; do
  for i in "${!jobs[@]}"; do
    IFS='|' read -r kind b name ours cmd out <<<"${jobs[$i]}"
    [ "$kind" = encode ] && [ "$b" = "$bits" ] && [ "$ours" = 1 ] || continue
    for j in "${!jobs[@]}"; do
      IFS='|' read -r k2 b2 n2 o2 c2 f2 <<<"${jobs[$j]}"
      [ "$k2" = encode ] && [ "$b2" = "$bits" ] && [ "$n2" = spandsp ] && [ "${best[$j]}" != failed ] || continue
      [ "${best[$i]}" != failed ] || continue
      awk -v t="${best[$i]}" -v p="${best[$j]}" -v n="$name" -v b=$((bits * 8)) \
        'BEGIN {r = p / t; printf "| encode, %s | %d | against spandsp %.3f s | | %.2fx | 2x %s |\n", n, b, p / 1e9, r, (r >= 2 ? "met" : "not met")}'
    done
  done
done
echo "goals met: $met, not met: $missed (against the fastest peer)"
rm -f "$work"/out*-* "$work/run.err" "$work"/hour*

# --- The filter: one hour through a real DirectShow graph under Wine, against
# the Windows decode tool on the same file.
if [ "${BENCH_GRAPH:-1}" != 0 ]; then
  echo
  scripts/bench-graph.sh
fi
