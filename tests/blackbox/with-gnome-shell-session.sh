#!/bin/sh
# Runs a command in a D-Bus session that GNOME Shell can start in, headless:
# in a private mount namespace, with a system bus of its own and without the
# /run/systemd that would send the shell looking for a logind that does not
# run here. Exits 77 (skipped) without gnome-shell, root or 'unshare -m'.
# The command exits 75 when the shell hung at start, and is run again.
set -u
if [ "${1-}" != "--inside" ]; then
    if ! command -v gnome-shell >/dev/null; then
        echo "with-gnome-shell-session: gnome-shell is not installed; skipped" >&2
        exit 77
    fi
    if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
        echo "with-gnome-shell-session: needs root and 'unshare -m'; skipped" >&2
        exit 77
    fi
    exec unshare -m --propagation private "$0" --inside "$@"
fi
shift
mkdir -p /run/systemd /run/dbus
mount -t tmpfs tmpfs /run/systemd
mount -t tmpfs tmpfs /run/dbus
# Exit status 75 says the shell hung at start: run again in fresh buses, at
# most three times; any other status is the command's verdict.
for attempt in 1 2 3; do
    bus_pid=$(dbus-daemon --system --fork --nopidfile --print-pid)
    dbus-run-session -- "$@"
    status=$?
    kill "$bus_pid" 2>/dev/null
    [ $status = 75 ] || break
done
exit $status
