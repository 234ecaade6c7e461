#!/usr/bin/env bash
# Builds Harnix with AddressSanitizer and UndefinedBehaviorSanitizer (clang) and runs every test.
# Installs what it needs first; exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" packages-build.txt packages-test.txt

build="$root/build-test"
jobs=$(nproc)
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DTAMBREL_SANITIZE=ON -DTAMBREL_FUZZ=ON -DTAMBREL_WERROR=ON -DTAMBREL_TESTS=ON
fi
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
