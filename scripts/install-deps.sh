#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need,
# skipping those already installed. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config binutils dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libsndfile1-dev libsdl2-dev libcli11-dev ffmpeg
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev libvorbis-dev
  libpango1.0-dev libcairo2-dev fonts-dejavu-core fonts-noto-core fonts-droid-fallback fonts-noto-color-emoji
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libobs-dev obs-studio libx11-dev xvfb xauth libgl1-mesa-dri python3-websocket
  libvlccore-dev libvlc-dev vlc-plugin-base
  kodi kodi-addons-dev pulseaudio pulseaudio-utils kodi-visualization-spectrum
  lintian xdotool parallel
  emscripten musl-tools chromium
  mingw-w64 wine wine64 nsis
)
# The web page's tools come from npm, run by the machine's Node.js (20 or later);
# Debian's own is the fallback where there is none.
command -v node >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
