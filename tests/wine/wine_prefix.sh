#!/usr/bin/env bash
# The Wine prefix that every test under Wine starts from, made once per
# test run: a new prefix of the programs' processor (32-bit for x86, 64-bit
# for x64) with the kernel service korvane registered (Type 1, Start 3,
# C:\windows\system32\drivers\korvane.sys) and not started. The image is not
# in it: the test that runs the driver copies it into its own copy. Each
# test copies FOLDER to a prefix of its own, so that none sees what another
# left or has running. Exits 77 (skipped) when Wine is missing.
#   wine_prefix.sh x86|x64 FOLDER
set -uo pipefail
processor=${1:-} folder=${2:-}
case $processor in
x86) architecture=win32 ;;
x64) architecture=win64 ;;
*) echo "usage: wine_prefix.sh x86|x64 FOLDER" >&2; exit 2 ;;
esac
[[ -n $folder ]] || { echo "usage: wine_prefix.sh x86|x64 FOLDER" >&2; exit 2; }
command -v wine >/dev/null || { echo "skipped: needs wine (scripts/setup installs it)"; exit 77; }

rm -rf "$folder"
mkdir -p "$(dirname "$folder")"
export WINEPREFIX=$folder WINEARCH=$architecture WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null' EXIT
started=$(date +%s)
log=$(mktemp)
# On a loaded machine Wine now and then fails to boot a new prefix before
# any program of ours runs ("could not load kernel32.dll"); a second boot
# of an empty folder tells that apart from a prefix Wine cannot make.
for attempt in 1 2; do
    if wineboot -i >"$log" 2>&1; then
        break
    fi
    cat "$log"
    if ((attempt == 2)); then
        rm -f "$log"
        echo "fault: wineboot failed twice"
        exit 1
    fi
    echo "wineboot failed; booting a new prefix once more"
    wineserver -k 2>/dev/null
    rm -rf "$folder"
done
rm -f "$log"
service='HKLM\System\CurrentControlSet\Services\korvane'
wine reg add "$service" /v Type /t REG_DWORD /d 1 /f >/dev/null &&
    wine reg add "$service" /v Start /t REG_DWORD /d 3 /f >/dev/null &&
    wine reg add "$service" /v ErrorControl /t REG_DWORD /d 1 /f >/dev/null &&
    wine reg add "$service" /v ImagePath /t REG_EXPAND_SZ /d 'C:\windows\system32\drivers\korvane.sys' /f >/dev/null ||
    { echo "fault: the service could not be registered"; exit 1; }
# The server writes the registry to the prefix's files as it is ended.
wineserver -k && wineserver -w
grep -q '^\[System\\\\CurrentControlSet\\\\Services\\\\korvane\]' "$folder/system.reg" ||
    { echo "fault: the service is not in the prefix's registry"; exit 1; }
echo "the $architecture prefix took $(($(date +%s) - started)) s"
