#!/bin/sh
# `cmake --install` into a scratch prefix lays out exactly the program's files,
# with the applications folder's MIME cache that offers Tabulo for folders; a
# staged install (DESTDIR) leaves the cache to the system.
set -eu
build=$1
app_id=$2
version=$3
prefix=$(mktemp -d /tmp/tabulo-prefix-XXXXXX)
stage=$(mktemp -d /tmp/tabulo-stage-XXXXXX)
trap 'rm -rf "$prefix" "$stage"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
actual=$(cd "$prefix" && find . -type f | sort)
expected=$(printf '%s\n' \
    "./bin/tabulo" \
    "./share/applications/$app_id.desktop" \
    "./share/applications/mimeinfo.cache" \
    "./share/doc/tabulo/copyright" \
    "./share/icons/hicolor/scalable/apps/$app_id.svg" \
    "./share/man/man1/tabulo.1" \
    "./share/metainfo/$app_id.metainfo.xml" | sort)
if [ "$actual" != "$expected" ]; then
    echo "installed files differ:"
    echo "$actual" | diff -u - /dev/fd/3 3<<EOT || true
$expected
EOT
    exit 1
fi
[ -x "$prefix/bin/tabulo" ] || { echo "bin/tabulo is not executable"; exit 1; }
grep -qx "inode/directory=.*$app_id\.desktop;.*" "$prefix/share/applications/mimeinfo.cache" ||
    { echo "mimeinfo.cache does not offer $app_id for folders:"; cat "$prefix/share/applications/mimeinfo.cache"; exit 1; }
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
[ ! -e "$stage/usr/share/applications/mimeinfo.cache" ] ||
    { echo "a staged install wrote the system's mimeinfo.cache"; exit 1; }
# The manual page renders without a warning and says what a user needs.
page="$prefix/share/man/man1/tabulo.1"
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "the manual page does not render cleanly: $warnings"; exit 1; }
# Read as one line: where groff breaks and hyphenates lines differs between
# its versions, and a phrase must be found wherever it falls.
text=$(groff -man -Tutf8 -P-cbou -rLL=1000n -rHY=0 "$page" 2>/dev/null | tr -s ' \n' '  ')
for needed in "NAME" "tabulo - type a school" "Tabulo $version" "tabulo [folder]" "archivio.txt" \
    "Open With" "archivio-AAAAMMGG-HHMMSS.txt" "Cognome, Nome, Classe, Sezione" "LibreOffice Calc" \
    "EXIT STATUS"; do
    echo "$text" | grep -qF -- "$needed" || { echo "the manual page lacks: $needed"; exit 1; }
done
echo "installed layout: OK"
