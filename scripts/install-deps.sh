#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (run as root).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
    build-essential cmake pkg-config ninja-build
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libboost-filesystem-dev libboost-system-dev
    libsqlite3-dev
    libpugixml-dev libzip-dev
    fonts-noto-cjk fonts-noto-color-emoji
    ntfs-3g fuse3 locales
    xvfb xauth xdotool imagemagick dbus-daemon openbox trayer x11-utils
    qt6-translations-l10n adwaita-icon-theme
)

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${packages[@]}"

# Icon fonts embedded by the program: Font Awesome Free 5 (SIL OFL) from npm,
# unpacked into third_party/fontawesome/package (not part of the repository).
fa_version=5.15.4
fa_dir="$here/third_party/fontawesome"
if [ ! -f "$fa_dir/package/webfonts/fa-solid-900.ttf" ] || ! grep -q "\"version\": \"$fa_version\"" "$fa_dir/package/package.json"; then
    command -v npm >/dev/null || apt-get install -y -qq --no-install-recommends npm
    rm -rf "$fa_dir"
    mkdir -p "$fa_dir"
    (cd "$fa_dir" && npm pack --silent "@fortawesome/fontawesome-free@$fa_version" >/dev/null \
        && tar xzf "fortawesome-fontawesome-free-$fa_version.tgz")
fi

# On demand (--bench): the extraction benchmark's corpus writer and the peer
# tools it is timed against.
if [ "${1:-}" = "--bench" ]; then
    apt-get install -y -qq --no-install-recommends \
        python3-docx python3-openpyxl python3-xlwt docx2txt xlsx2csv catdoc
fi
