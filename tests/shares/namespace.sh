# shellcheck shell=sh
# What with-shares.sh and with-webdav.sh share, sourced by both: the checks
# before the namespaces, entering them, and running the tests' command inside
# with whatever it leaves behind ended and unmounted.

skip() {
    echo "$(basename "$0" .sh): $*; skipped" >&2
    exit 77
}

# Skips without root, /dev/fuse or one of the programs named.
need() {
    if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ]; then
        skip "needs root and /dev/fuse"
    fi
    for program in "$@"; do
        command -v "$program" >/dev/null 2>&1 || skip "$program is not installed (make deps-test)"
    done
}

# Runs this script again, as "$0 --inside ARGS...", in private network, mount
# and process namespaces.
enter_namespaces() {
    if ! unshare -n -m -p --fork --mount-proc true 2>/dev/null; then
        skip "needs 'unshare -n -m -p'"
    fi
    # --kill-child: should this script be killed (a test's timeout), the
    # namespace's first process goes with it, and every other one after it.
    exec unshare -n -m -p --fork --kill-child --mount-proc --propagation private \
        "$0" --inside "$@"
}

# run_inside BASE COMMAND...: runs the command with BASE as TABULO_SHARES_TMP
# and BASE/run as XDG_RUNTIME_DIR, then ends every process still running in
# the namespace and unmounts what is mounted under BASE; returns the command's
# exit status.
run_inside() {
    base=$1
    shift
    export TABULO_SHARES_TMP="$base" XDG_RUNTIME_DIR="$base/run"
    # Where Tabulo keeps its copy of the records: this computer's, the test's.
    mkdir -p -m 700 "$base/data"
    export XDG_DATA_HOME="$base/data"
    # The tests run their gvfs daemons themselves; no volume monitor of the desktop.
    export GVFS_REMOTE_VOLUME_MONITOR_IGNORE=1 GIO_USE_VOLUME_MONITOR=unix

    "$@"
    status=$?

    # The tests end what they start; whatever a timeout or a crash left behind is
    # ended here, each process by its id (this script is the namespace's process 1).
    for signal in TERM KILL; do
        for entry in /proc/[0-9]*; do
            pid=${entry#/proc/}
            [ "$pid" = 1 ] || kill -s $signal "$pid" 2>/dev/null
        done
        sleep 0.3
    done
    grep " $base" /proc/self/mounts | cut -d' ' -f2 | sort -r | while read -r mount; do
        umount -l "$(printf '%b' "$mount")" 2>/dev/null
    done
    return $status
}
