#!/bin/sh
# Refreshes doc/screenshot.png from the built program.
set -eu
cd "$(dirname "$0")/.."
tools/ensure-packages imagemagick xvfb xauth dbus at-spi2-core libatk-adaptor python3-pyatspi python3-xlib xdotool
TABULO_BIN="$(pwd)/build/tabulo" exec tests/run-headless.sh dbus-run-session -- \
    /usr/bin/python3 tools/screenshot.py doc/screenshot.png
