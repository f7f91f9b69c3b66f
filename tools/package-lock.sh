# Sourced by the scripts that call apt-get (tools/ensure-packages, the package
# test). Another package manager may be running: a second apt-get, or the
# desktop's updater (unattended-upgrades, PackageKit), which a fresh system
# starts right after boot. apt-get fails at once on the locks it holds;
# apt_get_waiting waits for them instead, says once that it does, and gives up
# with that reason only after PACKAGE_LOCK_TIMEOUT seconds (5 minutes).
#
# apt-get's own DPkg::Lock::Timeout waits only for dpkg's lock, not for the
# lists of `apt-get update` or the download cache, so the wait starts here.

PACKAGE_LOCK_TIMEOUT=${PACKAGE_LOCK_TIMEOUT:-300}
package_sudo=${package_sudo:-}
package_lock_said=""

# "pid lock" for each lock of apt and dpkg that a process holds now. Both take
# them with fcntl, which /proc/locks lists by device and inode (no root needed).
held_package_locks() {
    for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock \
        /var/cache/apt/archives/lock; do
        dev=$(stat -c %D "$lock" 2>/dev/null) || continue
        id=$(printf '%02x:%02x:%s' $((0x$dev >> 8 & 0xfff)) \
            $((0x$dev & 0xff | 0x$dev >> 12 & 0xfff00)) "$(stat -c %i "$lock")")
        awk -v id="$id" -v lock="$lock" \
            '{ for (i = 1; i < NF; i++) if ($(i + 1) == id) { print $i, lock; exit } }' \
            /proc/locks 2>/dev/null
    done
}

# "process 1234 (apt-get) holds /var/lib/dpkg/lock-frontend", from the first lock held.
package_lock_holder() {
    echo "$1" | {
        read -r pid lock
        echo "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo gone)) holds $lock"
    }
}

# apt-get with the given arguments (after $package_sudo), once no other
# package manager holds a lock. Returns 75 if the wait ran out, else apt-get's status.
apt_get_waiting() {
    deadline=$(($(date +%s) + PACKAGE_LOCK_TIMEOUT))
    while held=$(held_package_locks) && [ -n "$held" ]; do
        if [ -z "$package_lock_said" ]; then
            echo "Waiting for another package manager to finish" \
                "($(package_lock_holder "$held")), at most $PACKAGE_LOCK_TIMEOUT s..." >&2
            package_lock_said=1
        fi
        if [ "$(date +%s)" -ge "$deadline" ]; then
            package_lock_gave_up "$held"
            return 75
        fi
        sleep 1
    done
    left=$((deadline - $(date +%s)))
    [ "$left" -gt 0 ] || left=1
    status=0
    # One that starts meanwhile: apt-get waits for dpkg's lock itself.
    $package_sudo apt-get -o DPkg::Lock::Timeout="$left" "$@" || status=$?
    if [ "$status" != 0 ] && held=$(held_package_locks) && [ -n "$held" ]; then
        package_lock_gave_up "$held"
        return 75
    fi
    return "$status"
}

package_lock_gave_up() {
    echo "Another package manager is still running after $PACKAGE_LOCK_TIMEOUT s" \
        "($(package_lock_holder "$1")): nothing installed; try again once it has finished." >&2
}
