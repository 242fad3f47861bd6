#!/usr/bin/env bash
# Creates the Wine prefix once and maps the UI fonts to installed CJK/monospace faces.
set -euo pipefail
export WINEDEBUG=-all
prefix="${WINEPREFIX:-$HOME/.wine}"
if [ ! -f "$prefix/.tavix-ready-2" ]; then
  timeout 300 wineboot -i >/dev/null 2>&1 || true
  key='HKCU\Software\Wine\Fonts\Replacements'
  timeout 60 wine reg add "$key" /v "Microsoft YaHei UI" /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1 || true
  timeout 60 wine reg add "$key" /v "Consolas" /d "WenQuanYi Micro Hei Mono" /f >/dev/null 2>&1 || true
  timeout 60 wineserver -w 2>/dev/null || true
  touch "$prefix/.tavix-ready-2"
fi
