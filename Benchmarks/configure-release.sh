#!/usr/bin/env bash
# Configures the Release build of the benchmarks as Benchmarks/app-figures.sh builds it: clang, the
# benchmarks on, the tests off (ccache when there is one). The test command runs it too, from
# scratch (--fresh), so that a benchmark needing what only the tests define is caught there.
# Usage: Benchmarks/configure-release.sh <build folder> [more cmake arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
exec cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
    -DTAMBREL_BENCHMARKS=ON -DTAMBREL_TESTS=OFF "$@"
