#!/usr/bin/env bash
# Installs Brindle from a finished build (scripts/build.sh) by the build's
# install rules (cmake/Install.cmake), the same rules the Debian packages
# use (docs/packaging.md):
#   PREFIX/bin/brindle            the command
#   PREFIX/lib/brindle/           the runtime, the filter module and the
#                                 CUPS filter brindle-cups, which loads the
#                                 module from its own folder
#   /usr/lib/cups/filter/brindle  the CUPS filter (a link to brindle-cups)
#   /usr/share/cups/mime/         the XPS MIME type and its conversion rule
#   /usr/share/ppd/brindle/       the photo printer's PPD, for lpadmin -P or -m
#   PREFIX/share/man/             the manual pages, when scdoc made them
# Run it as root. Options: --prefix DIR (default /usr/local), --destdir DIR
# (stage everything under DIR, for packages and tests), --build DIR (default
# build). CUPS reads new filters and MIME types when it starts: restart it
# afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=/usr/local
destdir=
build=build
while (($#)); do
    case $1 in
        --prefix) prefix=$2; shift 2 ;;
        --destdir) destdir=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        *) echo "usage: scripts/install.sh [--prefix DIR] [--destdir DIR] [--build DIR]" >&2; exit 2 ;;
    esac
done

for file in brindle brindle-cups libbrindle-filter.so libbrindle-runtime.so; do
    if [[ ! -f $build/bin/$file ]]; then
        echo "install: $build/bin/$file is missing; build first with scripts/build.sh" >&2
        exit 1
    fi
done
if [[ -z $destdir && $(id -u) -ne 0 ]]; then
    echo "install: run as root: CUPS runs only filters that root owns" >&2
    exit 1
fi

# CUPS refuses filters that others can write, or in folders they can.
umask 022
DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" >/dev/null

ppddir=/usr/share/ppd
echo "installed: $destdir$prefix/bin/brindle, $destdir$prefix/lib/brindle/, $destdir/usr/lib/cups/filter/brindle,"
echo "           $destdir/usr/share/cups/mime/brindle.{types,convs}, $destdir$ppddir/brindle/brindle-photo.ppd"
if [[ -z $destdir ]]; then
    echo "restart CUPS so that it reads the filter and the MIME types, then create a queue:"
    echo "  lpadmin -p photo -E -v URI -P $ppddir/brindle/brindle-photo.ppd"
fi
