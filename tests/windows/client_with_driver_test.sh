#!/usr/bin/env bash
# korvane.exe against the driver under Wine: korvane-wine.sys registered as
# a kernel service in a fresh 32-bit prefix and started, then, in the same
# Wine session (Wine ends its services with the last user process), the
# signed client mounts containers that the Linux command made, for each
# cipher, with a key file and with a passphrase; the disk's sectors are read
# and written through the disk device and compared with what the Linux
# command exports and imports; then unmount, unmount on close, a drive
# letter, and the unsigned copy refused. Exits 77 (skipped) without Wine.
#   client_with_driver_test.sh KORVANE_EXE UNSIGNED_EXE DISK_TRANSFER_EXE KORVANE DRIVER_SYS
set -uo pipefail
exe=$1 unsigned=$2 transfer=$3 korvane=$4 driver=$5
command -v wine >/dev/null || { echo "skipped: needs wine (scripts/setup installs it)"; exit 77; }

work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all
wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; echo "fault: wineboot failed"; exit 1; }
cp "$driver" "$WINEPREFIX/drive_c/windows/system32/drivers/korvane.sys"
wine sc create korvane type= kernel start= demand binPath= 'C:\windows\system32\drivers\korvane.sys' >"$work/sc.log" 2>&1 ||
    { cat "$work/sc.log"; echo "fault: the service could not be registered"; exit 1; }
# The service manager knows the new service once the session that made it
# has ended.
wineserver -w
cp "$exe" "$work/korvane.exe"
cp "$unsigned" "$work/korvane-unsigned.exe"
cp "$transfer" "$work/transfer.exe"
cd "$work"

size=$((1 << 20))
cheap=(--kdf-time 1 --kdf-memory 8M --kdf-parallelism 2 -q)
ciphers=(aes256 aes128 sm4 stream none)
export PASS=swordfish
for cipher in "${ciphers[@]}"; do
    head -c $size /dev/urandom >"$cipher.data"
    if [[ $cipher == sm4 ]]; then
        secret=(--passphrase-env PASS)
    elif [[ $cipher == none ]]; then
        secret=()
    else
        secret=(--key-file "$cipher.key")
        head -c 64 /dev/urandom >"$cipher.key"
    fi
    "$korvane" create "$cipher.img" --size $size --cipher "$cipher" "${secret[@]}" "${cheap[@]}" || exit 1
    "$korvane" import "$cipher.data" "$cipher.img" "${secret[@]}" -q || exit 1
done
head -c 8192 /dev/urandom >pattern.bin
offset=196608

# The session: one batch file, each step's exit status appended to
# status.txt after its name.
{
    echo '@echo off'
    echo 'net start korvane > net.txt 2>&1'
    echo 'echo net-start %errorlevel% >> status.txt'
    step() {
        local name=$1
        shift
        echo "$* > $name.out 2>&1"
        echo "echo $name %errorlevel% >> status.txt"
    }
    for cipher in "${ciphers[@]}"; do
        case $cipher in
        sm4) secret="--passphrase-env PASS" ;;
        none) secret="" ;;
        *) secret="--key-file $cipher.key" ;;
        esac
        step "mount-$cipher" korvane.exe mount "$cipher.img" $secret
        step "list-$cipher" korvane.exe list
        step "read-$cipher" transfer.exe read '\\.\KorvaneShare_0' 0 $size "$cipher.read"
        step "write-$cipher" transfer.exe write '\\.\KorvaneShare_0' $offset pattern.bin
        step "unmount-$cipher" korvane.exe unmount 0
    done
    step listed-none korvane.exe list
    step unsigned korvane-unsigned.exe mount aes256.img --key-file aes256.key
    step on-close korvane.exe mount aes256.img --key-file aes256.key --unmount-on-close '< nul'
    step after-close korvane.exe list
    step read-only korvane.exe mount aes256.img --key-file aes256.key --read-only
    step write-read-only transfer.exe write '\\.\KorvaneShare_0' 0 pattern.bin
    step unmount-read-only korvane.exe unmount 0
    step letter korvane.exe mount aes256.img E: --key-file aes256.key
    step list-letter korvane.exe list
    step read-letter transfer.exe read '\\.\E:' 0 $size letter.read
    step unmount-letter korvane.exe unmount E:
    step after-letter korvane.exe list
} >session.bat
timeout 300 wine cmd /c session.bat >session.log 2>&1

failed=0
checks=0
fault() {
    echo "fault: $*"
    failed=1
}
status_of() {
    awk -v name="$1" '$1 == name { print $2 }' status.txt 2>/dev/null
}
# expect NAME STATUS: the step ran and exited with STATUS.
expect() {
    checks=$((checks + 1))
    local got
    got=$(status_of "$1")
    [[ $got == "$2" ]] || fault "$1 exited ${got:-never}, not $2: $(cat "$1.out" 2>/dev/null)"
}
# shows NAME TEXT: the step's output holds TEXT.
shows() {
    checks=$((checks + 1))
    grep -qF -- "$2" "$1.out" 2>/dev/null || fault "$1 does not say \"$2\": $(cat "$1.out" 2>/dev/null)"
}

expect net-start 0
for cipher in "${ciphers[@]}"; do
    expect "mount-$cipher" 0
    shows "mount-$cipher" "on slot 0"
    expect "list-$cipher" 0
    shows "list-$cipher" "slot 0: \\\\.\\KorvaneShare_0, 1 MiB"
    expect "read-$cipher" 0
    checks=$((checks + 1))
    cmp -s "$cipher.read" "$cipher.data" || fault "the disk of $cipher.img read under Wine differs from what was imported"
    expect "write-$cipher" 0
    expect "unmount-$cipher" 0
    # What the Windows side wrote, as the Linux command deciphers it.
    case $cipher in
    sm4) secret=(--passphrase-env PASS) ;;
    none) secret=() ;;
    *) secret=(--key-file "$cipher.key") ;;
    esac
    "$korvane" export "$cipher.img" "$cipher.export" "${secret[@]}" -q || fault "export of $cipher.img failed"
    head -c $offset "$cipher.data" >"$cipher.expected"
    cat pattern.bin >>"$cipher.expected"
    tail -c +$((offset + 8192 + 1)) "$cipher.data" >>"$cipher.expected"
    checks=$((checks + 1))
    cmp -s "$cipher.export" "$cipher.expected" || fault "$cipher.img as exported on Linux lacks what was written under Wine"
done
expect listed-none 0
checks=$((checks + 1))
[[ ! -s listed-none.out ]] || fault "slots still mounted after the unmounts: $(cat listed-none.out)"
expect unsigned 5
shows unsigned "not signed with the key built into the driver"
expect on-close 0
shows on-close "unmounted slot 0"
expect after-close 0
checks=$((checks + 1))
[[ ! -s after-close.out ]] || fault "the disk stayed mounted after its handle closed: $(cat after-close.out)"
expect read-only 0
shows read-only "read-only"
expect write-read-only 1
expect unmount-read-only 0
expect letter 0
expect list-letter 0
shows list-letter "on E:"
expect read-letter 0
checks=$((checks + 1))
cmp -s letter.read aes256.expected || fault "the disk read through E: differs from the container's"
expect unmount-letter 0
expect after-letter 0

if ((failed)); then
    echo "--- the Wine session:"
    cat session.log
fi
echo "$checks checks of korvane.exe against korvane-wine.sys under Wine"
exit $failed
