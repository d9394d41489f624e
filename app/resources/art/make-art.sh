#!/usr/bin/env bash
# Repaints the pictures under app/resources/qres from paintart.cpp.
# Needs Qt 6 development files, the Noto CJK fonts and ImageMagick (icon.ico).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../qres"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++17 -fPIC -O1 "$here/paintart.cpp" -o "$work/paintart" \
    $(pkg-config --cflags --libs Qt6Widgets)
QT_QPA_PLATFORM=offscreen "$work/paintart" "$work"

cp "$work/logo.png" "$work/me.png" "$work/nrm.jpg" "$work/chevron-down.png" "$out/"
cp "$work/icon-256.png" "$out/icon.png"
convert "$work"/icon-{16,24,32,48,64,128,256}.png "$out/icon.ico"
echo "pictures written to $out"
