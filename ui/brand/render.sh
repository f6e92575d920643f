#!/bin/sh
# Renders the brand PNGs from their SVG sources with ImageMagick's own drawing primitives (no SVG
# delegate needed). Each source holds a bubble path with a gradient and a stroked letter path; the
# path data is read from the SVG so the two never drift apart.
# Usage: sh ui/brand/render.sh   (from the repository root)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
public="$here/../public"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# path_data FILE N: the d attribute of the N-th path element
path_data() {
  grep -o ' d="[^"]*"' "$1" | sed -n "${2}p" | sed 's/^ d="//; s/"$//'
}

# render SOURCE SIZE STROKE OUT [TILE]: draws at the source's own size, then scales to SIZE
render() {
  src=$1 size=$2 stroke=$3 out=$4 tile=${5:-}
  edge=$(grep -o 'width="[0-9]*"' "$src" | head -n 1 | tr -dc 0-9)
  diag=$((edge * 3 / 2))
  bubble=$(path_data "$src" 1)
  letter=$(path_data "$src" 2)
  convert -size "${edge}x${edge}" xc:none -fill white -draw "path '$bubble'" "$work/mask.png"
  convert -size "${diag}x${diag}" gradient:'#3b82f6-#1d4ed8' -rotate -45 +repage -gravity center \
    -crop "${edge}x${edge}+0+0" +repage "$work/gradient.png"
  convert "$work/gradient.png" "$work/mask.png" -compose CopyOpacity -composite "$work/bubble.png"
  if [ -n "$tile" ]; then
    convert -size "${edge}x${edge}" xc:none -fill '#e8effa' -draw "$tile" "$work/tile.png"
    convert "$work/tile.png" "$work/bubble.png" -compose Over -composite "$work/bubble.png"
  fi
  convert "$work/bubble.png" -fill none -stroke white -strokewidth "$stroke" \
    -draw "stroke-linecap round stroke-linejoin round path '$letter'" \
    -resize "${size}x${size}" "PNG32:$out"
}

render "$public/kivo_mark_light.svg" 512 46 "$public/kivo_mark_light.png"
for size in 32 128 256; do
  render "$here/kivo_app_icon.svg" "$size" 22 "$here/kivo_app_icon_$size.png" \
    "roundrectangle 8,8 247,247 56,56"
done
