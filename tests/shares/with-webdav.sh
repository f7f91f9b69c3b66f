#!/bin/sh
# Runs a command in private network, mount and process namespaces, where the
# WebDAV tests start Apache's mod_dav on 127.0.0.1 and mount it with davfs2
# and gvfs: nothing listens on the machine's network, no mount leaks out, and
# when this script ends the kernel ends every process still running in it.
#   TABULO_SHARES_TMP  a temporary folder for the server, clients and mounts
# Exits 77 (skipped) without root, /dev/fuse, the namespaces or a program the
# tests need, saying what is missing.
# Usage: with-webdav.sh COMMAND...
set -u
skip() {
    echo "with-webdav: $*; skipped" >&2
    exit 77
}

if [ "${1-}" != "--inside" ]; then
    if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ]; then
        skip "needs root and /dev/fuse"
    fi
    for program in ip unshare nsenter hostname fusermount3 xvfb-run xauth dbus-run-session \
        mount.davfs gio gdbus /usr/libexec/gvfsd /usr/libexec/gvfsd-fuse /usr/libexec/gvfsd-dav; do
        command -v "$program" >/dev/null 2>&1 || skip "$program is not installed (make deps-test)"
    done
    if [ ! -x /usr/sbin/apache2 ] || [ ! -f /usr/lib/apache2/modules/mod_dav_fs.so ]; then
        # Apache's package starts and enables a web server on installation:
        # make installs it only where services do not start on installation.
        skip "Apache (apache2, with mod_dav) is not installed; its package starts a web server" \
            "on installation, so 'make test' installs it only where a policy-rc.d keeps services" \
            "from starting; to run these tests, install apache2 yourself or run" \
            "'make test TABULO_SERVER_TESTS=1'"
    fi
    if ! getent passwd www-data >/dev/null || ! getent group davfs2 >/dev/null; then
        skip "needs the www-data user and davfs2's group"
    fi
    if ! unshare -n -m -p --fork --mount-proc true 2>/dev/null; then
        skip "needs 'unshare -n -m -p'"
    fi
    # --kill-child: should this script be killed (a test's timeout), the
    # namespace's first process goes with it, and every other one after it.
    exec unshare -n -m -p --fork --kill-child --mount-proc --propagation private \
        "$0" --inside "$@"
fi
shift

ip link set lo up || exit 1
base=$(mktemp -d /tmp/tabulo-webdav-XXXXXX)
# Apache serves as www-data and davfs2 keeps its cache as davfs2: both go
# through this folder.
chmod 755 "$base"
mkdir -m 700 "$base/run"
# davfs2 keeps a pid file for each mount in /run/mount.davfs: this
# namespace's own, not the machine's.
mkdir -m 1775 "$base/mount.davfs"
chgrp davfs2 "$base/mount.davfs"
if [ -d /run/mount.davfs ]; then
    mount --bind "$base/mount.davfs" /run/mount.davfs || exit 1
fi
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
umount -l /run/mount.davfs 2>/dev/null
rm -rf --one-file-system "$base"
exit $status
