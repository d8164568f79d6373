#!/bin/bash
# bench.sh: the micro-benchmarks of the native build, then a whole-process
# comparison: one hour of 32 kbit/s speech decoded to a WAV file by qbx and by
# the peer decoders that are installed (FFmpeg, SoX, spandsp), best of RUNS
# runs each (default 5), timed with hyperfine when it is there.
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
"$bin/qbx" encode --bits 4 "$work/hour.wav" "$work/hour.qbx"
offset=$("$bin/qbx" info "$work/hour.qbx" | awk '/voice data/ {print $NF}')
# The same code words without the QBX header, raw and as a Sun audio file
# (encoding 23: 4-bit G.721 ADPCM), for the peers.
tail -c +$((offset + 1)) "$work/hour.qbx" >"$work/hour.g726"
{ printf '.snd'; be32 28; be32 "$(wc -c <"$work/hour.g726")"; be32 23; be32 8000; be32 1; be32 0
  cat "$work/hour.g726"; } >"$work/hour.au"
rm -f "$work/speech.pcm" "$work/hour.wav"

# --- The decoders, each writing a 16-bit PCM WAV file.
names=(qbx)
commands=("$bin/qbx decode -o $work/out-qbx.wav $work/hour.qbx")
if command -v ffmpeg >/dev/null; then
  names+=(ffmpeg)
  commands+=("ffmpeg -nostdin -hide_banner -loglevel error -y -f g726le -code_size 4 -sample_rate 8000 -i $work/hour.g726 -fflags +bitexact -flags:a +bitexact $work/out-ffmpeg.wav")
fi
if command -v sox >/dev/null; then
  names+=(sox)
  commands+=("sox $work/hour.au $work/out-sox.wav")
fi
if [ -x "$bin/spandsp_decode" ]; then
  names+=(spandsp)
  commands+=("$bin/spandsp_decode 4 $work/hour.g726 $work/out-spandsp.wav")
fi

# best_of COMMAND: the shortest wall-clock time of $runs runs, in seconds.
best_of() {
  if command -v hyperfine >/dev/null; then
    hyperfine -N --style none --warmup 1 --runs "$runs" --export-csv "$work/run.csv" "$1" >/dev/null
    awk -F, 'NR == 2 {print $7}' "$work/run.csv"
  else
    local best="" t0 t1 t
    for ((r = 0; r < runs; r++)); do
      t0=$(date +%s.%N); $1; t1=$(date +%s.%N)
      t=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
      if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$t; fi
    done
    echo "$best"
  fi
}

echo "== decoding one hour of 32 kbit/s speech ($samples samples), best of $runs"
printf '%-10s %10s %12s %10s  %s\n' decoder seconds ns/sample "vs qbx" "PCM vs qbx"
times=()
for i in "${!names[@]}"; do
  rm -f "$work/out-${names[$i]}.wav"
  t=$(best_of "${commands[$i]}" 2>"$work/run.err") || t=failed
  times+=("$t")
done
[ "${times[0]}" != failed ] || { cat "$work/run.err" >&2; echo "qbx decode failed" >&2; exit 1; }
reference="$work/out-qbx.wav"
for i in "${!names[@]}"; do
  name=${names[$i]}
  out="$work/out-$name.wav"
  if [ "${times[$i]}" = failed ] || [ ! -s "$out" ]; then
    printf '%-10s %10s\n' "$name" failed
    times[$i]=failed
    continue
  elif [ "$name" = qbx ]; then
    same="-"
  elif cmp -s <(tail -c $pcm_bytes "$out") <(tail -c $pcm_bytes "$reference"); then
    same="bit-exact"
  else
    diff=$({ cmp -l <(tail -c $pcm_bytes "$out") <(tail -c $pcm_bytes "$reference") || true; } | wc -l)
    same="differs in $diff of $pcm_bytes bytes"
  fi
  awk -v n="$name" -v t="${times[$i]}" -v q="${times[0]}" -v s=$samples -v same="$same" \
    'BEGIN {printf "%-10s %10.3f %12.1f %9.2fx  %s\n", n, t, t * 1e9 / s, t / q, same}'
done

if [ ${#names[@]} -gt 1 ]; then
  fastest=1
  for ((i = 2; i < ${#names[@]}; i++)); do
    [ "${times[$i]}" != failed ] || continue
    [ "${times[$fastest]}" != failed ] || { fastest=$i; continue; }
    awk -v a="${times[$i]}" -v b="${times[$fastest]}" 'BEGIN {exit !(a < b)}' && fastest=$i
  done
  [ "${times[$fastest]}" != failed ] && awk -v p="${names[$fastest]}" -v t="${times[$fastest]}" -v q="${times[0]}" \
    'BEGIN {printf "qbx decode takes %.2fx less time than the fastest peer (%s); the aim is 2x or more\n", t / q, p}'
fi
rm -f "$work"/out-*.wav "$work/run.csv" "$work/run.err"

# --- The filter: one hour through a real DirectShow graph under Wine, against
# the Windows decode tool on the same file.
echo
scripts/bench-graph.sh
