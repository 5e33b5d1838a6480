#!/usr/bin/env bash
# Installs the Debian packages the player needs to build, test and run.
# Idempotent: packages that are already installed are not touched, so a
# second run costs a few dpkg queries only.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3 xxd attr
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev
  libsdl2-dev libsdl2-image-dev
  libsndfile1-dev libmpg123-dev libpng-dev libjpeg62-turbo-dev
  libfreetype-dev libfontconfig-dev
  libregina3-dev regina-rexx
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
