#!/bin/sh
# Runs a command in private network, mount and process namespaces, where the
# share tests start their servers on 127.0.0.1 and mount them: nothing listens
# on the machine's network, no mount leaks out, and when this script ends the
# kernel ends every process still running in it.
#   TABULO_SHARE_KIND  sshfs, gvfs-smb or smbnetfs: the share the tests use
#   TABULO_SHARES_TMP  a temporary folder for servers, clients and mounts
# Exits 77 (skipped) without root, /dev/fuse, the namespaces or a program the
# kind needs, saying what is missing.
# Usage: with-shares.sh KIND COMMAND...
set -u
skip() {
    echo "with-shares: $*; skipped" >&2
    exit 77
}

if [ "${1-}" != "--inside" ]; then
    kind=${1-}
    shift
    need="ip unshare nsenter hostname mountpoint fusermount3 xvfb-run xauth dbus-run-session"
    case $kind in
    sshfs) need="$need sshfs socat /usr/lib/openssh/sftp-server" ;;
    gvfs-smb) need="$need gio gdbus /usr/libexec/gvfsd /usr/libexec/gvfsd-fuse /usr/libexec/gvfsd-smb" ;;
    smbnetfs) need="$need smbnetfs" ;;
    *)
        echo "usage: with-shares.sh sshfs|gvfs-smb|smbnetfs COMMAND..." >&2
        exit 2
        ;;
    esac
    if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ]; then
        skip "needs root and /dev/fuse"
    fi
    for program in $need; do
        command -v "$program" >/dev/null 2>&1 || skip "$program is not installed (make deps-test)"
    done
    if [ "$kind" != sshfs ] && ! command -v smbd >/dev/null 2>&1; then
        # Samba's package starts and enables a file server on installation:
        # make installs it only where services do not start on installation.
        skip "Samba's smbd is not installed; its package starts a server on installation," \
            "so 'make test' installs it only where a policy-rc.d keeps services from starting;" \
            "to run these tests, install samba yourself or run 'make test TABULO_SERVER_TESTS=1'"
    fi
    if ! unshare -n -m -p --fork --mount-proc true 2>/dev/null; then
        skip "needs 'unshare -n -m -p'"
    fi
    export TABULO_SHARE_KIND="$kind"
    # --kill-child: should this script be killed (a test's timeout), the
    # namespace's first process goes with it, and every other one after it.
    exec unshare -n -m -p --fork --kill-child --mount-proc --propagation private \
        "$0" --inside "$@"
fi
shift

ip link set lo up || exit 1
base=$(mktemp -d /tmp/tabulo-shares-XXXXXX)
mkdir -m 700 "$base/run"
export TABULO_SHARES_TMP="$base" XDG_RUNTIME_DIR="$base/run"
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
rm -rf --one-file-system "$base"
exit $status
