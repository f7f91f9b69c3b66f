#!/bin/sh
# Runs a command with small real file systems that fail the way disks do, in a
# private mount namespace so nothing leaks to the machine:
#   TABULO_RO_DIR       read-only, empty
#   TABULO_RO_KEPT_DIR  read-only, holding a non-empty archivio.txt
#   TABULO_FULL_DIR     a tiny file system the test fills up
#   TABULO_NOINODE_DIR  room for data but for no further file, holding archivio.txt
# Without root or unshare it exits 77, which CTest reports as skipped.
set -u
if [ "${1-}" != "--inside" ]; then
    if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
        exec unshare -m --propagation private "$0" --inside "$@"
    fi
    echo "with-fault-mounts: needs root and 'unshare -m'; skipped" >&2
    exit 77
fi
shift

base=$(mktemp -d /tmp/tabulo-faults-XXXXXX)
mkdir "$base/ro" "$base/ro-kept" "$base/full" "$base/noinode"
mount -t tmpfs -o ro,size=64k tmpfs "$base/ro"
mount -t tmpfs -o size=64k tmpfs "$base/ro-kept"
printf 'Rossi\tMario\t3\tB\t12/5/2006\n' >"$base/ro-kept/archivio.txt"
mount -o remount,ro "$base/ro-kept"
mount -t tmpfs -o size=16k tmpfs "$base/full"
mount -t tmpfs -o size=64k,nr_inodes=2 tmpfs "$base/noinode"
printf 'Rossi\tMario\t3\tB\t12/5/2006\n' >"$base/noinode/archivio.txt"

export TABULO_RO_DIR="$base/ro" TABULO_RO_KEPT_DIR="$base/ro-kept"
export TABULO_FULL_DIR="$base/full" TABULO_NOINODE_DIR="$base/noinode"
"$@"
status=$?
umount "$base/ro" "$base/ro-kept" "$base/full" "$base/noinode"
rm -rf "$base"
exit $status
