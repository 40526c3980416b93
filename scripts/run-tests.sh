#!/bin/sh
# Installs what is missing, builds, and runs every test: the main build (g++), then the
# AddressSanitizer build with the fuzzers (clang) and the ThreadSanitizer build, each of
# which compiles only the tests marked for it.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

"$here/scripts/setup.sh"

jobs=$(nproc 2>/dev/null || echo 2)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"

# The benchmarks are not tests: they build where they run (-DPLUME_BUILD_BENCH=ON, the default).
# Line tables are left out of the main tree's test programs (PLUME_TEST_DEBUG_INFO): the three
# trees share a disk, and a full one stopped a run.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUME_BUILD_BENCH=OFF -DPLUME_TEST_DEBUG_INFO=OFF
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 300)

if [ "${PLUME_SKIP_SANITIZERS:-0}" != 1 ]; then
    CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUME_SANITIZE=address
    cmake --build build-asan -j "$jobs" --target plume_sanitizer_targets
    (cd build-asan && ctest -j "$jobs" --output-on-failure --timeout 300 -L "address|fuzz" --no-tests=ignore)

    # g++ here: clang's ThreadSanitizer runtime defines operator new itself, which clashes with
    # the allocation-counting tests' own.
    CC=gcc CXX=g++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUME_SANITIZE=thread
    cmake --build build-tsan -j "$jobs" --target plume_sanitizer_targets
    (cd build-tsan && ctest -j "$jobs" --output-on-failure --timeout 300 -L thread --no-tests=ignore)
fi
echo "all tests passed"
