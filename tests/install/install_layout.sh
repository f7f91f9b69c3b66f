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
    "./share/locale/it/LC_MESSAGES/tabulo.mo" \
    "./share/man/it/man1/tabulo.1" \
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
# The Italian page, in UTF-8 as Debian's translated pages are (man-db runs
# preconv on it, as groff -k does here).
page_it="$prefix/share/man/it/man1/tabulo.1"
warnings=$(groff -k -man -Tutf8 -ww -z "$page_it" 2>&1)
[ -z "$warnings" ] || { echo "the Italian manual page does not render cleanly: $warnings"; exit 1; }
text=$(groff -k -man -Tutf8 -P-cbou -rLL=1000n -rHY=0 "$page_it" 2>/dev/null | tr -s ' \n' '  ')
for needed in "NOME" "tabulo - inserisce i dati" "Tabulo $version" "tabulo [cartella]" \
    "archivio.txt" "Apri con" "archivio-AAAAMMGG-HHMMSS.txt" "Cognome, Nome, Classe, Sezione" \
    "LibreOffice Calc" "è stato avviato" "STATO DI USCITA"; do
    echo "$text" | grep -qF -- "$needed" || { echo "the Italian manual page lacks: $needed"; exit 1; }
done
# ... and man finds it for an Italian reader, the English one for everyone else.
if command -v man >/dev/null; then
    for case in "it:STATO DI USCITA" "C:EXIT STATUS"; do
        shown=$(MANPATH="$prefix/share/man" LC_ALL=C.UTF-8 MANWIDTH=200 \
            man -L "${case%%:*}" -P cat tabulo 2>&1) || { echo "man -L ${case%%:*}: $shown"; exit 1; }
        echo "$shown" | grep -q "${case#*:}" ||
            { echo "man -L ${case%%:*} tabulo does not show its page:"; echo "$shown" | head; exit 1; }
    done
fi
# The catalog is msgfmt's, with the menus in Italian.
if command -v msgunfmt >/dev/null; then
    msgunfmt "$prefix/share/locale/it/LC_MESSAGES/tabulo.mo" | grep -qx 'msgstr "Esci\\tAlt-F4"' ||
        { echo "the installed catalog has no Italian Quit"; exit 1; }
fi
echo "installed layout: OK"
