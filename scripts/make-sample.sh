#!/usr/bin/env bash
# Writes the bundled sample job, data/sample/sample.xps, again: one 4 x 6 in
# photo page whose JPEG (with an embedded sRGB profile) is painted and
# encoded by brindle-photo-job, with a caption in DejaVu Sans embedded
# obfuscated (fonts-dejavu-core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --build build --target brindle-photo-job
build/bin/brindle-photo-job sample data/sample/sample.xps
