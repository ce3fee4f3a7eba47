#!/usr/bin/env bash
# Installs the Debian packages that building and testing Brindle need, when
# any is missing. Safe to run again: with everything present it does nothing.
set -euo pipefail

packages=(
    g++
    cmake
    ninja-build
    pkg-config
    # The manual pages (man/), written for scdoc.
    scdoc
    binutils
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    libxml2-dev
    libxml2-utils
    libjpeg62-turbo-dev
    libjpeg-turbo-progs
    libzip-dev
    zlib1g-dev
    libcairo2-dev
    libpng-dev
    liblcms2-dev
    libjxr-dev
    libtiff-dev
    libfreetype-dev
    fonts-dejavu-core
    fonts-cantarell
    # A Type 1 font, which a job's fonts may not be (tests/raster/text).
    fonts-urw-base35
    # The CUPS queue test runs its own cupsd and drives it with lp, lpadmin,
    # lpstat, cancel and ipptool.
    cups-daemon
    cups-client
    cups-ipp-utils
    # Raster jobs are read with libcups; cups-filters turns the PDF the
    # CUPS tests print into CUPS raster.
    libcups2-dev
    cups-filters
    # The printer application.
    libpappl-dev
    curl
    # The fuzz targets: clang with its libFuzzer and sanitizer runtimes.
    clang
    libclang-rt-dev
    # The independent renderer (the fidelity tests and scripts/fidelity.sh),
    # Ghostscript, whose XPS device writes the test documents of a real
    # producer, and ImageMagick (scripts/fidelity.sh).
    mupdf-tools
    ghostscript
    imagemagick
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
