# Sourced by the benchmark scripts: builds what they run in a tree of their
# own, so that the user's build trees stay as they were configured.
# bench_build TARGET...: configures the benchmark tree, optimised with debug
# information for profiles, and builds the targets; $build names the tree
# (build/bench, or the folder KORVANE_BENCH_BUILD names).

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${KORVANE_BENCH_BUILD:-$repo/build/bench}")

bench_build() {
    echo "building $* in $build (Release, with debug information)" >&2
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g >/dev/null
    cmake --build "$build" --target "$@" >/dev/null
}
