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
if ctest --output-on-failure -j "$jobs" --timeout 600 2>&1 | tee ctest-output.log; then
    exit 0
fi
# LeakSanitizer's own stop-the-world tracer now and then crashes while checking a process that
# exits with threads still winding down ("Tracer caught signal 11"); the test itself has passed.
# Only when every failure is that crash are the failed tests run once more.
failed=$(grep -c . Testing/Temporary/LastTestsFailed.log || true)
tracer=$(grep -c '^Tracer caught signal' ctest-output.log || true)
if [ "$failed" -gt 0 ] && [ "$tracer" -ge "$failed" ]; then
    echo "LeakSanitizer's tracer crashed in $failed test(s); running them once more."
    ctest --rerun-failed --output-on-failure --timeout 600
else
    exit 1
fi
