#!/usr/bin/env bash
# Installs, builds and runs every test: the unit tests (CTest under Wine) and the end-to-end suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
scripts/wine-setup.sh
export WINEDEBUG=-all
(cd build && timeout 900 ctest --output-on-failure)
workers="${TAVIX_TEST_WORKERS:-$(( $(nproc) > 6 ? 6 : $(nproc) ))}"
timeout 3600 /usr/bin/python3 -m pytest -q -n "$workers" tests/e2e "$@"
