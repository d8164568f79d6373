#!/bin/sh
# make-sample.sh QBX: remakes the bundled recording from synthetic speech.
# Needs espeak-ng and sox (only to make the sample, not to build) and a
# built qbx, given as its path.
set -e
qbx=${1:?usage: make-sample.sh PATH-TO-QBX}
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en -s 160 -w "$tmp/speech.wav" "Hello. This is a short voice recording. One, two, three, four."
sox "$tmp/speech.wav" -r 8000 -b 16 -c 1 speech.wav gain -1
"$qbx" encode --bits 4 speech.wav speech.qbx
