#!/usr/bin/env bash
# Draws the tray and program icons (ImageMagick vector drawing on a 64-unit grid) at the sizes
# the tray and the desktop ask for. The PNGs are kept in the tree; run this after changing a
# drawing.
set -euo pipefail
cd "$(dirname "$0")"

monitor() { # body colour, screen colour
  echo "stroke none fill '$1' roundrectangle 3,7 61,47 6,6"
  echo "fill '$2' rectangle 8,12 56,42"
  echo "fill '$1' rectangle 27,47 37,53"
  echo "fill '$1' roundrectangle 16,52 48,58 3,3"
}
badge() { # colour
  echo "stroke white stroke-width 3 fill '$1' circle 45,43 45,60"
}

design="$(monitor '#27476e' '#4f8fd8')
stroke white stroke-width 4 fill none stroke-linejoin round polyline 11,29 22,29 27,19 34,37 39,25 44,29 53,29"
empty="$(monitor '#5c6670' '#c9d0d6')"
well="$(monitor '#27476e' '#9cc6f0')
$(badge '#2f9e44')
stroke white stroke-width 5 fill none stroke-linecap round stroke-linejoin round polyline 37,43 43,50 53,36"
failed="$(monitor '#27476e' '#9cc6f0')
$(badge '#d62d20')
stroke white stroke-width 5 fill none stroke-linecap round line 39,37 51,49 line 51,37 39,49"

# The glyph of the window's "hide to tray" button: an arrow down into the tray.
hide="stroke none fill '#27476e' roundrectangle 8,48 56,58 3,3
fill '#27476e' polygon 24,6 40,6 40,24 50,24 32,42 14,24 24,24"

for size in 16 32; do
  convert -size "${size}x${size}" xc:none \
    -draw "scale $(awk -v s="$size" 'BEGIN { print s / 64 }'),$(awk -v s="$size" 'BEGIN { print s / 64 }') $hide" \
    -define png:exclude-chunks=date,time "hide-to-tray-$size.png"
done

for size in 16 22 32 48 64 128; do
  for name in design empty well failed; do
    convert -size "${size}x${size}" xc:none \
      -draw "scale $(awk -v s="$size" 'BEGIN { print s / 64 }'),$(awk -v s="$size" 'BEGIN { print s / 64 }') ${!name}" \
      -define png:exclude-chunks=date,time "tray-$name-$size.png"
  done
done
