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
# shellcheck source=tests/shares/namespace.sh
. "$(dirname "$0")/namespace.sh"

if [ "${1-}" != "--inside" ]; then
    kind=${1-}
    shift
    need="ip unshare nsenter hostname mountpoint fusermount3 xvfb-run xauth dbus-run-session"
    case $kind in
    sshfs) need="$need sshfs socat /usr/lib/openssh/sftp-server" ;;
    gvfs-smb)
        need="$need gio gdbus dbus-daemon /usr/libexec/gvfsd /usr/libexec/gvfsd-fuse"
        need="$need /usr/libexec/gvfsd-smb"
        ;;
    smbnetfs) need="$need smbnetfs" ;;
    *)
        echo "usage: with-shares.sh sshfs|gvfs-smb|smbnetfs COMMAND..." >&2
        exit 2
        ;;
    esac
    # shellcheck disable=SC2086 # one program a word
    need $need
    if [ "$kind" != sshfs ] && ! command -v smbd >/dev/null 2>&1; then
        # Samba's package starts and enables a file server on installation:
        # make installs it only where services do not start on installation.
        skip "Samba's smbd is not installed; its package starts a server on installation," \
            "so 'make test' installs it only where a policy-rc.d keeps services from starting;" \
            "to run these tests, install samba yourself or run 'make test TABULO_SERVER_TESTS=1'"
    fi
    export TABULO_SHARE_KIND="$kind"
    enter_namespaces "$@"
fi
shift

ip link set lo up || exit 1
base=$(mktemp -d /tmp/tabulo-shares-XXXXXX)
mkdir -m 700 "$base/run"
run_inside "$base" "$@"
status=$?
rm -rf --one-file-system "$base"
exit $status
