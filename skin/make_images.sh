#!/usr/bin/env bash
# Draws the skin images into skin/image with ImageMagick. The PNGs are committed; run this
# again after changing a picture here. Output is reproducible: no time stamps, no comments.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/image"
mkdir -p "$out"

# Every picture is drawn twice: at the skin's own size (name.png) and at double size for
# screens at 200 % and 150 % (name@2x.png, which the framework scales down for 1.5). The double
# size is drawn again from the same shapes with every coordinate doubled, never an enlarged copy
# of the small one, so its edges stay as crisp as the small one's.
k=1
suffix=

# Writes the image built by the remaining arguments to $out/$1 (with the size suffix).
png() {
  local name=${1%.png}$suffix.png
  shift
  convert "$@" -strip -define png:exclude-chunks=date,time,tIME "PNG32:$out/$name"
}

# Scales the numbers in "x,y x,y ..." by $k: s '16,16 28,28' -> '32,32 56,56' when k=2.
s() {
  local out_words=() word x y
  for word in $1; do
    x=${word%,*}
    y=${word#*,}
    out_words+=("$((x * k)),$((y * k))")
  done
  echo "${out_words[*]}"
}

# A rectangle's last pixel row/column scales to the last pixel of the doubled rectangle.
e() {
  local x=${1%,*} y=${1#*,}
  echo "$(((x + 1) * k - 1)),$(((y + 1) * k - 1))"
}

blue='#2F6FED'
blue_hot='#4A84F5'
blue_pushed='#2257C4'
blue_disabled='#B7C6E8'

draw_all() {
# Close button of the caption (44 x 44): a white cross; red under the pointer.
local size=$((44 * k))x$((44 * k)) stroke=$((2 * k))
png close_normal.png -size $size xc:none -stroke white -strokewidth $stroke \
  -draw "line $(s '16,16 28,28')" -draw "line $(s '28,16 16,28')"
png close_hot.png -size $size xc:'#E81123' -stroke white -strokewidth $stroke \
  -draw "line $(s '16,16 28,28')" -draw "line $(s '28,16 16,28')"
png close_pushed.png -size $size xc:'#B70F1E' -stroke white -strokewidth $stroke \
  -draw "line $(s '16,16 28,28')" -draw "line $(s '28,16 16,28')"
png close_disabled.png -size $size xc:none -stroke '#FFFFFF80' -strokewidth $stroke \
  -draw "line $(s '16,16 28,28')" -draw "line $(s '28,16 16,28')"

# Push button: a rounded rectangle drawn as a 9-grid (corner='6,6,6,6').
local state colour
for state in normal hot pushed disabled; do
  case $state in
    normal) colour=$blue ;;
    hot) colour=$blue_hot ;;
    pushed) colour=$blue_pushed ;;
    disabled) colour=$blue_disabled ;;
  esac
  png "btn_$state.png" -size $((24 * k))x$((24 * k)) xc:none -fill "$colour" \
    -draw "roundrectangle 0,0 $(e 23,23) $(s 5,5)"
done

# Progress bar: track and fill, rounded ends (corner='5,5,5,5').
png progress_bg.png -size $((20 * k))x$((10 * k)) xc:none -fill '#E3E8F0' \
  -draw "roundrectangle 0,0 $(e 19,9) $(s 4,4)"
png progress_fore.png -size $((20 * k))x$((10 * k)) xc:none -fill "$blue" \
  -draw "roundrectangle 0,0 $(e 19,9) $(s 4,4)"

# Logo (the round image control cuts a circle out of it): a blue field with a white "H" made of
# bars, so no font is needed to draw it.
png logo.png -size $((64 * k))x$((64 * k)) gradient:'#5B93FF-#1F4FC9' -fill white \
  -draw "rectangle $(s 18,14) $(e 26,50)" -draw "rectangle $(s 38,14) $(e 46,50)" \
  -draw "rectangle $(s 18,28) $(e 46,35)"

# Warning sign of the error window: an amber disc with a white "!".
png warning.png -size $((48 * k))x$((48 * k)) xc:none -fill '#F5A524' \
  -draw "circle $(s '24,24 24,1')" -fill white \
  -draw "roundrectangle $(s 21,10) $(e 27,30) $(s 2,2)" -draw "circle $(s '24,36 24,39')"
}

draw_all
k=2 suffix=@2x draw_all
