#!/usr/bin/env bash
# Builds Harnix in Release and starts it (arguments are passed on, e.g. --background). Installs
# what it needs first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" packages-build.txt

build="$root/build-release"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBREL_TESTS=OFF
fi
cmake --build "$build" -j "$(nproc)"

app="$build/Sources/Tambrel/Harnix"
if [ ! -x "$app" ]; then
    echo "run.sh: $app was not built" >&2
    exit 1
fi
# Harnix says "Harnix: capturing clipboard changes" on standard error once it captures. A second
# start brings the running copy's history forward and ends.
exec "$app" "$@"
