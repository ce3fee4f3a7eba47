#!/usr/bin/env bash
# The package stage of CI (run by scripts/test.sh, as root, on Debian 12):
# builds the Debian packages from a copy of the source, checks them with
# lintian, installs them, prints as a user would with the installed
# programs (the command, a CUPS queue on a private cupsd, the printer
# application), then purges them and checks that nothing of Brindle is left.
# Usage: scripts/package-test.sh [--keep] [--debs DIR]: --keep leaves the
# work folder (the build log, the packages, cupsd's logs); --debs takes the
# packages built before into DIR instead of building them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

keep=
built=
while (($#)); do
    case $1 in
        --keep) keep=1; shift ;;
        --debs) built=$(realpath "$2"); shift 2 ;;
        *) echo "usage: scripts/package-test.sh [--keep] [--debs DIR]" >&2; exit 2 ;;
    esac
done
if [[ $(id -u) -ne 0 ]]; then
    echo "package-test: run as root: it installs and purges packages" >&2
    exit 1
fi
started=$SECONDS
work=$(mktemp -d /tmp/brindle-package-XXXXXX)
chmod 755 "$work"
cupsd_pid=
app_pid=
finish() {
    [[ -n $cupsd_pid ]] && kill "$cupsd_pid" 2>/dev/null && wait "$cupsd_pid" 2>/dev/null
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [[ -z $keep ]] && rm -rf "$work"
    return 0
}
trap finish EXIT
step() { echo "== package: $* ($((SECONDS - started)) s)"; }
fail() { echo "package-test: $*" >&2; exit 1; }

export DEBIAN_FRONTEND=noninteractive
packages=(brindle printer-driver-brindle)
grep -q '^Package: brindle-printer-app$' debian/control && packages+=(brindle-printer-app)

step "build dependencies"
tools=(dpkg-dev debhelper lintian)
missing=()
for package in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})) || ! dpkg-checkbuilddeps -Pnocheck >/dev/null 2>&1; then
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${tools[@]}"
    apt-get build-dep -y -q -Pnocheck "$root"
fi

step "packages"
if [[ -n $built ]]; then
    cp "$built"/*.deb "$built"/*.changes "$built"/*.buildinfo "$work/"
else
    # From a copy of the source without the builds, so that the packages
    # and the build's files land in the work folder.
    mkdir "$work/src"
    tar -C "$root" --exclude='./build*' --exclude=./.git --exclude='./obj-*' -cf - . | tar -C "$work/src" -xf -
    (cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b -Pnocheck \
        > "$work/build.log" 2>&1) || { tail -50 "$work/build.log"; fail "dpkg-buildpackage failed ($work/build.log)"; }
fi
ls -l "$work"/*.deb
# The packages themselves; their debug symbols are not installed.
debs=()
for package in "${packages[@]}"; do
    debs+=("$work/${package}_"*.deb)
done

step "lintian"
# Errors fail the stage; the warnings left are explained in docs/packaging.md.
lintian --fail-on error --display-info "$work"/*.changes

step "install"
for package in "${packages[@]}" brindle-dbgsym printer-driver-brindle-dbgsym brindle-printer-app-dbgsym; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
        apt-get purge -y -q "$package" >/dev/null
    fi
done
apt-get install -y -q --no-install-recommends "${debs[@]}" >/dev/null
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" | grep -q 'install ok installed' || fail "$package is not installed"
done

# What a user does runs as nobody, in a folder of its own.
user=nobody
home=$work/user
install -d -o "$user" "$home"
as_user() { runuser -u "$user" -- env HOME="$home" TMPDIR="$home" "$@"; }

step "the brindle command"
version=$(dpkg-parsechangelog -l debian/changelog -SVersion)
[[ $(as_user /usr/bin/brindle --version) == "brindle $version" ]] || fail "brindle --version is not $version"
sample=/usr/share/doc/brindle/examples/sample.xps
as_user /usr/bin/brindle print "$sample" -o "$home/sample.out"
as_user mkdir "$home/pages"
as_user /usr/bin/brindle inspect "$home/sample.out" --extract "$home/pages"
[[ -s $home/pages/page-1.jpg ]] || fail "brindle inspect extracted no page"

step "a CUPS queue on a private cupsd"
# The system's CUPS programs and data, with the installed filter, MIME rules
# and PPD; the configuration, spool and logs in the work folder.
cups=$work/cups
mkdir -p "$cups"/{conf,spool/tmp,cache,state,log,out}
chmod 755 "$cups" "$cups/out"
cat > "$cups/conf/cups-files.conf" <<CONF
ServerRoot $cups/conf
RequestRoot $cups/spool
TempDir $cups/spool/tmp
CacheDir $cups/cache
StateDir $cups/state
AccessLog $cups/log/access_log
ErrorLog $cups/log/error_log
PageLog $cups/log/page_log
FileDevice Yes
SystemGroup root
CONF
cat > "$cups/conf/cupsd.conf" <<CONF
LogLevel debug
Listen $cups/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
/usr/sbin/cupsd -f -c "$cups/conf/cupsd.conf" -s "$cups/conf/cups-files.conf" > "$cups/log/cupsd.out" 2>&1 &
cupsd_pid=$!
export CUPS_SERVER=$cups/cups.sock
for _ in $(seq 100); do
    lpstat -r 2>/dev/null | grep -q 'is running' && break
    kill -0 "$cupsd_pid" 2>/dev/null || fail "cupsd ended: $(cat "$cups/log/cupsd.out")"
    sleep 0.1
done
# The installed PPD (lpadmin -m would need cups-driverd, of the package cups).
lpadmin -p photo -E -v "file://$cups/out/photo.out" -P /usr/share/ppd/brindle/brindle-photo.ppd 2>/dev/null
job=$(as_user env CUPS_SERVER="$CUPS_SERVER" lp -d photo -o media=na_5x7_5x7in "$sample")
job=${job#request id is photo-}
job=${job%% *}
for _ in $(seq 600); do
    lpstat -o photo 2>/dev/null | grep -q "photo-$job " || break
    sleep 0.1
done
lpstat -W completed -o photo | grep -q "photo-$job " ||
    fail "job $job did not complete: $(lpstat -l -o photo; tail -30 "$cups/log/error_log")"
/usr/bin/brindle inspect "$cups/out/photo.out" | tee "$work/photo.inspect"
grep -q '1500 x 2100 pixels' "$work/photo.inspect" || fail "the queue did not print 5 x 7"
kill "$cupsd_pid"
wait "$cupsd_pid" 2>/dev/null || true
cupsd_pid=
unset CUPS_SERVER

if [[ " ${packages[*]} " == *" brindle-printer-app "* ]]; then
    step "the printer application"
    # The installed server, with its log and spool in the work folder,
    # prints one JPEG (the page extracted above, $home/pages/page-1.jpg) to
    # a file: device, the folder $work/app/out, checked with brindle inspect; then it
    # shuts down, and its state goes with the purge below.
    app=$work/app
    mkdir -p "$app/spool" "$app/out"
    printer_app=/usr/bin/brindle-printer-app
    "$printer_app" server -o log-file="$app/log" -o log-level=debug -o spool-directory="$app/spool" \
        -o state-file="$app/state" -o listen-hostname=localhost -o server-port=18631 > "$app/server.out" 2>&1 &
    app_pid=$!
    for _ in $(seq 100); do
        "$printer_app" status >/dev/null 2>&1 && break
        kill -0 "$app_pid" 2>/dev/null || fail "the printer application ended: $(cat "$app/server.out" "$app/log")"
        sleep 0.1
    done
    # A file: device names a folder, where each job becomes a file.
    "$printer_app" add -d photo -m brindle_photo -v "file://$app/out"
    "$printer_app" submit -d photo "$home/pages/page-1.jpg"
    # Done once the folder holds a whole stream.
    printed=
    for _ in $(seq 600); do
        printed=$(find "$app/out" -type f | head -1)
        [[ -n $printed ]] && /usr/bin/brindle inspect "$printed" >/dev/null 2>&1 && break
        sleep 0.1
    done
    [[ -n $printed ]] || fail "the printer application printed nothing: $(tail -30 "$app/log")"
    /usr/bin/brindle inspect "$printed" || fail "the printer application's stream is malformed"
    "$printer_app" shutdown
    wait "$app_pid" || true
    app_pid=
fi

step "purge"
apt-get purge -y -q "${packages[@]}" >/dev/null
left=$(find /usr/bin /usr/sbin /usr/lib /usr/share /etc /var/lib /lib/systemd \
            \( -name '*brindle*' -o -name 'printer-driver-brindle*' \) 2>/dev/null | grep -v '^/var/lib/dpkg/' || true)
left+=$(ls /var/lib/dpkg/info/ | grep -E '^(brindle|printer-driver-brindle)' || true)
left+=$(getent passwd brindle; getent group brindle) || true
[[ -z $left ]] || fail "left after the purge: $left"

step "done in $((SECONDS - started)) s"
