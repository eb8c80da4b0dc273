#!/usr/bin/env bash
# korvane.exe under Wine, with no driver loaded: containers made by the
# Linux command KORVANE read and unlocked the same way (the system's own
# SHA-256 and HMAC and the cross-built Argon2id against OpenSSL and the
# distribution's libargon2), the exit statuses of the Linux command, and
# the driver's commands saying that no driver runs, in a copy of the test
# run's prefix PREFIX (wine_prefix.sh), of the program's processor (32-bit
# for x86, 64-bit for x64). Exits 77 (skipped) when Wine is missing.
#   client_without_driver_test.sh x86|x64 PREFIX KORVANE_EXE KORVANE
set -uo pipefail
processor=$1 template=$2 exe=$3 korvane=$4
case $processor in
x86) architecture=win32 ;;
x64) architecture=win64 ;;
*) echo "usage: client_without_driver_test.sh x86|x64 PREFIX KORVANE_EXE KORVANE" >&2; exit 2 ;;
esac
command -v wine >/dev/null || { echo "skipped: needs wine (scripts/setup installs it)"; exit 77; }

work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEARCH=$architecture WINEDEBUG=-all
cp -a "$template" "$WINEPREFIX" || { echo "fault: no prefix at $template (the test wine_prefix makes it)"; exit 1; }
cd "$work"
failed=0
checks=0

# expect STATUS COMMAND...: the command's exit status must be STATUS.
expect() {
    local wanted=$1
    shift
    "$@" >"$work/out" 2>"$work/err"
    local status=$?
    checks=$((checks + 1))
    if ((status != wanted)); then
        echo "fault: $* exited $status, not $wanted: $(cat "$work/err")"
        failed=1
    fi
}

# same_output COMMAND... -- COMMAND...: both print the same.
same_output() {
    local linux=() windows=()
    while [[ $1 != -- ]]; do linux+=("$1"); shift; done
    shift
    windows=("$@")
    checks=$((checks + 1))
    if ! diff <("${linux[@]}" 2>&1) <("${windows[@]}" 2>&1 | tr -d '\r'); then
        echo "fault: ${windows[*]} differs from ${linux[*]}"
        failed=1
    fi
}

cheap=(--kdf-time 1 --kdf-memory 8M --kdf-parallelism 2)
"$korvane" create keyed.img --size 1M --new-key-file keyed.key "${cheap[@]}" -q || exit 1
PASS=swordfish "$korvane" create phrased.img --size 1M --cipher sm4 --passphrase-env PASS "${cheap[@]}" -q || exit 1
"$korvane" create plain.img --size 1M --cipher none -q || exit 1
head -c 64 /dev/urandom >other.key
head -c 600 /dev/urandom >noise.bin

expect 0 wine "$exe" --help
grep -q '^  mount ' "$work/out" || { echo "fault: --help lists no mount"; failed=1; }
expect 0 wine "$exe" info --help
for container in keyed.img phrased.img plain.img; do
    same_output "$korvane" info --json "$container" -- wine "$exe" info --json "$container"
done
same_output "$korvane" info --json keyed.img --key-file keyed.key -- wine "$exe" info --json keyed.img --key-file keyed.key
export PASS=swordfish
same_output "$korvane" info phrased.img --passphrase-env PASS -- wine "$exe" info phrased.img --passphrase-env PASS
expect 0 wine "$exe" info phrased.img --passphrase-fd 0 <<<"swordfish"

expect 4 wine "$exe" info keyed.img --key-file other.key
expect 4 wine "$exe" info keyed.img --passphrase-env PASS
expect 4 wine "$exe" info phrased.img --key-file keyed.key
PASS=wrong expect 4 wine "$exe" info phrased.img --passphrase-env PASS
expect 3 wine "$exe" info absent.img
expect 3 wine "$exe" info noise.bin
expect 2 wine "$exe" info keyed.img --key-file keyed.key --passphrase-env PASS
expect 2 wine "$exe" info
expect 2 wine "$exe" mount --no-such-option keyed.img
expect 2 wine "$exe" nonsense
expect 3 wine "$exe" info keyed.img --key-file absent.key

expect 6 wine "$exe" mount keyed.img --key-file keyed.key
grep -q 'driver is not running' "$work/err" || { echo "fault: mount without a driver says: $(cat "$work/err")"; failed=1; }
expect 6 wine "$exe" list
expect 6 wine "$exe" unmount 0
expect 4 wine "$exe" mount keyed.img --key-file other.key
# An empty mount point is no path, refused before the driver is asked.
expect 2 wine "$exe" mount keyed.img "" --key-file keyed.key

echo "$checks checks of korvane.exe under Wine without a driver"
exit $failed
