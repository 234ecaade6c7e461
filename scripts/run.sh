#!/usr/bin/env bash
# Builds Harnix in Release and starts it. Installs what it needs first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" packages-build.txt

build="$root/build-release"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBREL_TESTS=OFF
fi
cmake --build "$build" -j "$(nproc)"

app="$build/Sources/Tambrel/Harnix"
if [ -x "$app" ]; then
    exec "$app" "$@"
fi
echo "Built the Harnix libraries in $build."
echo "The desktop application itself is not built yet: there is nothing to start."
