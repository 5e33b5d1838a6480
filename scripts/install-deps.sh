#!/usr/bin/env bash
# Installs the Debian packages the player needs to build, test and run.
# Idempotent: packages that are already installed are not touched, so a
# second run costs a few dpkg queries only.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3 xxd attr locales
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev
  libsdl2-dev libsdl2-image-dev
  libsndfile1-dev libmpg123-dev libpng-dev libjpeg62-turbo-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libregina3-dev regina-rexx
  sox
  # test-only: MPEG, FLAC and module files made and decoded by other programs
  mpg123 lame twolame flac libxmp-dev
  # test-only: the independent references of the pixel kernels
  libpixman-1-dev libopencv-core-dev libopencv-imgproc-dev libgd-dev
  # test-only: GIF animations and pictures made at test time
  imagemagick
  # test-only: a real X server for the display window, input through it, grabs
  xvfb xauth xdotool x11-apps
  # test-only: pictures made and read back by other programs
  netpbm libjpeg-turbo-progs pngcheck
  # fuzzing (scripts/fuzz.sh): clang, libFuzzer, and llvm-symbolizer for the reports
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a comma as decimal separator, so the tests can show that
# numbers never follow the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
