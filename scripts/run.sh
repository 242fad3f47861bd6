#!/usr/bin/env bash
# Sets up, builds and starts Tavix under Wine serving FTP on port ${TAVIX_PORT:-2121}
# (account admin / kelpo, root folder run/root). Uses an Xvfb display when none exists.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
scripts/wine-setup.sh
export WINEDEBUG=-all
port="${TAVIX_PORT:-2121}"
mkdir -p run/root
cp build/Tavix.exe run/
if [ ! -f run/Tavix.ini ]; then
  printf '[FTP]\r\nPort=%s\r\nPath=%s\r\nAutoStartSrv=1\r\n' "$port" "Z:$(pwd -P | tr / '\\')\\run\\root" > run/Tavix.ini
fi
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :77 -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=:77
  sleep 1
  echo "Xvfb display :77 (screenshot: DISPLAY=:77 import -window root shot.png)"
fi
echo "Tavix serves ftp://admin:kelpo@127.0.0.1:$port/ ; log in run/Tavix.log ; Ctrl+C ends it"
winexe="Z:$(pwd -P | tr / '\\')\\run\\Tavix.exe"
ctl="$(pwd -P)/build/tavixctl.exe"
# Close through the window so the program stops its watchdog too; a plain kill would be restarted.
stop_tavix() {
  for pid in $(timeout 30 wine "$ctl" pidof "$winexe" </dev/null 2>/dev/null | tr -d '\r'); do
    timeout 30 wine "$ctl" close "$pid" 15 </dev/null >/dev/null 2>&1 || true
  done
}
cd run
timeout "${TAVIX_RUN_SECONDS:-86400}" wine Tavix.exe &
trap 'stop_tavix; kill ${xvfb:-} 2>/dev/null || true' EXIT INT TERM
wait $! || true
