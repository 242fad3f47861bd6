#!/usr/bin/env bash
# Cross-compiles into build/: every target (Tavix.exe, the test driver, the unit tests, the bench
# probes), or only the CMake targets named as arguments (e.g. `scripts/build.sh Tavix tavixctl`).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f deps/mbedtls/CMakeLists.txt ] || scripts/fetch-mbedtls.sh
cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build -j"$(nproc)" --target "$@"
else
  cmake --build build -j"$(nproc)"
fi
