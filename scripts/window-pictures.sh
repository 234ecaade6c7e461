#!/usr/bin/env bash
# Renders every window of Harnix with the keyboard focus shown, in the light and the dark
# appearance, into the folder given (default: window-pictures/ in the build folder), for a person to
# open and look at after changing a window or the style. Builds what it needs in build-screenshots/
# first, or in the build folder named by HARNIX_BUILD.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" packages-build.txt packages-test.txt

build="${HARNIX_BUILD:-$root/build-screenshots}"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBREL_TESTS=ON
fi
cmake --build "$build" --target HarnixWindowPictures -j "$(nproc)"
output="${1:-$build/window-pictures}"
exec "$root/Tests/TambrelPlatform/TestSupport/run-with-keyring.sh" \
    "$build/Tests/EndToEnd/HarnixWindowPictures" "$output"
