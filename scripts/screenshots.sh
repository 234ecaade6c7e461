#!/usr/bin/env bash
# Renders the README's pictures (docs/screenshots/*.png) from the real Harnix on an X server of
# its own, with a prepared sample history in a scratch folder (no real secrets). Builds what it
# needs in build-screenshots/ first, or in the build folder named by HARNIX_BUILD. The test
# command renders the same pictures into its build tree to prove they still can be made; this
# script is how the committed ones are refreshed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" packages-build.txt packages-test.txt

build="${HARNIX_BUILD:-$root/build-screenshots}"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBREL_TESTS=ON
fi
cmake --build "$build" --target HarnixScreenshots -j "$(nproc)"
exec "$root/Tests/TambrelPlatform/TestSupport/run-with-keyring.sh" \
    "$build/Tests/EndToEnd/HarnixScreenshots" "$root/docs/screenshots"
