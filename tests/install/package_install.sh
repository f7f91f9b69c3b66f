#!/bin/sh
# Builds the Debian source package and the .deb from debian/ as a maintainer
# would, holds them against lintian, installs the .deb with apt-get, starts
# tabulo from PATH and finds its window on the accessibility bus, then removes
# the package. The machine is left as it was found: the same packages
# installed, no tabulo.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# apt_get_waiting: apt-get once no other package manager holds its locks.
. "$here/../../tools/package-lock.sh"
export DEBIAN_FRONTEND=noninteractive

if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: installing a package needs root"; exit 77
fi
if dpkg-query -W -f='${Status}' tabulo 2>/dev/null | grep -q "install ok installed"; then
    echo "SKIPPED: a tabulo package is already installed here; not touching it"; exit 77
fi

work=$(mktemp -d /tmp/tabulo-deb-XXXXXX)
before="$work/before.txt"
after="$work/after.txt"
cleanup() {
    apt_get_waiting remove --purge -y -q tabulo >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

"$here/../../tools/build-deb" "$work/out" >/dev/null
deb=$(ls "$work"/out/tabulo_*.deb)

# No error, no warning, and of the hardening tags only lintian's known false
# alarm for a binary whose every fortifiable call is provably within bounds.
# lintian's temporary files (a Berkeley DB each run) go with the work folder.
mkdir "$work/tmp"
tags=$(TMPDIR="$work/tmp" lintian --pedantic -I "$deb" "$work"/out/tabulo_*.dsc 2>/dev/null |
    grep -E '^(E|W): |hardening-' | grep -v ' hardening-no-fortify-functions ' || true)
[ -z "$tags" ] || { echo "lintian:"; echo "$tags"; exit 1; }
fields=$(dpkg-deb -f "$deb" Package Version Maintainer Section Depends Description)
echo "$fields"
for field in Maintainer Section Depends; do
    dpkg-deb -f "$deb" "$field" | grep -q . || { echo "$field is empty"; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q "libwx_gtk3u_core-3.2\|libwxgtk3.2" ||
    { echo "Depends does not name the toolkit's library"; exit 1; }
# The toolkit's own texts in the desktop's language come from its catalogs.
dpkg-deb -f "$deb" Recommends | grep -q "wx3.2-i18n" ||
    { echo "Recommends does not name the toolkit's catalogs"; exit 1; }
dpkg-deb -f "$deb" Description | sed -n 2p | grep -q . || { echo "no long description"; exit 1; }

dpkg-query -W -f='${Package} ${Version}\n' | sort >"$before"
apt_get_waiting install -y -q --no-install-recommends "$deb" >/dev/null
installed="/usr/bin/tabulo /usr/share/applications/it.tabulo.Tabulo.desktop
    /usr/share/icons/hicolor/scalable/apps/it.tabulo.Tabulo.svg
    /usr/share/metainfo/it.tabulo.Tabulo.metainfo.xml /usr/share/man/man1/tabulo.1.gz
    /usr/share/man/it/man1/tabulo.1.gz /usr/share/locale/it/LC_MESSAGES/tabulo.mo
    /usr/share/doc/tabulo/copyright /usr/share/doc/tabulo/changelog.gz"
for file in $installed; do
    [ -f "$file" ] || { echo "the package did not install $file"; exit 1; }
done
# desktop-file-utils' trigger on the applications folder refreshes its MIME
# cache, through which Files offers Tabulo for folders.
cache=/usr/share/applications/mimeinfo.cache
offered() { grep -qx 'inode/directory=.*it\.tabulo\.Tabulo\.desktop;.*' "$cache" 2>/dev/null; }
offered || { echo "$cache does not offer Tabulo for folders after the install"; exit 1; }

(cd "$work" && "$here/../run-headless.sh" dbus-run-session -- /usr/bin/python3 "$here/window_appears.py")

apt_get_waiting remove --purge -y -q tabulo >/dev/null
dpkg-query -W -f='${Package} ${Version}\n' | sort >"$after"
for file in $installed /usr/share/doc/tabulo; do
    [ ! -e "$file" ] || { echo "$file left behind"; exit 1; }
done
! offered || { echo "$cache still offers Tabulo for folders after the removal"; exit 1; }
diff -u "$before" "$after" || { echo "the package list changed"; exit 1; }
echo "package install and removal: OK"
