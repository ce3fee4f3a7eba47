#!/usr/bin/env bash
# Installs Brindle into CUPS, from a finished build (scripts/build.sh):
#   PREFIX/lib/brindle/      the programs and their two libraries, together,
#                            because each program loads the filter module
#                            from its own folder
#   PREFIX/bin/brindle       the command, for `brindle inspect` and the rest
#   SERVERBIN/filter/brindle the CUPS filter (a link to brindle-cups)
#   DATADIR/mime/            the XPS MIME type and its conversion rule
#   PPDDIR/brindle/          the photo printer's PPD, for lpadmin -P or -m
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

serverbin=/usr/lib/cups
datadir=/usr/share/cups
ppddir=/usr/share/ppd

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

# CUPS refuses filters that are not owned by root or that others can
# write, so every file is installed with an explicit owner and mode.
owner=()
if [[ $(id -u) -eq 0 ]]; then
    owner=(-o root -g root)
fi
libdir=$prefix/lib/brindle
install -d -m 755 "${owner[@]}" "$destdir$libdir" "$destdir$prefix/bin" "$destdir$serverbin/filter" \
    "$destdir$datadir/mime" "$destdir$ppddir/brindle"
install -m 755 "${owner[@]}" "$build/bin/brindle" "$build/bin/brindle-cups" "$destdir$libdir/"
install -m 644 "${owner[@]}" "$build/bin/libbrindle-filter.so" "$build/bin/libbrindle-runtime.so" "$destdir$libdir/"
install -m 644 "${owner[@]}" data/cups/brindle.types data/cups/brindle.convs "$destdir$datadir/mime/"
install -m 644 "${owner[@]}" data/cups/brindle-photo.ppd "$destdir$ppddir/brindle/"
# Relative links, so that a staged tree works where it stands.
ln -sfn "$(realpath -m --relative-to="$serverbin/filter" "$libdir/brindle-cups")" "$destdir$serverbin/filter/brindle"
ln -sfn "$(realpath -m --relative-to="$prefix/bin" "$libdir/brindle")" "$destdir$prefix/bin/brindle"

echo "installed: $destdir$libdir, $destdir$serverbin/filter/brindle, $destdir$datadir/mime/brindle.{types,convs},"
echo "           $destdir$ppddir/brindle/brindle-photo.ppd"
if [[ -z $destdir ]]; then
    echo "restart CUPS so that it reads the filter and the MIME types, then create a queue:"
    echo "  lpadmin -p photo -E -v URI -P $ppddir/brindle/brindle-photo.ppd"
fi
