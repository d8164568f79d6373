#!/bin/bash
# check-format.sh: checks every C and C++ file of the tree that git tracks or
# would track (untracked ones that are not ignored) against the root
# .clang-format, with Debian 12's clang-format 14. Prints each place that
# differs and fails if any does; `clang-format-14 -i FILE` formats a file.
cd "$(dirname "$0")/.."
command -v clang-format-14 >/dev/null ||
  { echo "$0: clang-format-14 not found (scripts/setup-deps.sh installs it)" >&2; exit 1; }
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.inl') ||
  { echo "$0: git cannot list the files" >&2; exit 1; }
[ ${#files[@]} -gt 0 ] || { echo "$0: no C or C++ files found" >&2; exit 1; }
clang-format-14 --dry-run -Werror "${files[@]}" || exit 1
echo "${#files[@]} files formatted as .clang-format says"
