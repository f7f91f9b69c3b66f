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
# shellcheck source=tests/shares/namespace.sh
. "$(dirname "$0")/namespace.sh"

if [ "${1-}" != "--inside" ]; then
    need ip unshare nsenter hostname fusermount3 xvfb-run xauth dbus-run-session \
        mount.davfs gio gdbus /usr/libexec/gvfsd /usr/libexec/gvfsd-fuse /usr/libexec/gvfsd-dav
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
    enter_namespaces "$@"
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
run_inside "$base" "$@"
status=$?
umount -l /run/mount.davfs 2>/dev/null
rm -rf --one-file-system "$base"
exit $status
