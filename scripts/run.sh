#!/usr/bin/env bash
# Sets up, builds and starts Tavix under Wine from run/ (account admin / kelpo, root folder run/root)
# and ends with Tavix's exit code. It reads:
#   TAVIX_PORT         the port to serve; written into run/Tavix.ini on every run (without it the
#                      stored port stays, 2121 in a new file)
#   TAVIX_RUN_SECONDS  close Tavix through its window after this many seconds (default 86400)
#   WINEPREFIX         the Wine prefix (default ~/.wine)
#   DISPLAY            the X display; without one an Xvfb is started on :77
set -euo pipefail
cd "$(dirname "$0")/.."
run_seconds="${TAVIX_RUN_SECONDS:-86400}"
if ! [[ "$run_seconds" =~ ^[0-9]+$ ]] || [ "$run_seconds" -lt 1 ]; then
  echo "TAVIX_RUN_SECONDS must be a whole number of seconds: $run_seconds" >&2
  exit 2
fi
scripts/setup.sh
scripts/build.sh Tavix tavixctl
scripts/wine-setup.sh
export WINEDEBUG=-all
mkdir -p run/root
# A new file beside a running copy, not a rewrite of the mapped one.
cp build/Tavix.exe run/Tavix.exe.new
mv -f run/Tavix.exe.new run/Tavix.exe

# Sets Port in the [FTP] section of Tavix.ini in the file's own encoding (Tavix may have written
# it as UTF-16) and prints the port Tavix will serve on.
port=$(python3 - run/Tavix.ini "${TAVIX_PORT:-}" "Z:$(pwd -P | tr / '\\')\\run\\root" <<'PY'
import pathlib, re, sys
path, wanted, root = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
if wanted and not (wanted.isdigit() and 1 <= int(wanted) <= 65535):
    sys.exit(f"TAVIX_PORT must be a port number from 1 to 65535: {wanted}")
if not path.exists():
    path.write_bytes(f"[FTP]\r\nPort={wanted or 2121}\r\nPath={root}\r\nAutoStartSrv=1\r\n".encode())
    print(wanted or 2121)
    sys.exit(0)
raw = path.read_bytes()
for bom, codec in ((b"\xff\xfe", "utf-16-le"), (b"\xef\xbb\xbf", "utf-8"), (b"", "latin-1")):
    if raw.startswith(bom):
        text = raw[len(bom):].decode(codec)
        break
lines = text.splitlines()
section, port_at, ftp_at = None, None, None
for i, line in enumerate(lines):
    s = line.strip()
    if s.startswith("[") and s.endswith("]"):
        section = s[1:-1].strip().upper()
        if section == "FTP" and ftp_at is None:
            ftp_at = i
    elif section == "FTP" and port_at is None and s.split("=", 1)[0].strip().upper() == "PORT" and "=" in s:
        port_at = i
if not wanted:
    found = re.match(r"\s*(\d+)", lines[port_at].split("=", 1)[1]) if port_at is not None else None
    print(int(found.group(1)) if found else 21)
    sys.exit(0)
if port_at is not None:
    lines[port_at] = f"Port={wanted}"
elif ftp_at is not None:
    lines.insert(ftp_at + 1, f"Port={wanted}")
else:
    lines += ["[FTP]", f"Port={wanted}"]
path.write_bytes(bom + ("\r\n".join(lines) + "\r\n").encode(codec))
print(wanted)
PY
)

if [ -z "${DISPLAY:-}" ]; then
  Xvfb :77 -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=:77
  sleep 1
  echo "Xvfb display :77 (screenshot: DISPLAY=:77 import -window root shot.png)"
fi
winexe="Z:$(pwd -P | tr / '\\')\\run\\Tavix.exe"
ctl="$(pwd -P)/build/tavixctl.exe"
# Close through the window so the program stops its watchdog too; a plain kill would be restarted.
stop_tavix() {
  for pid in $(timeout 30 wine "$ctl" pidof "$winexe" </dev/null 2>/dev/null | tr -d '\r'); do
    timeout 30 wine "$ctl" close "$pid" 15 </dev/null >/dev/null 2>&1 || true
  done
}
trap 'kill ${xvfb:-} 2>/dev/null || true' EXIT
interrupted=0
trap 'interrupted=1' INT TERM

echo "Tavix serves ftp://admin:kelpo@127.0.0.1:$port/ ; log in run/Tavix.log ; Ctrl+C ends it"
cd run
timeout "$((run_seconds + 60))" wine Tavix.exe &
tavix=$!
deadline=$((SECONDS + run_seconds))
stopped=0
while kill -0 "$tavix" 2>/dev/null; do
  if [ "$interrupted" = 1 ] || [ "$SECONDS" -ge "$deadline" ]; then
    stop_tavix
    stopped=1
    break
  fi
  sleep 1 || true  # Ctrl+C ends the sleep too
done
rc=0
wait "$tavix" || rc=$?
# A copy that ended by itself with a failure may have been restarted by its watchdog already.
if [ "$stopped" = 0 ] && [ "$rc" != 0 ]; then stop_tavix; fi
echo "Tavix ended with exit code $rc"
exit "$rc"
