#!/usr/bin/env bash
# Builds Harnix in Release and starts it (arguments are passed on, e.g. --background). Installs
# what it needs first, asking sudo for the packages alone. Run it as yourself: it never builds or
# starts Harnix as root (whose files in your folders would stop your next start of Harnix).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" packages-build.txt

if [ "$(id -u)" -eq 0 ]; then
    if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
        echo "run.sh: the packages are in place, but Harnix is not built or started as root." >&2
        echo "run.sh: run scripts/run.sh as $SUDO_USER, without sudo: it asks sudo for missing packages itself." >&2
    else
        echo "run.sh: Harnix is not built or started as root; run scripts/run.sh as the desktop's user." >&2
    fi
    exit 1
fi

build="$root/build-release"
# An earlier run through sudo may have left the build folder to root.
if [ -e "$build" ] && [ -n "$(find "$build" ! -user "$(id -u)" -print -quit 2>/dev/null)" ]; then
    echo "run.sh: $build holds files of another user (left by a run through sudo?)." >&2
    echo "run.sh: give it back with: sudo chown -R $(id -u):$(id -g) '$build'" >&2
    exit 1
fi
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
