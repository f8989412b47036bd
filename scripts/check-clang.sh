#!/usr/bin/env bash
# Builds the whole tree (programs, libraries, tests, benchmarks) with clang in its own
# folder, with clang's -Wshorten-64-to-32 as an error: a 64-bit size or index put into
# 32 bits without a cast fails the build. Unoptimized, and nothing is run, so it takes
# a few minutes. Every place found is listed at the end; files that need a library
# which failed to build are compiled by the next run, once it builds.
#   scripts/check-clang.sh   (builds in build-clang/ at the top of the tree)
# CHECK_JOBS sets the parallel build jobs (default: all cores).
set -euo pipefail
# A CDPATH from the user's shell would make "cd" print the folder it enters.
unset CDPATH

if [ $# -gt 0 ]; then
    echo "usage: scripts/check-clang.sh (no arguments; CHECK_JOBS sets the parallel jobs)" >&2
    exit 2
fi
cd "$(dirname "$0")/.."
build=build-clang
jobs="${CHECK_JOBS:-$(nproc)}"
flags="-Werror=shorten-64-to-32"

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
    echo "check-clang.sh: needs clang: run scripts/install-deps.sh" >&2
    exit 2
fi

# -O0 without debug information: the build only has to show the warning.
cmake -S "$(pwd)" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
log="$build/check-clang.log"
# Going on past a failed file, so one run finds every place.
if cmake --build "$build" -j"$jobs" -- -k 0 >"$log" 2>&1; then
    echo "check-clang.sh: the tree builds with clang and -Werror=shorten-64-to-32"
    exit 0
fi
if grep -q -- '-Werror,-Wshorten-64-to-32' "$log"; then
    echo "check-clang.sh: 64-bit values put into 32 bits:" >&2
    grep -- '-Werror,-Wshorten-64-to-32' "$log" | sed "s|^$(pwd)/||" | sort -u >&2
else
    cat "$log" >&2
fi
echo "check-clang.sh: the build failed; its output is in $log" >&2
exit 1
