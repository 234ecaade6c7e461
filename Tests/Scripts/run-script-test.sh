#!/bin/sh
# scripts/run.sh as a new user might call it: through sudo, as root, as themselves, and after an
# earlier run through sudo left its build folder to root. The packages, the build and Harnix are
# stand-ins that note what they were asked; `id -u` answers the user id each case gives.
#
# Usage: run-script-test.sh <source folder>
set -eu
source_root=$1
scratch=$(mktemp -d /tmp/harnix-run-script-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT INT TERM
failures=0
fail() {
    echo "FAILED: $case_name: $*" >&2
    failures=$((failures + 1))
}

mkdir -p "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
cat >"$scratch/bin/id" <<'STUB'
#!/bin/sh
case "$1" in
-u) echo "$FAKE_UID" ;;
-g) echo "$FAKE_UID" ;;
*) exec /usr/bin/id "$@" ;;
esac
STUB
for tool in sudo apt-get; do
    printf '#!/bin/sh\necho "%s $*" >>"$TEST_NOTES/asked"\nexit 1\n' "$tool" >"$scratch/bin/$tool"
done
# The build: configuring writes build.ninja, building writes a Harnix that notes who started it.
cat >"$scratch/bin/cmake" <<'STUB'
#!/bin/sh
if [ "$1" = --build ]; then
    mkdir -p "$2/Sources/Tambrel"
    printf '#!/bin/sh\necho "started as $(id -u): $*" >"$TEST_NOTES/started"\n' >"$2/Sources/Tambrel/Harnix"
    chmod +x "$2/Sources/Tambrel/Harnix"
    echo built >>"$TEST_NOTES/asked"
else
    while [ "$1" != -B ]; do shift; done
    mkdir -p "$2"
    : >"$2/build.ninja"
fi
STUB
chmod +x "$scratch/bin/"*

# Runs a fresh copy of the scripts; the case's notes are left in $notes, its errors in $notes/errors.
run_case() {
    case_name=$1
    fake_uid=$2
    sudo_user=$3
    tree="$scratch/$case_name"
    notes="$tree.notes"
    mkdir -p "$tree/scripts" "$notes"
    cp "$source_root/scripts/run.sh" "$source_root/scripts/install-deps.sh" \
        "$source_root/scripts/packages-build.txt" "$tree/scripts/"
    if [ -n "${4:-}" ]; then
        mkdir -p "$tree/build-release"
        : >"$tree/build-release/build.ninja"
    fi
    status=0
    env PATH="$scratch/bin:$PATH" FAKE_UID="$fake_uid" SUDO_USER="$sudo_user" TEST_NOTES="$notes" \
        bash "$tree/scripts/run.sh" --background >"$notes/output" 2>"$notes/errors" || status=$?
}

me=$(/usr/bin/id -u)
other=4242
[ "$me" != "$other" ] || other=4243

# Through sudo: the packages may be installed, but nothing is built or started as root.
run_case through-sudo 0 ann
[ "$status" -ne 0 ] || fail "ended with status 0"
[ ! -e "$notes/started" ] || fail "Harnix was started: $(cat "$notes/started")"
[ ! -e "$tree/build-release" ] || fail "root made the build folder"
grep -q "as ann, without sudo" "$notes/errors" || fail "no word of running it as ann: $(cat "$notes/errors")"

# As root without sudo (a root login): the same.
run_case as-root 0 ""
[ "$status" -ne 0 ] || fail "ended with status 0"
[ ! -e "$notes/started" ] || fail "Harnix was started: $(cat "$notes/started")"
grep -q "not built or started as root" "$notes/errors" || fail "no reason given: $(cat "$notes/errors")"

# As oneself: built and started with the arguments given.
run_case as-user "$me" ""
if [ "$me" -ne 0 ]; then
    [ "$status" -eq 0 ] || fail "ended with status $status: $(cat "$notes/errors")"
    grep -qx "started as $me: --background" "$notes/started" 2>/dev/null || fail "Harnix was not started as $me"
fi
run_case as-another-user "$other" ""
[ "$status" -eq 0 ] || fail "ended with status $status: $(cat "$notes/errors")"
grep -q -- ": --background" "$notes/started" 2>/dev/null || fail "Harnix was not started"
if grep -qvx built "$notes/asked"; then fail "asked for more than the build: $(cat "$notes/asked")"; fi

# A build folder that an earlier run through sudo left to root (here: to a user other than the
# one who runs): named, with the command that gives it back, and not built into.
run_case folder-left-to-root "$other" "" with-build-folder
[ "$status" -ne 0 ] || fail "ended with status 0"
[ ! -e "$notes/started" ] || fail "Harnix was started"
grep -q "sudo chown -R $other:$other" "$notes/errors" || fail "no way out given: $(cat "$notes/errors")"

[ "$failures" -eq 0 ] || exit 1
echo "run.sh: all cases passed"
