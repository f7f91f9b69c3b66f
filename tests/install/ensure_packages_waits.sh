#!/bin/sh
# tools/ensure-packages while another package manager holds one of apt's or
# dpkg's locks, as a desktop's updater does right after boot: it says so
# once, waits and installs; if the lock is held longer than its wait, it
# fails with that reason and installs nothing. The lock is held with fcntl,
# as apt and dpkg take it. The package installed is `hello`, which nothing
# here needs; it is purged again, so the machine is left as it was found.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
ensure="$here/../../tools/ensure-packages"
package=hello

if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: installing a package needs root"; exit 77
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "SKIPPED: $package is installed here; not touching it"; exit 77
fi
if ! apt-cache policy "$package" 2>/dev/null | grep -q "Candidate: [0-9]"; then
    echo "SKIPPED: no $package in this system's package lists"; exit 77
fi

work=$(mktemp -d /tmp/tabulo-lock-XXXXXX)
holder=""
stop_holder() {
    if [ -n "$holder" ]; then
        kill "$holder" 2>/dev/null || true
        wait "$holder" 2>/dev/null || true
        holder=""
    fi
}
cleanup() {
    stop_holder
    apt-get purge -y -q "$package" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Holds `lock` for `seconds`, as apt and dpkg take it; returns once it is held.
hold() {
    rm -f "$work/held"
    /usr/bin/python3 -c '
import fcntl, os, sys, time
lock = open(sys.argv[1], "a")
fcntl.lockf(lock, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(float(sys.argv[3]))' "$1" "$work/held" "$2" </dev/null &
    holder=$!
    tries=0
    until [ -e "$work/held" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || { echo "the lock holder did not start"; exit 1; }
        sleep 0.1
    done
}

installed() {
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"
}

dpkg-query -W -f='${Package} ${Version}\n' | sort >"$work/before"
failures=0
# lock held, for how long (s), ensure-packages' wait (s), what must happen
while read -r lock seconds timeout expected; do
    case="$lock held for ${seconds}s, wait ${timeout}s"
    hold "$lock" "$seconds"
    start=$(date +%s)
    status=0
    PACKAGE_LOCK_TIMEOUT=$timeout "$ensure" "$package" </dev/null >"$work/out" 2>&1 ||
        status=$?
    took=$(($(date +%s) - start))
    stop_holder
    said=$(grep -c "Waiting for another package manager" "$work/out" || true)
    problem=""
    if [ "$expected" = installs ]; then
        if [ "$status" != 0 ] || ! installed; then
            problem="failed ($status) instead of waiting"
        elif [ "$took" -lt $((seconds - 1)) ]; then
            problem="did not wait for the lock (${took}s)"
        fi
    else
        if [ "$status" = 0 ] || installed; then
            problem="installed although the lock stayed held"
        elif ! grep -q "Another package manager is still running after ${timeout} s" "$work/out"; then
            problem="failed without saying why"
        elif [ "$took" -ge "$seconds" ]; then
            problem="waited ${took}s, longer than its wait"
        fi
    fi
    [ -n "$problem" ] || [ "$said" = 1 ] || problem="said $said times that it waits"
    if [ -n "$problem" ]; then
        echo "FAIL $case: $problem"
        sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    else
        echo "ok   $case: $expected after ${took}s"
    fi
    apt-get purge -y -q "$package" >/dev/null 2>&1 || true
done <<EOF
/var/lib/dpkg/lock-frontend 5 300 installs
/var/lib/apt/lists/lock 5 300 installs
/var/lib/dpkg/lock-frontend 30 3 fails
EOF

dpkg-query -W -f='${Package} ${Version}\n' | sort >"$work/after"
diff -u "$work/before" "$work/after" || { echo "the package list changed"; exit 1; }
[ "$failures" = 0 ]
