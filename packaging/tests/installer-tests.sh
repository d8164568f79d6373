#!/bin/bash
# installer-tests.sh: the setup program under Wine, in a 64-bit prefix of its
# own (build/installer/wineprefix), which runs 32- and 64-bit programs. Needs
# the win32 and win64 builds (scripts/run-tests.sh builds them first). Makes
# three setup programs from the builds, uncompressed to be quick: this
# version, a higher one, and one whose 64-bit module cannot be registered (it
# is not a DLL); then runs build/win64/bin/installer_test.exe on them.
set -e
cd "$(dirname "$0")/../.."
root=$PWD
work=$root/build/installer
version=$(sed -n 's/^#define QBX_VERSION "\(.*\)"$/\1/p' build/win64/generated/qbx_version.h)
[ -n "$version" ] || { echo "$0: no version in build/win64 (build the win64 preset)" >&2; exit 1; }
next=${version%.*}.$((${version##*.} + 1))
[ -f build/win64/bin/installer_test.exe ] || { echo "$0: build/win64/bin/installer_test.exe is missing" >&2; exit 1; }

rm -rf "$work/stage" "$work/stage-broken" "$work/setup" "$work/fixture"
packaging/stage-windows.sh "$work/stage"
cp -r "$work/stage" "$work/stage-broken"
echo "not a module" > "$work/stage-broken/x64/QbxSrc.ax"
packaging/build-setup.sh "$work/stage" "$version" "$work/setup/qbxsrc-current.exe" none &
packaging/build-setup.sh "$work/stage" "$next" "$work/setup/qbxsrc-next.exe" none &
packaging/build-setup.sh "$work/stage-broken" "$version" "$work/setup/qbxsrc-broken.exe" none &
for job in 1 2 3; do wait -n; done

# A prefix left by an interrupted run may hold an installation: start afresh.
prefix=$work/wineprefix
rm -rf "$prefix"
win() { echo "Z:$(echo "$1" | tr / '\\')"; }
export QBX_SETUP=$(win "$work/setup/qbxsrc-current.exe") QBX_SETUP_NEXT=$(win "$work/setup/qbxsrc-next.exe")
export QBX_SETUP_BROKEN=$(win "$work/setup/qbxsrc-broken.exe") QBX_VERSION=$version QBX_NEXT_VERSION=$next
export QBX_SAMPLE=$(win "$root/samples/speech.qbx") QBX_FIXTURE=$(win "$work/fixture")
scripts/wine-session start "$prefix"
rc=0
scripts/wine-run "$prefix" build/win64/bin/installer_test.exe --gtest_brief=1 </dev/null >"$work/test.log" 2>&1 || rc=$?
scripts/wine-session stop "$prefix"
cat "$work/test.log"
exit $rc
