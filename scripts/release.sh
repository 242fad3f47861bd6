#!/usr/bin/env bash
# Builds the download for Windows users: dist/Tavix-<version>-win64.zip and dist/SHA256SUMS.
# Tavix.exe is built afresh in build-release/ (removed first, never the test build in build/),
# without a compiler cache, and packed by scripts/package_release.py. The same commit gives the
# same bytes in any folder at any time: the zip's times are the commit's (SOURCE_DATE_EPOCH), and
# the build writes no folder name and no time stamp into the exe.
# dist/BUILDINFO names the commit and the toolchain's package versions that made the bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
version="$(tr -d '[:space:]' < VERSION)"
commit="$(git rev-parse HEAD 2>/dev/null || echo unknown)"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || true)"
  if [ -z "$SOURCE_DATE_EPOCH" ]; then
    echo "release.sh: not a git checkout; set SOURCE_DATE_EPOCH to the commit's time" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH
if [ "$commit" != unknown ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: warning: uncommitted changes; this zip is not the build of commit $commit" >&2
  commit="$commit (with uncommitted changes)"
fi

rm -rf build-release dist
cmake -S . -B build-release -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTAVIX_TESTS=OFF -DTAVIX_RELEASE=ON \
  -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= >/dev/null
cmake --build build-release -j"${TAVIX_RELEASE_JOBS:-$(nproc)}" --target Tavix >/dev/null
/usr/bin/python3 scripts/package_release.py build-release dist
{
  echo "Tavix $version, commit $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
  dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 cmake ninja-build python3 python3-markdown-it zlib1g 2>/dev/null
} > dist/BUILDINFO
