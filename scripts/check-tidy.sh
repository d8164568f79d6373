#!/bin/bash
# check-tidy.sh BUILD_DIR: runs clang-tidy 14 with the checks of the root
# .clang-tidy over every source of a build (its compile_commands.json) and the
# project headers they include, in parallel. Prints each finding once (a
# header's findings come from every source that includes it) and fails on any,
# and when clang-tidy or the compile database is missing. The output of each
# source is kept in BUILD_DIR/clang-tidy/.
build=$(cd "${1:?usage: check-tidy.sh BUILD_DIR}" && pwd) || exit 1
root=$(cd "$(dirname "$0")/.." && pwd)
command -v clang-tidy-14 >/dev/null ||
  { echo "$0: clang-tidy-14 not found (scripts/setup-deps.sh installs it)" >&2; exit 1; }
db=$build/compile_commands.json
[ -f "$db" ] || { echo "$0: no $db" >&2; exit 1; }
mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db" | sort -u)
[ ${#sources[@]} -gt 0 ] || { echo "$0: no sources in $db" >&2; exit 1; }

out=$build/clang-tidy
rm -rf "$out" && mkdir -p "$out" || exit 1
# One job a source: its output in NAME.log, its status in NAME.rc.
printf '%s\n' "${sources[@]}" | xargs -d '\n' -P "$(nproc)" -I{} sh -c '
  log="$1/$(echo "$3" | tr / _)"
  clang-tidy-14 -p "$2" --quiet "$3" >"$log.log" 2>&1
  echo $? >"$log.rc"' sh "$out" "$build" {}

failed=0
for rc in "$out"/*.rc; do
  [ "$(cat "$rc")" = 0 ] && continue
  failed=$((failed + 1))
  log=${rc%.rc}.log
  # A source that fails without a finding (it does not compile, say) shows
  # all it printed.
  grep -Eq ': (error|warning): ' "$log" || cat "$log"
done
checked=$(ls "$out"/*.rc 2>/dev/null | wc -l)
cat "$out"/*.log | grep -E '^/.*: (error|warning|note): ' | awk '!seen[$0]++' | sed "s|^$root/||"
if [ "$checked" -ne ${#sources[@]} ] || [ $failed -ne 0 ]; then
  echo "clang-tidy: $failed of ${#sources[@]} sources with findings or errors (checked $checked)" >&2
  exit 1
fi
echo "clang-tidy: ${#sources[@]} sources and their headers, no findings"
