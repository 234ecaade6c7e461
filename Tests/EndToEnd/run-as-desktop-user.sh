#!/bin/sh
# Runs a test program of the Wayland desktop in a private D-Bus session with a throwaway keyring
# (run-with-keyring.sh) as an unprivileged user: sway refuses to run as root, and CI runs the tests
# as root. Run by another user, the program runs as that user.
#
# Usage: run-as-desktop-user.sh [file...] -- program [argument...]
# As root, the program and the files before "--" (the programs it starts) are copied into a scratch
# folder that user can read, since the build tree may lie under folders only root may enter; the
# tests find them through HARNIX_TEST_PROGRAM_DIR. The user is "harnix-test", created when missing
# (or "nobody" where users cannot be added).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
keyring="$here/../TambrelPlatform/TestSupport/run-with-keyring.sh"

if [ "$(id -u)" -ne 0 ]; then
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do shift; done
    shift
    exec "$keyring" "$@"
fi

user=harnix-test
if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" \
        >/dev/null 2>&1 || user=nobody
fi

scratch=$(mktemp -d /tmp/harnix-desktop-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT INT TERM
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    cp "$1" "$scratch/"
    shift
done
shift
program="$1"
shift
cp "$program" "$keyring" "$scratch/"
chmod -R a+rX "$scratch"
chmod 755 "$scratch"

# XWayland's sockets live in /tmp/.X11-unix; made by that user, it would shut out other X servers.
mkdir -p /tmp/.X11-unix
chmod 1777 /tmp/.X11-unix

cd "$scratch"
status=0
HARNIX_TEST_PROGRAM_DIR="$scratch" runuser -u "$user" -- \
    "$scratch/run-with-keyring.sh" "$scratch/$(basename "$program")" "$@" || status=$?
exit $status
