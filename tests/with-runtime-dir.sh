#!/bin/sh
# Runs a command with a runtime folder of its own (XDG_RUNTIME_DIR), as a
# desktop session has one. Without it the accessibility bus, every GTK
# program's at-spi socket and gvfs' FUSE folder go to ~/.cache, and one
# suite's leftovers reach the next: a FUSE folder whose daemon was killed
# stays mounted there, dead, and sockets of ended programs pile up. At the
# end whatever is still mounted in the folder is unmounted and the folder
# removed; a suite that is killed leaves only a folder nobody uses again.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/tabulo-runtime-XXXXXX") || exit 1
chmod 700 "$dir"
cleanup() {
    # Deepest first; a daemon still running keeps its mount busy, so lazily.
    awk -v dir="$dir" 'index($2, dir "/") == 1 { print $2 }' /proc/mounts | sort -r |
        while read -r mount; do
            fusermount3 -u -z "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null
        done
    rm -rf --one-file-system "$dir"
}
# The data folder too: the copies of records Tabulo keeps there for an
# archive on a share belong to the suite, not to the user running it.
mkdir -m 700 "$dir/data"
# In the background: a signal's trap runs at once, not after the command.
XDG_RUNTIME_DIR=$dir XDG_DATA_HOME=$dir/data "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
wait "$child"
status=$?
# A signal ends the first wait only: wait again for the command's own end.
while kill -0 "$child" 2>/dev/null; do
    wait "$child"
    status=$?
done
cleanup
exit $status
