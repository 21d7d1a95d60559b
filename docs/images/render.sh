#!/usr/bin/env bash
# Renders the pictures of the README (the contact sheet and one per plug-in) and of docs/kviz.md
# (one per layout) with the built kviz on the demo signal, reduced to 256-colour PNGs by ffmpeg so they stay small.
# KVIZ=path/to/kviz picks another build.
set -euo pipefail
cd "$(dirname "$0")/../.."
kviz=${KVIZ:-build/release/tools/kviz/kviz}
out=docs/images
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

shrink() {
  ffmpeg -v error -y -i "$1" \
    -vf "split[a][b];[a]palettegen=max_colors=256:stats_mode=full[p];[b][p]paletteuse=dither=none" "$2"
}

"$kviz" sheet --force --cell 240x135 -o "$tmp/sheet.png" >/dev/null
shrink "$tmp/sheet.png" "$out/contact-sheet.png"

# Each plug-in the build made, in the pack's order as kviz lists it, at the
# moment of the demo that suits it (8 s unless named here), driven from the start.
declare -A moment=([glow_line]=4.55 [column_meter]=4.55)
mapfile -t plugins < <(env -u KIVO_VIZ_PLUGIN_PATH "$kviz" list | awk 'NR > 1 { print $1 }')
for plugin in "${plugins[@]}"; do
  "$kviz" render "$plugin" --size 480x270 --duration "${moment[$plugin]:-8.0}" -o "$tmp/$plugin" >/dev/null
  last=$(ls "$tmp/$plugin" | tail -n 1)
  shrink "$tmp/$plugin/$last" "$out/$plugin.png"
done
# Each layout, with a picture FFmpeg draws and a title, as the last frame of 8 s of the demo;
# side also in a tall frame, where it stacks.
ffmpeg -v error -y -f lavfi -i "mandelbrot=s=720x720:end_pts=1" -frames:v 1 "$tmp/cover.png"
posted=(--cover "$tmp/cover.png" --title "The Demo Signal" --subtitle "kivo-viz")
for shot in "full 480x270" "over 480x270 posted" "band 480x270 posted" "side 480x270 posted" "side 270x480 posted vertical"; do
  read -r layout size extras suffix <<<"$shot"
  name=layout-$layout${suffix:+-$suffix}
  options=()
  [ -n "$extras" ] && options=("${posted[@]}")
  "$kviz" render halo_trace --size "$size" --duration 8.0 --layout "$layout" "${options[@]}" -o "$tmp/$name" >/dev/null
  last=$(ls "$tmp/$name" | tail -n 1)
  shrink "$tmp/$name/$last" "$out/$name.png"
done
ls -l "$out"/*.png
