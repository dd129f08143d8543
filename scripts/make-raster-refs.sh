#!/usr/bin/env bash
# Makes the reference pictures of the shared raster corpus that tests/formats/tst_rastercorpus.cpp
# takes from libvips rather than from the corpus's own (ImageMagick 6.9) references, for the files
# where ImageMagick is visibly wrong: libvips decodes each, turned by its orientation tag and
# flattened over white into 8-bit RGB. libvips (libvips-tools) and ImageMagick are tools for making
# these files only, not test dependencies.
#   scripts/make-raster-refs.sh [CORPUS]
# CORPUS defaults to ../shared/corpus/raster beside the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/../shared/corpus/raster}
[ -d "$corpus" ] || corpus=/work/shared/corpus/raster
out=$root/tests/data/raster-refs
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in pil_g4_orientation_5.tif pil_g4_orientation_7.tif pil_g4-fillorder-test.tif pil_rdf.tif; do
  vips tiffload "$corpus/tiff/$name" "$work/decoded.png" --autorotate
  convert "$work/decoded.png" -background white -alpha remove -flatten -depth 8 -type TrueColor \
    "PNG24:$out/${name%.*}.png"
done
