#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, moves the installed tree
# elsewhere (so that nothing can lean on the build tree or on the prefix it
# was installed under) and uses it from there as a user would.
#
# usage: install_test.sh BUILD-DIR FILES-DIR PART
#   FILES-DIR  where the plugin and client image go, relative to the prefix
#   PART       layout, serve, manual or completion
set -euo pipefail

build=$1 files=$2 part=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

DESTDIR=$scratch/stage cmake --install "$build" --prefix /opt/korvane >/dev/null
tree=$scratch/moved
mv "$scratch/stage/opt/korvane" "$tree"
korvane=$tree/bin/korvane

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
skip() {
    echo "skipped: $*"
    exit 77
}

# "korvane --help" lists the subcommands; every part below needs them.
mapfile -t commands < <("$korvane" --help | awk '/^commands:/ { listed = 1; next } listed && /^  [a-z]/ { print $1 }')
((${#commands[@]} > 0)) || fail "the installed korvane --help lists no subcommands"

layout() {
    for file in bin/korvane "$files/nbdkit-korvane-plugin.so"; do
        [[ -f $tree/$file ]] || fail "$file is not installed"
    done
    # Without its plugin, the installed command names the place it looked.
    rm "$tree/$files/nbdkit-korvane-plugin.so"
    local status=0 errors container=$scratch/disk.img
    "$korvane" create "$container" --size 1M --sparse --cipher none >/dev/null
    errors=$("$korvane" serve "$container" --socket "$scratch/s" 2>&1 >/dev/null) || status=$?
    ((status == 6)) || fail "no plugin: exit status $status, not 6"
    [[ $errors == *"$tree/$files/nbdkit-korvane-plugin.so is missing"* ]] || fail "no plugin: message \"$errors\""
}

serve() {
    command -v nbdinfo >/dev/null || skip "needs nbdinfo (libnbd-bin)"
    command -v nbdkit >/dev/null || skip "needs nbdkit"
    [[ -f $tree/$files/korvane-client.exe ]] || skip "this build signs no client image"
    cd "$scratch"
    "$korvane" create disk.img --size 8M --sparse --new-key-file disk.key --kdf-time 1 --kdf-memory 1M >/dev/null
    "$korvane" serve disk.img --key-file disk.key --socket "$scratch/disk.sock" >serve.out 2>serve.err &
    local server=$!
    local waited
    for ((waited = 0; waited < 600; waited++)); do
        grep -q '^ready' serve.out && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q '^ready' serve.out; then
        fail "the installed korvane serve did not get ready: $(cat serve.err)"
        kill "$server" 2>/dev/null || true
        return
    fi
    local size
    size=$(nbdinfo --size "nbd+unix:///disk.img?socket=$scratch/disk.sock") || fail "nbdinfo failed"
    [[ $size == 8388608 ]] || fail "nbdinfo says the disk has $size bytes, not 8388608"
    kill -TERM "$server"
    local status=0
    wait "$server" || status=$?
    ((status == 0)) || fail "serve exited $status after SIGTERM: $(cat serve.err)"
    grep -q '^stopped: every disk unmounted' serve.out || fail "serve did not report a clean stop"
}

manual() {
    command -v man >/dev/null || skip "needs man (man-db)"
    local pages=$tree/share/man
    local page text warnings
    for page in korvane "${commands[@]/#/korvane-}"; do
        [[ -f $pages/man1/$page.1 ]] || { fail "no manual page $page.1"; continue; }
        warnings=$(groff -man -ww -z "$pages/man1/$page.1" 2>&1) || fail "groff fails on $page.1"
        [[ -z $warnings ]] || fail "groff warns on $page.1: $warnings"
    done
    # Found by name on MANPATH as well as rendered from its file.
    text=$(LC_ALL=C MANPATH=$pages MANWIDTH=80 man -P cat korvane-serve 2>&1) || fail "man korvane-serve: $text"
    [[ $text == *"korvane serve CONTAINER..."* ]] || fail "korvane-serve(1) lacks its synopsis"
    [[ $text == *$'\n       --socket PATH\n'* ]] || fail "korvane-serve(1) does not list --socket PATH as an option"
    [[ $text == *"EXIT STATUS"* ]] || fail "korvane-serve(1) lacks its exit statuses"
    text=$(LC_ALL=C MANWIDTH=80 man -l -P cat "$pages/man1/korvane.1" 2>&1)
    # The installation's own prefix, whatever the build was configured with.
    [[ $text == *"PREFIX/$files"* ]] || fail "korvane(1) does not name PREFIX/$files under FILES"
    local name
    for name in "${commands[@]}"; do
        [[ $text == *"korvane-$name(1)"* ]] || fail "korvane(1) does not name korvane-$name(1)"
    done
}

completion() {
    touch "$scratch/disk.img" "$scratch/disk.key"
    mkdir "$scratch/disks"
    # Each case: the expected candidates, then the words typed so far (the
    # last one is being completed).
    local cases=(
        "serve|korvane se"
        "sign|korvane si"
        "--socket|korvane serve disk.img --so"
        "--key --key-file --key-length|korvane cipher --key"
        "sm4 stream|korvane create disk.img --cipher s"
        "sm4 stream|korvane create disk.img --cipher = s"
        "ext2 ext3 ext4|korvane mount disk.img $scratch/disks --mkfs "
        "add change remove list|korvane key "
        "backup|korvane header b"
        "$scratch/disk.img|korvane info $scratch/disk.i"
        "$scratch/disk.key|korvane serve --key-file $scratch/disk.k"
        "$scratch/disk.key|korvane serve --key-file = $scratch/disk.k"
        "$scratch/disks|korvane demo --directory $scratch/d"
        "|korvane serve disk.img --tcp 1"
    )
    local result
    result=$(PATH=$tree/bin:$PATH bash --norc --noprofile -c '
        source "$1/share/bash-completion/completions/korvane"
        complete -p korvane | grep -q -- "-F _korvane korvane" || echo "not registered: $(complete -p korvane)"
        shift
        for case in "$@"; do
            expected=${case%%|*}
            read -r -a COMP_WORDS <<<"${case#*|}"
            [[ ${case: -1} == " " ]] && COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            COMPREPLY=()
            _korvane
            got="${COMPREPLY[*]}"
            [[ $got == "$expected" ]] || echo "completing \"${case#*|}\": got \"$got\", not \"$expected\""
        done' completion "$tree" "${cases[@]}")
    [[ -z $result ]] || fail "$result"
}

"$part"
if ((failures > 0)); then
    exit 1
fi
echo "$part: passed"
