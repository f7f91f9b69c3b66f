#!/bin/sh
# `cmake --install` into a scratch prefix lays out exactly the program's files.
set -eu
build=$1
app_id=$2
prefix=$(mktemp -d /tmp/tabulo-prefix-XXXXXX)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
actual=$(cd "$prefix" && find . -type f | sort)
expected=$(printf '%s\n' \
    "./bin/tabulo" \
    "./share/applications/$app_id.desktop" \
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
man -l "$prefix/share/man/man1/tabulo.1" >/dev/null 2>&1 || command -v man >/dev/null ||
    echo "man is not installed; the manual page was not rendered"
echo "installed layout: OK"
