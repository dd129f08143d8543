#!/usr/bin/env bash
# Makes the reference drawings of the shared metafile corpus for tests/formats/tst_corpus.cpp:
# LibreOffice draws each file on an A4 page, the white margin is trimmed and the drawing scaled
# to fit 256 x 256 pixels. LibreOffice shrinks a picture larger than the page's 190 x 277 mm to
# fit it; such a page is exported that much larger (at most 4 times), so that LibreOffice draws
# the picture at its own size, as the loader does, and text and lines are rasterized at the same
# size on both sides. LibreOffice (libreoffice-draw-nogui) and ImageMagick are tools for making
# these files only, not test dependencies.
#   scripts/make-metafile-refs.sh [CORPUS] [PAGES]
# CORPUS defaults to ../shared/corpus/metafile beside the repository; PAGES, a folder of pages
# already converted (one subfolder per corpus folder), skips the conversion.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/../shared/corpus/metafile}
[ -d "$corpus" ] || corpus=/work/shared/corpus/metafile
pages=${2:-}
out=$root/tests/data/metafile-refs
if [ -z "$pages" ]; then
  pages=$(mktemp -d)
  trap 'rm -rf "$pages"' EXIT
  for folder in emf emf-ea libuemf; do
    mkdir -p "$pages/$folder"
    for file in "$corpus/$folder"/*.emf; do
      # The page's pixels for the picture at 96 dots per inch: A4 (794 x 1123) divided by how
      # much LibreOffice shrinks the header's frame to fit.
      size=$(python3 - "$file" <<'PY'
import struct, sys
left, top, right, bottom = struct.unpack_from('<iiii', open(sys.argv[1], 'rb').read(40), 24)
mm = lambda v: abs(v) / 100 or 1
shrink = max(0.25, min(1.0, 190 / mm(right - left), 277 / mm(bottom - top)))
print(round(794 / shrink), round(1123 / shrink))
PY
)
      set -- $size
      soffice -env:UserInstallation=file://$pages/profile --headless --convert-to \
        "png:draw_png_Export:{\"PixelWidth\":{\"type\":\"long\",\"value\":\"$1\"},\"PixelHeight\":{\"type\":\"long\",\"value\":\"$2\"}}" \
        --outdir "$pages/$folder" "$file" >/dev/null 2>&1
    done
  done
fi
for folder in emf emf-ea libuemf; do
  mkdir -p "$out/$folder"
  for page in "$pages/$folder"/*.png; do
    name=$(basename "$page")
    # A page that trims to nothing is a file LibreOffice draws blank: no reference.
    if convert "$page" -fuzz 2% -trim +repage -resize '256x256>' PNG24:"$out/$folder/$name" &&
       [ "$(identify -format '%w' "$out/$folder/$name")" -gt 1 ]; then
      :
    else
      rm -f "$out/$folder/$name"
    fi
  done
done
