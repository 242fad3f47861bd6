#!/usr/bin/env bash
# Installs what building, running and testing Tavix need on Debian (idempotent).
# With --list it only prints the package names, one a line (CI installs from that list).
# Without it, it also installs the npm packages of tests/e2e/node (the node FTP client the tests run).
set -euo pipefail
pkgs=(g++-mingw-w64-x86-64 cmake ninja-build wine wine64 xvfb x11-apps imagemagick fonts-wqy-microhei
      fonts-dejavu-core python3 python3-pytest python3-pytest-xdist python3-pytest-timeout curl lftp wget busybox vsftpd procps rclone tnftp iptables ncftp nodejs
      python3-markdown-it chromium dpkg-dev
      libssl-dev openssl)  # libssl-dev, openssl: the FTP bench's TLS rows (its native client, its certificate)
if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${pkgs[@]}"
  exit 0
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
# Debian's nodejs comes without npm; a nodejs of another source brings its own.
if ! command -v npm >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends npm
fi
(cd "$(dirname "$0")/../tests/e2e/node" && npm install --no-audit --no-fund >/dev/null)
# The TLS library's source, from the distribution's source package (deps/, outside git).
"$(dirname "$0")/fetch-mbedtls.sh"
