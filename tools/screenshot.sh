#!/bin/sh
# Refreshes doc/screenshot.png from the built program.
set -eu
cd "$(dirname "$0")/.."
TABULO_BIN="$(pwd)/build/tabulo" exec tests/run-headless.sh dbus-run-session -- \
    /usr/bin/python3 tools/screenshot.py doc/screenshot.png
