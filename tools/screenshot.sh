#!/bin/sh
# Refreshes the pictures of the README and of the office's guide from the
# built program: doc/screenshot.png and doc/screenshot-large-text.png (GNOME's
# Large Text, text scale 1.25), and the guide's, on a desktop in Italian
# (doc/guida-*.png), with the build's catalog and a locale made for them.
set -eu
cd "$(dirname "$0")/.."
tools/ensure-packages imagemagick xvfb xauth dbus at-spi2-core libatk-adaptor python3-pyatspi python3-xlib xdotool xsettingsd locales
locales=$(mktemp -d /tmp/tabulo-shot-locales-XXXXXX)
trap 'rm -rf "$locales"' EXIT
localedef -i it_IT -f UTF-8 "$locales/it_IT.UTF-8" >/dev/null 2>&1
shoot() {
    # shellcheck disable=SC2086
    TABULO_BIN="$(pwd)/build/tabulo" LC_PATH="$(pwd)/build/locale" tests/run-headless.sh \
        dbus-run-session -- /usr/bin/python3 tools/screenshot.py "$@"
}
for shot in "doc/screenshot.png 1.0" "doc/screenshot-large-text.png 1.25"; do
    # shellcheck disable=SC2086
    (export LC_ALL=C; shoot $shot)
done
for shot in "doc/guida-modulo.png 1.0 form" "doc/guida-menu.png 1.0 menu" \
    "doc/guida-cartella.png 1.0 folder"; do
    # shellcheck disable=SC2086
    (unset LC_ALL LANGUAGE; export LANG=it_IT.UTF-8 LOCPATH="$locales"; shoot $shot)
done
