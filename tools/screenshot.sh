#!/bin/sh
# Refreshes doc/screenshot.png and doc/screenshot-large-text.png (GNOME's
# Large Text, text scale 1.25) from the built program.
set -eu
cd "$(dirname "$0")/.."
tools/ensure-packages imagemagick xvfb xauth dbus at-spi2-core libatk-adaptor python3-pyatspi python3-xlib xdotool xsettingsd
for shot in "doc/screenshot.png 1.0" "doc/screenshot-large-text.png 1.25"; do
    # shellcheck disable=SC2086
    TABULO_BIN="$(pwd)/build/tabulo" tests/run-headless.sh dbus-run-session -- \
        /usr/bin/python3 tools/screenshot.py $shot
done
