#!/usr/bin/env bash
# Makes the reference drawings of the shared metafile corpus for tests/loader/tst_corpus.cpp:
# LibreOffice draws each file on an A4 page, the white margin is trimmed and the drawing scaled
# to fit 256 x 256 pixels. LibreOffice (libreoffice-draw-nogui) and ImageMagick are tools for
# making these files only, not test dependencies.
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
    soffice -env:UserInstallation=file://$pages/profile --headless --convert-to png \
      --outdir "$pages/$folder" "$corpus/$folder"/*.emf >/dev/null 2>&1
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
