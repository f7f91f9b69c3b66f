#!/bin/sh
# Runs a command in a D-Bus session that GNOME Shell can start in, headless:
# in a private mount namespace, with a system bus of its own and without the
# /run/systemd that would send the shell looking for a logind that does not
# run here. Exits 77 (skipped) without gnome-shell, root or 'unshare -m -p'.
# The command exits 75 when the shell hung at start, and is run again once.
#
# Everything runs in a PID namespace of its own, with this script as its
# first process: whatever the shell, the buses and their helpers start,
# setsid and double forks included, stays in it. At the end, and when this
# script is told to stop, every process left gets SIGTERM, then SIGKILL after
# 10 s; and the kernel kills whatever is left when this script goes. It is
# told to stop when the unshare above it dies (--kill-child).
set -u
if [ "${1-}" != "--inside" ]; then
    if ! command -v gnome-shell >/dev/null; then
        echo "with-gnome-shell-session: gnome-shell is not installed; skipped" >&2
        exit 77
    fi
    if [ "$(id -u)" != 0 ] || ! unshare -m -p -f --mount-proc true 2>/dev/null; then
        echo "with-gnome-shell-session: needs root and 'unshare -m -p'; skipped" >&2
        exit 77
    fi
    # unshare goes with this script, even if it is killed.
    setpriv --pdeathsig KILL \
        unshare --mount --propagation private --pid --mount-proc --kill-child=TERM \
        "$0" --inside "$@" &
    unshare=$!
    # unshare itself ignores SIGTERM and SIGINT: they go to the first
    # process inside, found by its parent's id.
    trap 'trap - TERM INT; kill -TERM $(pgrep -P $unshare) 2>/dev/null || kill -KILL $unshare' \
        TERM INT
    while :; do
        wait $unshare
        status=$?
        kill -0 $unshare 2>/dev/null || exit $status
    done
fi
shift

# Sends signal $1 to each process of the namespace but this one (zombies
# aside), by its id; false if there was none. Builtins only, so that the
# asking starts no process of its own.
signal_others() {
    found=1
    for proc in /proc/[0-9]*/status; do
        pid=${proc#/proc/}
        pid=${pid%/status}
        [ "$pid" = 1 ] && continue
        while read -r key value rest; do
            if [ "$key" = State: ]; then
                [ "$value" != Z ] && kill "-$1" "$pid" && found=0
                break
            fi
        done <"$proc"
    done 2>/dev/null
    return $found
}
end_all() {
    signal_others TERM || return 0
    tries=0
    while signal_others 0 && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    signal_others KILL || true
}
trap 'end_all; exit 143' TERM
trap 'end_all; exit 130' INT
mkdir -p /run/systemd /run/dbus
mount -t tmpfs tmpfs /run/systemd
mount -t tmpfs tmpfs /run/dbus
# Exit status 75 says the shell hung at start (its ibus spawn, see
# test_gnome_shell.py): run again once in fresh buses; any other status is
# the command's verdict.
for attempt in 1 2; do
    bus_pid=$(dbus-daemon --system --fork --nopidfile --print-pid)
    # In the background: a signal's trap runs at once, not after the command.
    dbus-run-session -- "$@" &
    wait $!
    status=$?
    kill "$bus_pid" 2>/dev/null
    # A hung start leaves nothing behind for the next one either.
    end_all
    [ $status = 75 ] || break
    echo "with-gnome-shell-session: GNOME Shell hung at start (attempt $attempt)" >&2
done
exit $status
