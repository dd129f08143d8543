#!/usr/bin/env bash
# The one list of Debian packages Kestrix needs; installs whichever are missing.
#   scripts/install-deps.sh build   what building and running the program needs
#   scripts/install-deps.sh test    that, plus everything the tests and benchmarks use
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libjpeg62-turbo-dev libxcb1-dev libpng-dev
  libtiff-dev libwebp-dev
  libfribidi-dev
  libzstd-dev
  libxxhash-dev
  qt6-qpa-plugins qt6-image-formats-plugins
  fonts-noto-cjk qt6-translations-l10n
)
test_packages=(
  clang libclang-rt-14-dev clang-format
  libbenchmark-dev
  xvfb xdotool xclip x11-apps imagemagick python3
  cups cups-client printer-driver-cups-pdf poppler-utils
  libopencv-dev libvips-tools bc
  libjpeg-turbo-progs hyperfine feh
  fonts-dejavu-core
  dpkg-dev file desktop-file-utils appstream groff-base
  openbox x11-utils python3-xlib
  lintian python3-debian
  slurm-wlm munge
)

want=("${build_packages[@]}")
if [ "${1:-build}" = test ]; then
  want+=("${test_packages[@]}")
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# The tests run private daemons of their own (cupsd, munged, slurmctld, slurmd): apt is kept from
# starting the system services of those packages, as a container's policy-rc.d does.
policy=/usr/sbin/policy-rc.d
if [ "${1:-build}" = test ] && [ ! -e "$policy" ]; then
  "${sudo_cmd[@]}" sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
  trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
fi
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
