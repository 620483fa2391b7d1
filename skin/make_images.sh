#!/usr/bin/env bash
# Draws the skin images into skin/image with ImageMagick. The PNGs are committed; run this
# again after changing a picture here. Output is reproducible: no time stamps, no comments.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/image"
mkdir -p "$out"

# Writes the image built by the remaining arguments to $out/$1.
png() {
  local name=$1
  shift
  convert "$@" -strip -define png:exclude-chunks=date,time,tIME "PNG32:$out/$name"
}

blue='#2F6FED'
blue_hot='#4A84F5'
blue_pushed='#2257C4'
blue_disabled='#B7C6E8'

# Close button of the caption (44 x 44): a white cross; red under the pointer.
png close_normal.png -size 44x44 xc:none -stroke white -strokewidth 2 \
  -draw 'line 16,16 28,28' -draw 'line 28,16 16,28'
png close_hot.png -size 44x44 xc:'#E81123' -stroke white -strokewidth 2 \
  -draw 'line 16,16 28,28' -draw 'line 28,16 16,28'
png close_pushed.png -size 44x44 xc:'#B70F1E' -stroke white -strokewidth 2 \
  -draw 'line 16,16 28,28' -draw 'line 28,16 16,28'
png close_disabled.png -size 44x44 xc:none -stroke '#FFFFFF80' -strokewidth 2 \
  -draw 'line 16,16 28,28' -draw 'line 28,16 16,28'

# Push button: a rounded rectangle drawn as a 9-grid (corner='6,6,6,6').
for state in normal hot pushed disabled; do
  case $state in
    normal) colour=$blue ;;
    hot) colour=$blue_hot ;;
    pushed) colour=$blue_pushed ;;
    disabled) colour=$blue_disabled ;;
  esac
  png "btn_$state.png" -size 24x24 xc:none -fill "$colour" -draw 'roundrectangle 0,0 23,23 5,5'
done

# Progress bar: track and fill, rounded ends (corner='5,5,5,5').
png progress_bg.png -size 20x10 xc:none -fill '#E3E8F0' -draw 'roundrectangle 0,0 19,9 4,4'
png progress_fore.png -size 20x10 xc:none -fill "$blue" -draw 'roundrectangle 0,0 19,9 4,4'

# Logo (the round image control cuts a circle out of it): a blue field with a white "H" made of
# bars, so no font is needed to draw it.
png logo.png -size 64x64 gradient:'#5B93FF-#1F4FC9' -fill white \
  -draw 'rectangle 18,14 26,50' -draw 'rectangle 38,14 46,50' -draw 'rectangle 18,28 46,35'

# Warning sign of the error window: an amber disc with a white "!".
png warning.png -size 48x48 xc:none -fill '#F5A524' -draw 'circle 24,24 24,1' -fill white \
  -draw 'roundrectangle 21,10 27,30 2,2' -draw 'circle 24,36 24,39'
