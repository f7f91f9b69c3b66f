#!/bin/sh
# Runs a command with a folder on faultfs, the tests' failing file system, in
# a private mount namespace so nothing leaks to the machine:
#   TABULO_FAULTFS_DIR      the folder to work in, on faultfs
#   TABULO_FAULTFS_BACKING  the folder faultfs serves: what has reached the "disk"
#   TABULO_FAULTFS_CONTROL  the file whose words switch the faults (see faultfs.cpp)
#   TABULO_FAULTFS_PID      the file system's process: killing it is a power cut
#   TABULO_FAULTFS_CACHED   1 with --cached: the kernel keeps what faultfs answers
#                           for a while, as it does for gvfs (see faultfs.cpp)
# Without root, /dev/fuse or 'unshare -m' it exits 77, which CTest reports as skipped.
# Usage: with-fault-fs.sh [--cached] FAULTFS-BINARY COMMAND...
set -u
if [ "${1-}" != "--inside" ]; then
    # Said once here, and carried inside by the variable the command sees.
    unset TABULO_FAULTFS_CACHED
    if [ "${1-}" = --cached ]; then
        export TABULO_FAULTFS_CACHED=1
        shift
    fi
    if [ ! -x "${1-}" ]; then
        echo "with-fault-fs: no faultfs (${1-}); skipped" >&2
        exit 77
    fi
    if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ] || ! unshare -m true 2>/dev/null; then
        echo "with-fault-fs: needs root, /dev/fuse and 'unshare -m'; skipped" >&2
        exit 77
    fi
    exec unshare -m --propagation private "$0" --inside "$@"
fi
shift
cached=
if [ -n "${TABULO_FAULTFS_CACHED-}" ]; then
    cached=--cached
fi
faultfs=$1
shift

base=$(mktemp -d /tmp/tabulo-faultfs-XXXXXX)
mkdir "$base/backing" "$base/mnt"
: >"$base/control"
# shellcheck disable=SC2086 # no word without --cached
"$faultfs" $cached "$base/backing" "$base/control" "$base/mnt" -f -s &
pid=$!
tries=0
until mountpoint -q "$base/mnt"; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 $pid 2>/dev/null; then
        echo "with-fault-fs: faultfs did not mount" >&2
        exit 1
    fi
    sleep 0.05
done

export TABULO_FAULTFS_DIR="$base/mnt" TABULO_FAULTFS_BACKING="$base/backing"
export TABULO_FAULTFS_CONTROL="$base/control" TABULO_FAULTFS_PID=$pid
"$@"
status=$?
umount -l "$base/mnt" 2>/dev/null
kill $pid 2>/dev/null
wait $pid 2>/dev/null
rm -rf "$base"
exit $status
