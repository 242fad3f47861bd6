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
while IFS='=' read -r face target; do
  timeout 60 wine reg add "$key" /v "$face" /d "$target" /f >/dev/null 2>&1 \
    || fail "could not map '$face' to '$target'"
done <<'EOF'
Microsoft YaHei UI=WenQuanYi Micro Hei
Consolas=WenQuanYi Micro Hei Mono
Tahoma=WenQuanYi Micro Hei
EOF
# Let the wineserver write the registry to disk before the prefix counts as ready.
timeout 120 wineserver -w || fail "wineserver did not finish within 120 s"
touch "$mark"
