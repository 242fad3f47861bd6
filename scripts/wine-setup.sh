#!/usr/bin/env bash
# Creates the Wine prefix once and maps the UI fonts to installed CJK/monospace faces.
# The ready mark is written only when every step worked; a failed step leaves no mark, so the
# next run tries again. Bump the mark's number whenever the mapping changes, so that existing
# prefixes pick the new mapping up.
set -euo pipefail
export WINEDEBUG=-all
prefix="${WINEPREFIX:-$HOME/.wine}"
mark="$prefix/.tavix-ready-3"
[ -f "$mark" ] && exit 0

fail() { echo "wine-setup: $*" >&2; exit 1; }

for face in "WenQuanYi Micro Hei" "WenQuanYi Micro Hei Mono"; do
  fc-list : family | grep -qF "$face" || fail "font '$face' is not installed (scripts/setup.sh installs fonts-wqy-microhei)"
done
timeout 300 wineboot -i >/dev/null 2>&1 || fail "wineboot -i failed or timed out for $prefix"
key='HKCU\Software\Wine\Fonts\Replacements'
# The window's face, the log's monospace face, and Tahoma: Wine draws message boxes, menus and
# the About box with Tahoma, whose Chinese would otherwise show as empty boxes.
mapping=("Microsoft YaHei UI=WenQuanYi Micro Hei" "Consolas=WenQuanYi Micro Hei Mono" "Tahoma=WenQuanYi Micro Hei")
for pair in "${mapping[@]}"; do
  timeout 60 wine reg add "$key" /v "${pair%%=*}" /d "${pair#*=}" /f >/dev/null 2>&1 \
    || fail "could not map '${pair%%=*}' to '${pair#*=}'"
done
# Tests copy the prefix's files, so the mapping must be on disk: the wineserver writes the
# registry when it exits, and every 30 s while other programs keep it running.
on_disk() {
  for pair in "${mapping[@]}"; do
    grep -qF "\"${pair%%=*}\"=\"${pair#*=}\"" "$prefix/user.reg" 2>/dev/null || return 1
  done
}
for _ in $(seq 120); do
  on_disk && break
  sleep 1
done
on_disk || fail "the font mapping did not reach $prefix/user.reg within 120 s"
touch "$mark"
