# Shared by scripts/main and scripts/test; sourced, not run.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

step() {
    printf '\n==> %s\n' "$*"
}

# configure_and_build TREE [CMAKE_OPTION...]: configures build/TREE with
# Ninja, our own code's warnings as errors, and builds everything in it.
configure_and_build() {
    local tree=$1
    shift
    step "configuring build/$tree ($*)"
    cmake -S "$repo" -B "$repo/build/$tree" -G Ninja -DKORVANE_WARNINGS_AS_ERRORS=ON "$@"
    step "building build/$tree"
    cmake --build "$repo/build/$tree"
}
