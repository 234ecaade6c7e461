#!/bin/sh
# The benchmarks' Release build configures from scratch with the tests off, as
# Benchmarks/app-figures.sh configures it, and every one of its targets can be planned. Configure
# only: nothing is compiled.
# Usage: benchmark-configure-test.sh <source folder> <scratch build folder>
set -eu
root=$1
build=$2
"$root/Benchmarks/configure-release.sh" "$build" --fresh >/dev/null
ninja -C "$build" -n >/dev/null
echo "the benchmarks' Release build configures"
