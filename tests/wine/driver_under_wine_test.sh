#!/usr/bin/env bash
# korvane.sys on Wine's kernel: a copy of the test run's prefix PREFIX (made
# by wine_prefix.sh for the driver's processor, with the kernel service
# registered), the driver image put in it as the service's image and
# started, and clients run against it, all under one wine invocation (Wine
# ends its services with the last user process). Containers of every cipher
# type made by the Linux command, with a key file or a passphrase, are
# mounted by korvane.exe, read by disk-check and compared with the Linux
# export, written, unmounted, and exported again on Linux to compare with
# what was written; RAM disks of every cipher type are mounted by disk-check
# itself; korvane.exe lists the slots, mounts two disks at drive letters,
# and one read-only, and passes by drive letters that only look like a
# disk's; the unsigned korvane.exe is refused; a mount with
# unmount on close goes with its process; the service is asked to stop while
# disks are mounted.
#   driver_under_wine_test.sh x86|x64 PREFIX DRIVER_IMAGE KORVANE_EXE UNSIGNED_KORVANE_EXE DISK_CHECK_EXE KORVANE
set -uo pipefail
processor=$1 template=$2 driver=$3 exe=$4 unsigned=$5 disk_check=$6 korvane=$7
case $processor in
x86) architecture=win32 ;;
x64) architecture=win64 ;;
*) echo "usage: driver_under_wine_test.sh x86|x64 PREFIX DRIVER_IMAGE KORVANE_EXE UNSIGNED_KORVANE_EXE DISK_CHECK_EXE KORVANE" >&2; exit 2 ;;
esac
command -v wine >/dev/null || { echo "fault: needs wine (scripts/setup installs it)"; exit 1; }

work=$PWD/wine-run
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEARCH=$architecture WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null' EXIT
windows() { local path=$1; echo "Z:${path//\//\\}"; }

cp -a "$template" "$WINEPREFIX" || { echo "fault: no prefix at $template (the test wine_prefix makes it)"; exit 1; }
cp "$driver" "$WINEPREFIX/drive_c/windows/system32/drivers/korvane.sys" || exit 1

# Containers of each cipher type, with a key file or a passphrase, their
# Linux exports, and the bytes each gets written at 8192.
cheap=(--kdf-time 1 --kdf-memory 8M --kdf-parallelism 2)
ciphers=(aes256 sm4 stream none aes128)
units=(16 16 0 0 16)
cd "$work"
head -c 4096 /dev/urandom >patch.bin
for cipher in "${ciphers[@]}"; do
    if [[ $cipher == sm4 || $cipher == aes128 ]]; then
        PASS=swordfish-$cipher "$korvane" create "$cipher.img" --size 1M --cipher "$cipher" --passphrase-env PASS \
            "${cheap[@]}" -q || exit 1
        PASS=swordfish-$cipher "$korvane" export "$cipher.img" "$cipher.raw" --passphrase-env PASS -q || exit 1
    else
        "$korvane" create "$cipher.img" --size 1M --cipher "$cipher" --new-key-file "$cipher.key" "${cheap[@]}" -q ||
            exit 1
        "$korvane" export "$cipher.img" "$cipher.raw" --key-file "$cipher.key" -q || exit 1
    fi
    cp "$cipher.raw" "$cipher.written"
    dd if=patch.bin of="$cipher.written" bs=4096 seek=2 conv=notrunc status=none
done

# The script of the one wine run: each step echoes its name, runs, and
# echoes its exit status; the statuses are checked afterwards.
exe_w=$(windows "$exe") unsigned_w=$(windows "$unsigned") check_w=$(windows "$disk_check")
steps=()
script=$work/run.cmd
{
    echo "@echo off"
    step() {
        local wanted=$1 name=$2
        shift 2
        steps+=("$name=$wanted")
        echo "echo step: $name"
        echo "$*"
        echo "echo exit: %ERRORLEVEL%"
    }
    step 0 start net start korvane
    for index in "${!ciphers[@]}"; do
        cipher=${ciphers[$index]}
        secret="--key-file $(windows "$work/$cipher.key")"
        [[ -e $cipher.key ]] || secret="--passphrase-env PASS"
        echo "set PASS=swordfish-$cipher"
        step 0 "mount-$cipher" "$exe_w" mount "$(windows "$work/$cipher.img")" $secret
        step 0 "list-$cipher" "$exe_w" list
        step 0 "read-$cipher" "$check_w" disk 0 "$(windows "$work/$cipher.raw")" "${units[$index]}"
        step 0 "write-$cipher" "$check_w" write 0 8192 "$(windows "$work/patch.bin")"
        step 0 "unmount-$cipher" "$exe_w" unmount 0
        step 0 "unmounted-$cipher" "$check_w" unmounted 0
    done
    # A drive letter is a link to the disk, which opens by it (Wine cannot
    # make a directory a mount point).
    step 0 mount-at-letter "$exe_w" mount "$(windows "$work/aes256.img")" K: --key-file "$(windows "$work/aes256.key")"
    step 0 second-at-letter "$exe_w" mount "$(windows "$work/none.img")" L: --read-only \
        --key-file "$(windows "$work/none.key")"
    # Links any user may make in their own session to names that only look
    # like a disk's: digits of other scripts, which the C runtime also calls
    # digits, and a slot past the last. list and unmount must pass them by.
    for link in "M: b2" "N: 660" "O: 966" "P: ff11" "Q: 31 32"; do
        step 0 "link-${link%%:*}" "$check_w" link $link
    done
    step 0 list-at-letter "$exe_w" list
    for letter in M P Q; do
        step 3 "unmount-false-link-$letter" "$exe_w" unmount $letter:
    done
    step 0 unmount-second-letter "$exe_w" unmount L:
    step 0 unmounted-second-letter "$check_w" unmounted 1
    # A reader's hold denies writers, so info with a secret is refused while
    # the driver has the container open for writing, and not for reading.
    step 7 info-while-writable "$exe_w" info "$(windows "$work/aes256.img")" --key-file "$(windows "$work/aes256.key")"
    step 0 read-at-letter "$check_w" disk K: "$(windows "$work/aes256.written")" 16
    step 0 unmount-letter "$exe_w" unmount K:
    step 0 unmounted-letter "$check_w" unmounted 0
    step 0 list-unmounted "$exe_w" list
    step 0 mount-read-only "$exe_w" mount "$(windows "$work/aes256.img")" --read-only \
        --key-file "$(windows "$work/aes256.key")"
    step 0 list-read-only "$exe_w" list
    step 0 write-read-only "$check_w" read-only 0
    step 0 info-while-read-only "$exe_w" info "$(windows "$work/aes256.img")" --key-file "$(windows "$work/aes256.key")"
    step 0 unmount-read-only "$exe_w" unmount 0
    step nonzero unsigned "$unsigned_w" mount "$(windows "$work/none.img")" --key-file "$(windows "$work/none.key")"
    step 0 unsigned-left-nothing "$check_w" unmounted 0
    step 0 ram-none "$check_w" ram 0 00 1048576
    step 0 ram-stream "$check_w" ram 1 0123456789abcdef 1048576
    step 0 ram-aes "$check_w" ram 2 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f 1048576
    step 0 ram-sm4 "$check_w" ram 4 0123456789abcdeffedcba9876543210 1048576
    step 0 mount-on-close "$exe_w" mount "$(windows "$work/none.img")" --key-file "$(windows "$work/none.key")" \
        --unmount-on-close "<nul"
    step 0 gone-on-close "$check_w" unmounted 0
    step 0 mount-before-stop "$exe_w" mount "$(windows "$work/stream.img")" --key-file "$(windows "$work/stream.key")"
    step 0 second-before-stop "$exe_w" mount "$(windows "$work/none.img")" --key-file "$(windows "$work/none.key")"
    # The driver has no unload routine, so it stays loaded and its disks go
    # on serving: NT refuses the stop, Wine reports it done; either answer
    # is taken.
    step any stop net stop korvane
    step 0 read-after-stop "$check_w" disk 1 "$(windows "$work/none.written")" 0
    step 0 list-after-stop "$exe_w" list
} >"$script"

started=$(date +%s)
timeout 120 wine cmd /c "$(windows "$script")" >"$work/run.log" 2>&1
echo "the wine run took $(($(date +%s) - started)) s"
tr -d '\r' <"$work/run.log" >"$work/run.txt"
cat "$work/run.txt"

failed=0
passed=0
for entry in "${steps[@]}"; do
    name=${entry%=*} wanted=${entry#*=}
    status=$(awk -v name="$name" '$0 == "step: " name {found = 1; next} found && /^exit: / {print $2; exit}' \
        "$work/run.txt")
    if [[ -z $status ]]; then
        echo "fault: step $name did not run"
        failed=1
    elif [[ $wanted == nonzero && $status == 0 ]] || [[ $wanted =~ ^[0-9]+$ && $status != "$wanted" ]]; then
        echo "fault: step $name exited $status, not $wanted"
        failed=1
    else
        passed=$((passed + 1))
    fi
done
grep -q "not signed with the key built into the driver" "$work/run.txt" ||
    { echo "fault: the unsigned client was not refused for its signature"; failed=1; }
# What korvane.exe says of the slots: the mounted disk with its size and
# drive letter, nothing once it is unmounted.
output_of() { awk -v name="$1" '$0 == "step: " name {found = 1; next} /^exit: / {found = 0} found' "$work/run.txt"; }
shows() {
    if [[ $(output_of "$1") == "$2" ]]; then
        passed=$((passed + 1))
    else
        echo "fault: step $1 showed \"$(output_of "$1")\", not \"$2\""
        failed=1
    fi
}
for cipher in "${ciphers[@]}"; do
    shows "list-$cipher" 'slot 0: \\.\KorvaneShare_0, 1 MiB (1048576 bytes), read-write'
done
shows list-at-letter 'slot 0: \\.\KorvaneShare_0, 1 MiB (1048576 bytes), read-write, on K:
slot 1: \\.\KorvaneShare_1, 1 MiB (1048576 bytes), read-only, on L:'
shows list-unmounted ''
shows list-read-only 'slot 0: \\.\KorvaneShare_0, 1 MiB (1048576 bytes), read-only'
shows mount-read-only 'mounted '"$(windows "$work/aes256.img")"' on slot 0 (\\.\KorvaneShare_0, read-only)
korvane unmount 0 unmounts it'
shows mount-on-close 'mounted '"$(windows "$work/none.img")"' on slot 0 (\\.\KorvaneShare_0)
it is unmounted when standard input ends or this program is stopped
unmounted slot 0'
grep -q "^fault:" "$work/run.txt" && failed=1
checks=$(grep -c "^ok:" "$work/run.txt")

# What the Windows clients wrote, as the Linux command reads it back.
for cipher in "${ciphers[@]}"; do
    if [[ -e $cipher.key ]]; then
        "$korvane" export "$cipher.img" "$cipher.after" --key-file "$cipher.key" -q
    else
        PASS=swordfish-$cipher "$korvane" export "$cipher.img" "$cipher.after" --passphrase-env PASS -q
    fi
    if cmp -s "$cipher.after" "$cipher.written"; then
        passed=$((passed + 1))
    else
        echo "fault: the $cipher container exported on Linux differs from what was written under Wine"
        failed=1
    fi
done
echo "$passed steps and exports as expected, $checks disk checks passed"
((checks > 0)) || { echo "fault: no disk check ran"; failed=1; }
exit $failed
